// The Windows build under Wine against the Linux build, both measured the same way in the same
// run on one 1280x720 Xvfb (the painter's static pattern, with a second painter scrolling on
// top of it at 60 Hz while the screen is to change):
//   1. the self-test's capture figures with the screen changing (GDI under Wine, X11 natively):
//      pictures per second (the worker runs at 15 fps, so 15 is the ceiling) and median encode
//      milliseconds;
//   2. pictures per second delivered to an acking Chromium viewer asking for 60 fps, over 10 s
//      of the screen changing, with the agent's own stats (capture interval, encode ms);
//   3. processor time (utime + stime from /proc/PID/stat) over 30 s of the static screen with
//      the viewer still connected, as a share of one core: the agent, and under Wine the agent
//      plus its wineserver (Wine's other processes in the namespace are shown apart);
//   4. the time from a change of a screen that was still for 10 s to the change on the viewer's
//      canvas (a colour painter on top: painted and XSync'd -> first animation frame showing
//      it), over 20 changes: what a still screen's slower polling costs the viewer.
// Each Windows figure is printed with the Linux one as its reference and the ratio. With
// --before, a second Windows build (say, the one before a change) runs parts 2 to 4 in the same
// run too, and is printed beside with the ratio of the two Windows builds.
//
// Run as root (network namespaces) after building both (see README.md, and
// `scripts/build-windows`):
//   node bench/e2e/wine.bench.mjs [--size 1280x720] [--busy 10] [--idle 30] [--fps 60]
//                                 [--still 10] [--changes 20] [--before OTHER.exe]
// AGENT_BIN and WINDOWS_AGENT override the two binaries; WINEPREFIX the prefix (by default
// wine-prefix in the agent's build folder, made on the first run).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, stopSession,
  cpuSeconds, agentPid, median, quantile, fmt, machineNote, delay, AGENT_BIN, roomArgs, startWine,
  skipReason, watchPixel, WINDOWS_AGENT,
} from './common.mjs';

const { values: opts } = parseArgs({
  options: {
    size: { type: 'string', default: '1280x720' },
    busy: { type: 'string', default: '10' },
    idle: { type: 'string', default: '30' },
    fps: { type: 'string', default: '60' },
    frames: { type: 'string', default: '60' },
    still: { type: 'string', default: '10' },
    changes: { type: 'string', default: '20' },
    before: { type: 'string' },
  },
});
process.env.WINEPREFIX ??= join(dirname(dirname(dirname(AGENT_BIN))), 'wine-prefix');
const [w, h] = opts.size.split('x').map(Number);
requireLab();
const wineMissing = skipReason({ wine: true });
if (wineMissing) {
  console.error(`cannot run: ${wineMissing}`);
  process.exit(77);
}
console.log(`the Windows build under Wine against the Linux build, ${opts.size}`);
console.log(`agents: ${WINDOWS_AGENT} (reference ${AGENT_BIN})`);
console.log(`${machineNote()}; ${spawnSync('wine', ['--version'], { encoding: 'utf8' }).stdout.trim()}`);

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
};
const namespacePids = (ns) =>
  (spawnSync('ip', ['netns', 'pids', ns], { encoding: 'utf8' }).stdout ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .map(Number);

// Pictures per second and median encode milliseconds from a self-test report.
function selftestFigures(stdout) {
  const capture = JSON.parse(stdout).capture;
  const waited = capture.per_frame.slice(1).reduce((sum, f) => sum + f.capture_ms, 0);
  return {
    fps: ((capture.per_frame.length - 1) * 1000) / waited,
    encodeMs: median(capture.per_frame.slice(1).map((f) => f.encode_ms)),
  };
}

function selftest(argv, env) {
  const out = spawnSync(argv[0], [...argv.slice(1), '--selftest', '--frames', opts.frames, '--json'], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
    timeout: 180000,
  });
  if (out.status !== 0) throw new Error(`${argv.join(' ')} --selftest: ${out.stderr}`);
  return selftestFigures(out.stdout);
}

// Processor seconds of each process in `pids` that still runs, summed by `group(comm)`.
function cpuByGroup(pids, group) {
  const sums = {};
  for (const pid of pids) {
    const name = comm(pid);
    if (name === null) continue;
    try {
      sums[group(pid, name)] = (sums[group(pid, name)] ?? 0) + cpuSeconds(pid);
    } catch {
      // gone meanwhile
    }
  }
  return sums;
}

// Colours the change phase paints, far apart from each other and from the static pattern.
const PALETTE = [[230, 40, 40], [40, 200, 60], [40, 80, 230], [240, 220, 40], [220, 60, 220]];

// Milliseconds from each change of a screen left still for `opts.still` seconds or a little
// more to the first
// animation frame of the viewer's canvas that shows it; changes not seen within 5 s are
// counted apart.
async function stillToChange(lab, desktop, viewer) {
  const painter = lab.spawn('painter-colours', [desktop.painterBin, 'colours'], { env: desktop.env });
  await painter.waitFor('ready', 20000);
  await watchPixel(viewer, Math.floor(w / 2), Math.floor(h / 2));
  const latencies = [];
  let misses = 0;
  for (let i = 0; i < Number(opts.changes); ++i) {
    // Up to a second more at random, so that the changes do not keep one phase against a
    // poller that slows down on a fixed schedule.
    await delay(Number(opts.still) * 1000 + Math.random() * 1000);
    const colour = PALETTE[i % PALETTE.length];
    const before = painter.lines.length;
    painter.child.stdin.write(`${colour.join(' ')}\n`);
    const line = await painter.waitFor(
      { test: (l) => /^painted /.test(l) && painter.lines.indexOf(l, before) >= before },
      10000,
    );
    const painted = Number(line.split(' ')[4]);
    const shown = await viewer
      .until(
        `bench.seen.find((s) => s[0] >= ${painted} && ${JSON.stringify(colour)}.every((v, k) => Math.abs(v - s[k + 1]) <= 40))`,
        5000,
      )
      .catch(() => null);
    if (shown) latencies.push(shown[0] - painted);
    else ++misses;
  }
  await painter.stop();
  return { latencies, misses };
}

// One live session of `start`'s agent: delivered fps with the screen changing, then processor
// shares on the static screen, then the latency of changes after a still spell.
async function session(lab, rig, desktop, start, pidsOf) {
  const agent = await start();
  const viewer = await openHookedViewer(rig, { fps: Number(opts.fps) });
  await viewer.click('connect-button');
  await viewer.until('window.bench.draws.length > 0', 60000);

  const scroller = lab.spawn('painter-scroll', [desktop.painterBin, 'scroll', '60'], {
    env: desktop.env,
  });
  await scroller.waitFor('ready', 20000);
  await delay(3000);
  const at = () => viewer.eval('({ at: performance.now(), n: devViewer.pictures })');
  const b0 = await at();
  const stats = [];
  for (let s = 0; s < Number(opts.busy); ++s) {
    await delay(1000);
    const st = await viewer.eval('devViewer.agentStats');
    if (st) stats.push(st);
  }
  const b1 = await at();
  await scroller.stop();
  await delay(3000); // the last changes sent

  const { pids, group } = pidsOf(agent);
  const c0 = cpuByGroup(pids, group);
  const [t0, p0] = [performance.now(), await viewer.pictures()];
  await delay(Number(opts.idle) * 1000);
  const c1 = cpuByGroup(pids, group);
  const [t1, p1] = [performance.now(), await viewer.pictures()];
  const share = {};
  for (const key of Object.keys(c1)) share[key] = ((c1[key] - (c0[key] ?? 0)) * 1000) / (t1 - t0);
  const changes = await stillToChange(lab, desktop, viewer);
  await stopSession(viewer, agent);
  return {
    fps: ((b1.n - b0.n) * 1000) / (b1.at - b0.at),
    agentFps: median(stats.map((s) => s.fps)),
    captureMs: median(stats.map((s) => s.capture_ms)),
    encodeMs: median(stats.map((s) => s.encode_ms)),
    share,
    idlePictures: p1 - p0,
    changes,
  };
}

const lab = new Lab('bwine');
try {
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'static' });
  const rig = await directRig(lab);
  const ns = rig.hosts.agent.ns;
  const wine = await startWine(lab, { ns, desktop });

  // 1. The self-tests on the changing screen.
  const scroller = lab.spawn('painter-scroll', [desktop.painterBin, 'scroll', '60'], {
    env: desktop.env,
  });
  await scroller.waitFor('ready', 20000);
  const linuxSelf = selftest([AGENT_BIN], desktop.env);
  const wineSelf = selftest(['ip', 'netns', 'exec', ns, 'wine', WINDOWS_AGENT], wine.env);
  await scroller.stop();

  // 2 and 3. A live session of each.
  const linux = await session(lab, rig, desktop, () => joinAgent(lab, rig, desktop), (agent) => ({
    pids: [agentPid(agent)],
    group: () => 'agent',
  }));
  const wineSession = (exe) =>
    session(
      lab,
      rig,
      desktop,
      async () => {
        const args = roomArgs({ sw: rig.sw, port: rig.sw.port, stun: `${rig.hosts.viewer.ip}:3478` });
        const agent = lab.spawn('agent', ['wine', exe, ...args], { ns, env: wine.env });
        await agent.waitFor(/^remote-agent: room house\/desk joined as /, 60000);
        return agent;
      },
      (agent) => ({
        pids: namespacePids(ns),
        group: (pid, name) =>
          pid === agent.child.pid ? 'agent' : name.startsWith('wineserver') ? 'wineserver' : 'wine other',
      }),
    );
  const windows = await wineSession(WINDOWS_AGENT);
  const before = opts.before ? await wineSession(opts.before) : null;

  const ratio = (a, b) => fmt(a / b, 2);
  const pct = (v) => `${fmt((v ?? 0) * 100, 2)}%`;
  console.log('');
  console.log(`1. self-test capture, screen scrolling at 60 Hz (worker at 15 fps), ${opts.frames} frames`);
  console.log(`   Wine/GDI ${fmt(wineSelf.fps)} pictures/s, encode median ${fmt(wineSelf.encodeMs, 2)} ms`);
  console.log(`   reference Linux/X11 ${fmt(linuxSelf.fps)} pictures/s, encode median ${fmt(linuxSelf.encodeMs, 2)} ms`);
  console.log(`   ratio Wine / Linux: pictures/s ${ratio(wineSelf.fps, linuxSelf.fps)}, encode ms ${ratio(wineSelf.encodeMs, linuxSelf.encodeMs)}`);
  console.log(`2. live session, viewer asking ${opts.fps} fps, screen scrolling at 60 Hz, ${opts.busy} s`);
  console.log(`   Wine ${fmt(windows.fps)} pictures/s delivered (agent stats: ${fmt(windows.agentFps)} fps, capture interval ${fmt(windows.captureMs)} ms, encode ${fmt(windows.encodeMs)} ms)`);
  console.log(`   reference Linux ${fmt(linux.fps)} pictures/s delivered (agent stats: ${fmt(linux.agentFps)} fps, capture interval ${fmt(linux.captureMs)} ms, encode ${fmt(linux.encodeMs)} ms)`);
  console.log(`   ratio Wine / Linux: ${ratio(windows.fps, linux.fps)}`);
  if (before) {
    console.log(`   Wine before (${opts.before}) ${fmt(before.fps)} pictures/s delivered (agent stats: ${fmt(before.agentFps)} fps, capture interval ${fmt(before.captureMs)} ms, encode ${fmt(before.encodeMs)} ms)`);
    console.log(`   ratio Wine / Wine before: ${ratio(windows.fps, before.fps)}`);
  }
  console.log(`3. processor time on the static screen, viewer connected, ${opts.idle} s (share of one core)`);
  const wineTotal = (r) => (r.share.agent ?? 0) + (r.share.wineserver ?? 0);
  const wineShare = (r) =>
    `remote-agent.exe ${pct(r.share.agent)} + wineserver ${pct(r.share.wineserver)} = ${pct(wineTotal(r))} (Wine's other processes ${pct(r.share['wine other'])}; ${r.idlePictures} pictures sent meanwhile)`;
  console.log(`   Wine: ${wineShare(windows)}`);
  console.log(`   reference Linux: remote-agent ${pct(linux.share.agent)} (${linux.idlePictures} pictures sent meanwhile)`);
  console.log(`   ratio Wine / Linux: agent ${ratio(windows.share.agent, linux.share.agent)}, agent + wineserver ${ratio(wineTotal(windows), linux.share.agent)}`);
  if (before) {
    console.log(`   Wine before: ${wineShare(before)}`);
    console.log(`   ratio Wine / Wine before, agent + wineserver: ${ratio(wineTotal(windows), wineTotal(before))}`);
  }
  console.log(`4. a change after ${opts.still} s of still screen -> on the viewer's canvas, ${opts.changes} changes`);
  const latency = (c) =>
    `p50 ${fmt(median(c.latencies))} ms, p90 ${fmt(quantile(c.latencies, 0.9))} ms, max ${fmt(Math.max(...c.latencies))} ms (${c.latencies.length} seen, ${c.misses} not within 5 s)`;
  console.log(`   Wine ${latency(windows.changes)}`);
  console.log(`   reference Linux ${latency(linux.changes)}`);
  console.log(`   ratio Wine / Linux, p50: ${ratio(median(windows.changes.latencies), median(linux.changes.latencies))}`);
  if (before) {
    console.log(`   Wine before ${latency(before.changes)}`);
    console.log(`   ratio Wine / Wine before, p50: ${ratio(median(windows.changes.latencies), median(before.changes.latencies))}`);
  }
} finally {
  await lab.close();
}

// The agent's cost while nothing happens, and its memory over a session:
//   1. processor time (utime + stime from /proc/PID/stat) over 30 s of a static screen with a
//      connected, acking viewer asking for 60 fps, as a share of one core;
//   2. the same over 20 s with the screen changing at 60 Hz (a second painter scrolling on
//      top), the reference for the idle figure: the ratio says what sitting idle costs compared
//      with working;
//   3. resident memory (VmRSS, and the peak VmHWM) once the session has lived 2 minutes,
//      against the resident memory just after the first picture.
//
// --session serve measures a serve session over the switch's WebSocket relay instead of a room
// session over WebRTC.
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/idle.bench.mjs [--size 1920x1080] [--idle 30] [--busy 20] [--live 120]
//        [--session room|serve]
// AGENT_BIN overrides the agent binary.
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, openHookedPage,
  stopSession, serveFragment, startServeAgent, cpuSeconds, memoryKiB, agentPid, fmt, machineNote,
  delay, until, AGENT_BIN,
} from './common.mjs';

const { values: opts } = parseArgs({
  options: {
    size: { type: 'string', default: '1920x1080' },
    idle: { type: 'string', default: '30' },
    busy: { type: 'string', default: '20' },
    live: { type: 'string', default: '120' },
    fps: { type: 'string', default: '60' },
    session: { type: 'string', default: 'room' },
  },
});
if (!['room', 'serve'].includes(opts.session)) {
  console.error(`--session is room or serve, not ${opts.session}`);
  process.exit(2);
}
const GRANT = 'bench-idle';
const [w, h] = opts.size.split('x').map(Number);
requireLab();
console.log(
  `agent processor time and memory, ${opts.session} session, ${opts.size}, ` +
    `viewer asking for ${opts.fps} fps`,
);
console.log(`agent: ${AGENT_BIN}`);
console.log(machineNote());

async function cpuShare(pid, seconds) {
  const [c0, t0] = [cpuSeconds(pid), performance.now()];
  await delay(seconds * 1000);
  const [c1, t1] = [cpuSeconds(pid), performance.now()];
  return ((c1 - c0) * 1000) / (t1 - t0);
}

async function roomSession(rig, desktop) {
  const agent = await joinAgent(lab, rig, desktop);
  const viewer = await openHookedViewer(rig, { fps: Number(opts.fps) });
  await viewer.click('connect-button');
  return { agent, viewer };
}

// The page waits at the relay first: the agent must have the welcome within 10 s of its hello.
async function serveSession(rig, desktop) {
  const { sw, hosts } = rig;
  const fragment = `${serveFragment(sw, hosts.agent.ip, GRANT)}&fps=${opts.fps}`;
  const viewer = await openHookedPage(
    rig.browser,
    `http://${hosts.agent.ip}:${sw.port}/viewer.html#${fragment}&connect=0`,
  );
  await viewer.click('connect-button');
  await until(
    async () => (await viewer.eval('devViewer.log')).some((l) => l.includes('serve relay connected')),
    'the page at the serve relay',
    60000,
  );
  const agent = startServeAgent(lab, { sw, ns: hosts.agent.ns, env: desktop.env, grant: GRANT });
  // Its first line comes from the agent itself, past the namespace's exec.
  await agent.waitFor(/^remote-agent: /, 20000);
  return { agent, viewer };
}

const lab = new Lab('bidle');
try {
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'static' });
  const rig = await directRig(lab, ['--serve-grant', GRANT]);
  const { agent, viewer } =
    opts.session === 'room' ? await roomSession(rig, desktop) : await serveSession(rig, desktop);
  const pid = agentPid(agent);
  await viewer.until('window.bench.draws.length > 0', 30000);
  const started = performance.now();
  const early = memoryKiB(pid);
  await delay(5000); // past the first pictures

  const pictures0 = await viewer.pictures();
  const idle = await cpuShare(pid, Number(opts.idle));
  const idlePictures = (await viewer.pictures()) - pictures0;

  const scroller = lab.spawn('painter-scroll', [desktop.painterBin, 'scroll', '60'], {
    env: desktop.env,
  });
  await scroller.waitFor('ready', 20000);
  await delay(2000);
  const pictures1 = await viewer.pictures();
  const busy = await cpuShare(pid, Number(opts.busy));
  const busyFps = ((await viewer.pictures()) - pictures1) / Number(opts.busy);
  await scroller.stop();

  const rest = Number(opts.live) * 1000 - (performance.now() - started);
  if (rest > 0) await delay(rest);
  const live = memoryKiB(pid);
  const lived = (performance.now() - started) / 1000;
  await stopSession(viewer, agent);

  const pct = (share) => `${fmt(share * 100, 2)}% of a core`;
  console.log('');
  console.log(`static screen, ${opts.idle} s: ${pct(idle)} (${idlePictures} pictures sent meanwhile)  goal under 0.2%: ${idle < 0.002 ? 'met' : 'not met'}`);
  console.log(`  reference: screen changing at 60 Hz, ${opts.busy} s: ${pct(busy)} at ${fmt(busyFps)} fps delivered`);
  console.log(`  ratio idle / busy: ${fmt(idle / busy, 3)}`);
  console.log(
    `resident memory after ${fmt(lived, 0)} s live: VmRSS ${fmt(live.rss / 1024)} MiB ` +
      `(peak VmHWM ${fmt(live.hwm / 1024)} MiB)`,
  );
  console.log(`  reference: VmRSS just after the first picture ${fmt(early.rss / 1024)} MiB; ratio ${fmt(live.rss / early.rss, 2)}`);
  console.log(`peak VmHWM ${fmt(live.hwm / 1024)} MiB  goal under 64 MiB: ${live.hwm / 1024 < 64 ? 'met' : 'not met'}`);
} finally {
  await lab.close();
}

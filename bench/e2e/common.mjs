// What the end-to-end benchmarks share: the lab from the room e2e tests (namespaces, switch,
// agent, Chromium), a desktop of our own size with the painter on it, timing hooks put into
// the viewer page from outside (the page itself is unchanged), and the statistics.
//
// The agent binary is AGENT_BIN, or else the optimised build in build/bench (see README.md);
// the Windows build is WINDOWS_AGENT, or else build/windows.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = join(HERE, '..', '..');
process.env.AGENT_BIN ??= join(ROOT, 'build', 'bench', 'src', 'main', 'remote-agent');
// The Windows build, for the scripts that run it under Wine (scripts/build-windows puts it here).
process.env.WINDOWS_AGENT ??= join(ROOT, 'build', 'windows', 'src', 'main', 'remote-agent.exe');
// lab.mjs reads AGENT_BIN when it loads, hence the dynamic import after setting it.
const lab = await import('../../tests/e2e/room/lab.mjs');
export const {
  Lab, directTopology, impairedTopology, impairSkipReason, startSwitch, startAgent, openViewer,
  until, skipReason, roomArgs, startWine, startWineAgent,
} = lab;
export const AGENT_BIN = process.env.AGENT_BIN;
export const WINDOWS_AGENT = process.env.WINDOWS_AGENT;

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Stops with a message rather than a stack when the machine cannot run the benchmarks.
export function requireLab() {
  const reason = skipReason();
  if (reason) {
    console.error(`cannot run: ${reason}`);
    process.exit(77);
  }
}

// Built next to the agent build so that it never lands in the source tree.
export function painterBinary() {
  const out = join(dirname(dirname(dirname(AGENT_BIN))), 'bench-e2e');
  const bin = join(out, 'painter');
  mkdirSync(out, { recursive: true });
  execFileSync('cc', ['-O2', '-o', bin, join(HERE, 'painter.c'), '-lX11']);
  return bin;
}

// An Xvfb of the given size with the painter covering it. The server stays in the host's
// namespace (its socket file reaches the agent's namespace); so does the painter, whose clock
// is the one the viewer reads too.
export async function startPaintedDesktop(l, { w, h, mode, hz = 60 }) {
  const xvfb = l.spawn('xvfb', [
    'Xvfb', '-displayfd', '1', '-screen', '0', `${w}x${h}x24`, '-nolisten', 'tcp', '-br',
  ]);
  const display = `:${await xvfb.waitFor(/^\d+$/, 20000)}`;
  const env = { DISPLAY: display };
  const args = mode === 'scroll' || mode === 'blocks' ? [mode, String(hz)] : [mode];
  const bin = painterBinary();
  const painter = l.spawn('painter', [bin, ...args], { env });
  await painter.waitFor('ready', 20000);
  return { display, env, xvfb, painter, painterBin: bin };
}

// The switch and a Chromium in the direct topology, ready for agents and viewer pages.
// `switchArgs` go to the switch as they stand (a serve grant, say).
export async function directRig(l, switchArgs = []) {
  const hosts = directTopology(l);
  const sw = await startSwitch(l, hosts.agent.ns, [], switchArgs);
  const browser = await l.browser(hosts.viewer.ns);
  return { hosts, sw, browser };
}

// `bin` runs another build of the agent than AGENT_BIN (a reference measured in the same run).
export async function joinAgent(l, rig, desktop, args = [], bin = AGENT_BIN) {
  const how = {
    sw: rig.sw,
    port: rig.sw.port,
    // Nothing answers STUN on the direct link, as in the e2e tests.
    stun: `${rig.hosts.viewer.ip}:3478`,
    args,
  };
  const agent = stamped(
    l.spawn('agent', [bin, ...roomArgs(how)], { ns: rig.hosts.agent.ns, env: desktop.env }),
  );
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);
  return agent;
}

// The viewer page's fragment for a serve session on the switch's relay at `host`.
export function serveFragment(sw, host, grant) {
  const relay = `ws://${host}:${sw.port}/serve/viewer`;
  return `mode=serve&url=${encodeURIComponent(relay)}&grant=${grant}`;
}

// A serve agent on the switch's relay in namespace `ns`, with nobody there to ask for consent.
export function startServeAgent(l, { sw, ns, env, grant }) {
  const args = ['--serve', '--url', `ws://127.0.0.1:${sw.port}/serve/agent`, '--grant', grant];
  return l.spawn('agent', [AGENT_BIN, ...args, '--consent', 'none'], { ns, env });
}

// Keeps each output line of `proc` with the wall-clock instant it arrived in `proc.stamped`, to
// place the agent's own steps (answer sent, channel open) on the page's time line.
export function stamped(proc) {
  proc.stamped = [];
  proc.watchers.add(() => {
    while (proc.stamped.length < proc.lines.length) {
      proc.stamped.push([Date.now(), proc.lines[proc.stamped.length]]);
    }
  });
  return proc;
}

// Page instants are performance.timeOrigin + performance.now(): wall-clock milliseconds on the
// same clock as the painter's, at sub-millisecond resolution.
export const HOOKS = `(() => {
  const B = (window.bench = {
    offer: null, answer: null, open: null, firstMessage: null, decodes: [], draws: [], seen: [],
    watch: null,
  });
  const now = () => performance.timeOrigin + performance.now();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (B.offer === null && typeof data === 'string' && data.includes('"offer"')) B.offer = now();
    return send.call(this, data);
  };
  // When the page applies the agent's answer: from here on the connection is up to ICE, DTLS
  // and SCTP.
  const setRemote = RTCPeerConnection.prototype.setRemoteDescription;
  RTCPeerConnection.prototype.setRemoteDescription = function (description, ...rest) {
    if (B.answer === null && description?.type === 'answer') B.answer = now();
    return setRemote.call(this, description, ...rest);
  };
  const create = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = create.apply(this, args);
    channel.addEventListener('open', () => { B.open = now(); });
    channel.addEventListener('message', () => { if (B.firstMessage === null) B.firstMessage = now(); });
    return channel;
  };
  // The viewer decodes each picture with createImageBitmap as its turn comes: the call is
  // when the whole picture has arrived and the page gets to it.
  const decode = window.createImageBitmap;
  window.createImageBitmap = function (...args) {
    if (B.decodes.length < 100000) B.decodes.push(now());
    return decode.apply(this, args);
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    const result = draw.apply(this, args);
    const at = now();
    if (B.watch) {
      const [x, y] = B.watch;
      B.draws.push([at, ...this.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    } else if (B.draws.length < 100000) {
      B.draws.push([at]);
    }
    return result;
  };
})()`;

// A viewer page with the hooks in, connecting only once they are there.
export async function openHookedViewer(rig, { fps = 60, quality = 75 } = {}) {
  const url = rig.sw.viewerPage(rig.hosts.agent.ip, `&connect=0&fps=${fps}&quality=${quality}`);
  return openHookedPage(rig.browser, url);
}

// The page at `url` (one with connect=0 in its fragment) in Chromium, with the hooks in.
export async function openHookedPage(browser, url) {
  const viewer = await openViewer(browser, url);
  await viewer.eval(HOOKS);
  return viewer;
}

// Watches one canvas pixel on every animation frame and notes each distinct colour with when
// it was first seen: what a person looking at the page would see, give or take the display.
export async function watchPixel(viewer, x, y) {
  await viewer.eval(`(() => {
    const B = window.bench;
    B.watch = [${x}, ${y}];
    const g = document.getElementById('screen').getContext('2d', { willReadFrequently: true });
    let last = '';
    const tick = () => {
      const at = performance.timeOrigin + performance.now();
      const p = g.getImageData(${x}, ${y}, 1, 1).data;
      const key = p[0] + ',' + p[1] + ',' + p[2];
      if (key !== last) { last = key; B.seen.push([at, p[0], p[1], p[2]]); }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })()`);
}

// Firefox ESR as a second viewer. Playwright drives only its own patched Firefox, so Debian's
// runs headless on its own: it opens the viewer page from a small server that puts the hooks
// in (hooked_pages.mjs), and the page reports its figures there.
export function findFirefox() {
  for (const name of [process.env.FIREFOX, 'firefox-esr', 'firefox']) {
    if (name && spawnSync('sh', ['-c', `command -v "${name}"`]).status === 0) return name;
  }
  return null;
}

// Preferences of a fresh profile: host candidates as addresses (not mDNS names), and nothing
// that would reach for the network on its own.
const FIREFOX_PREFS = {
  'media.peerconnection.ice.obfuscate_host_addresses': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'app.update.disabledForTesting': true,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'extensions.update.enabled': false,
  'devtools.console.stdout.content': true,
};

// The page server in `ns`: the switch's (the viewer reaches it as it reaches the switch), or the
// viewer's own, where neither the page nor its reports cross the link between them.
export async function startHookedPages(l, ns) {
  const hooks = join(l.tempDir(), 'hooks.js');
  writeFileSync(hooks, HOOKS);
  const proc = l.spawn('pages', [process.execPath, join(HERE, 'hooked_pages.mjs'), hooks], { ns });
  const port = Number(await proc.waitFor(/^\d+$/, 20000));
  return { proc, port, reports: () => proc.lines.filter((line) => line.startsWith('{"report"')) };
}

// A fresh headless Firefox in `ns` showing `url`.
function launchFirefox(l, ns, url) {
  const profile = l.tempDir();
  const prefs = Object.entries(FIREFOX_PREFS).map(
    ([key, value]) => `user_pref(${JSON.stringify(key)}, ${JSON.stringify(value)});`,
  );
  writeFileSync(join(profile, 'user.js'), `${prefs.join('\n')}\n`);
  return l.spawn(
    'firefox',
    [findFirefox(), '--headless', '--no-remote', '--new-instance', '--profile', profile, url],
    { ns, env: { HOME: profile, MOZ_HEADLESS: '1' } },
  );
}

// One session with a fresh Firefox: resolves with the page's figures once it has drawn the
// first picture (and asked the agent to stop).
export async function firefoxSession(l, rig, pages, { fps = 60, quality = 75 } = {}) {
  const fragment = rig.sw.viewerPage(rig.hosts.agent.ip, `&fps=${fps}&quality=${quality}`).split('#')[1];
  const url = `http://${rig.hosts.agent.ip}:${pages.port}/viewer.html#${fragment}`;
  const seen = pages.reports().length;
  const firefox = launchFirefox(l, rig.hosts.viewer.ns, url);
  try {
    await until(() => pages.reports().length > seen || firefox.done, 'the Firefox page to report', 60000);
    if (pages.reports().length === seen) throw new Error(`firefox ended:\n${firefox.tail()}`);
    return JSON.parse(pages.reports()[seen]).report;
  } finally {
    await firefox.stop();
  }
}

// A fresh Firefox in `ns` showing the hooked viewer page of `pages` (reached at `host`) with
// the given fragment, which connects at once and keeps reporting what it has drawn until told
// to stop. The handle gives what the page has reported so far: `draws()` (the instants of the
// pictures drawn), `meta()` (the page's instants and its session figures, as
// hooked_pages.mjs sends them) and `log()` (the page's log lines).
export function firefoxLive(l, { ns, pages, host, fragment }) {
  const id = Math.random().toString(36).slice(2);
  const url = `http://${host}:${pages.port}/viewer.html?live=${id}#${fragment}`;
  const firefox = launchFirefox(l, ns, url);
  const state = { scanned: 0, draws: [], meta: null, log: [] };
  const update = () => {
    const lines = pages.proc.lines;
    for (; state.scanned < lines.length; ++state.scanned) {
      if (!lines[state.scanned].startsWith('{"live"')) continue;
      const { live } = JSON.parse(lines[state.scanned]);
      if (live.id !== id) continue;
      state.draws.push(...live.draws);
      state.log.push(...live.log);
      state.meta = live.meta;
    }
    return state;
  };
  return {
    firefox,
    draws: () => update().draws,
    meta: () => update().meta,
    log: () => update().log,
    // The page clicks its Stop button at its next report.
    stop: () => pages.proc.child.stdin.write(`stop ${id}\n`),
    close: () => firefox.stop(),
  };
}

export async function stopSession(viewer, agent) {
  await viewer.click('stop').catch(() => {});
  await Promise.race([agent.ended(10000).catch(() => {}), delay(10000)]);
  await agent.stop();
}

// Statistics --------------------------------------------------------------------------------

export function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  if (s.length === 0) return NaN;
  const pos = (s.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return s[lo] + (s[hi] - s[lo]) * (pos - lo);
}
export const median = (values) => quantile(values, 0.5);
export const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : '-');

// The painter's achieved rate between two instants, from its "frames N EPOCH_MS" lines; `slack`
// widens the span on both sides where those lines are sparse (one a second when painting slowly).
export function painterRate(painter, from, to, slack = 0) {
  const ticks = painter.lines
    .map((l) => /^frames (\d+) ([\d.]+)$/.exec(l))
    .filter(Boolean)
    .map((m) => [Number(m[1]), Number(m[2])])
    .filter(([, at]) => at >= from - slack && at <= to + slack);
  if (ticks.length < 2) return NaN;
  const [a, b] = [ticks[0], ticks[ticks.length - 1]];
  return ((b[0] - a[0]) * 1000) / (b[1] - a[1]);
}

export function machineNote() {
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const cores = spawnSync('nproc', { encoding: 'utf8' }).stdout.trim();
  return `machine: ${cores} cores, load average ${load} at the start (figures are noisy when busy)`;
}

// Processor seconds (user + system) of a process, from /proc.
export function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[11]) + Number(fields[12]); // utime, stime
  return ticks / Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim());
}

export function memoryKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)?.[1]);
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

// The agent's own process id: the lab starts it through setpriv and `ip netns exec`, which
// both exec, so the child's id is the agent's once it runs.
export function agentPid(agent) {
  const pid = agent.child.pid;
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  if (comm !== 'remote-agent') throw new Error(`process ${pid} is ${comm}, not the agent`);
  return pid;
}

// The encoder's own figures on this display, from the agent's self-test (same binary, same
// screen, same run).
export function selftestEncode(display, frames = 60) {
  const out = execFileSync(AGENT_BIN, ['--selftest', '--frames', String(frames), '--json'], {
    env: { ...process.env, DISPLAY: display },
    timeout: 120000,
  }).toString();
  const report = JSON.parse(out);
  const encode = report.capture.per_frame.slice(1).map((f) => f.encode_ms);
  return { encodeMs: median(encode), encodeP90: quantile(encode, 0.9), frames: encode.length };
}

export { existsSync };

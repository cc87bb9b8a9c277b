// The parts of the room tests: network namespaces joined by veth pairs, an Xvfb with known
// colours on it, the development switch, coturn, the agent, and headless Chromium showing the
// switch's viewer page. Everything a test starts is owned by its Lab and removed by
// `lab.close()`; what can be removed at once also goes when the process exits or is signalled,
// and children are killed by the kernel should the test process itself be killed outright.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from '../../../tools/devswitch/test/browser.mjs';

const SWITCH = fileURLToPath(new URL('../../../tools/devswitch/server.mjs', import.meta.url));
const FORWARD = fileURLToPath(new URL('./forward.mjs', import.meta.url));
const AGENT_BIN = process.env.AGENT_BIN;
// The MinGW build, run under Wine by the `windows` tests.
const WINDOWS_AGENT = process.env.WINDOWS_AGENT;

export const SCREEN = { w: 640, h: 480 };
// Solid rectangles painted on the agent's display, away from the clock that keeps the screen
// changing (480..600, 320..440).
export const COLOURS = [
  { name: 'red', x: 20, y: 20, w: 200, h: 150, rgb: [224, 32, 32] },
  { name: 'green', x: 240, y: 20, w: 200, h: 150, rgb: [32, 192, 64] },
  { name: 'blue', x: 20, y: 200, w: 200, h: 150, rgb: [32, 64, 224] },
];
// A spot of bare (black) root window: key events there reach the root, where xev listens.
export const BARE = { x: 0.9, y: 0.1 };

const has = (tool) => spawnSync('sh', ['-c', `command -v "${tool}"`]).status === 0;

export function skipReason({ coturn = false, wine = false } = {}) {
  if (process.getuid?.() !== 0) return 'needs root for network namespaces';
  if (wine) {
    if (!WINDOWS_AGENT || !existsSync(WINDOWS_AGENT)) {
      return 'WINDOWS_AGENT does not name the Windows build';
    }
  } else if (!AGENT_BIN || !existsSync(AGENT_BIN)) {
    return 'AGENT_BIN does not name the agent binary';
  }
  const tools = ['ip', 'setpriv', 'Xvfb', 'xlogo', 'xclock', 'xwininfo', 'xdotool', 'xclip', 'xev'];
  if (coturn) tools.push('turnserver', 'openssl');
  if (wine) tools.push('wine', 'wineserver');
  const missing = tools.filter((t) => !has(t));
  if (!findChromium()) missing.push('chromium');
  return missing.length ? `missing ${missing.join(', ')}` : false;
}

// Run directly (as ctest does), a test file that cannot run here exits with 77; under
// `node --test` its tests are reported as skipped instead.
export function exitIfSkipped(reason) {
  if (reason && !process.env.NODE_TEST_CONTEXT) {
    console.log(`skipped: ${reason}`);
    process.exit(77);
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it gives a truthy value; the limit is a generous upper bound. `what`
// names the wait, or is a function giving that name when the wait fails.
export async function until(check, what, limitMs = 20000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    }
    await delay(50);
  }
}

// A child process whose output lines are kept for assertions.
class Proc {
  constructor(name, argv, env) {
    this.name = name;
    this.lines = [];
    this.watchers = new Set();
    this.child = spawn(argv[0], argv.slice(1), {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.on('error', (error) => this.line(`spawn failed: ${error.message}`));
    for (const stream of [this.child.stdout, this.child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => this.line(line));
    }
    this.exited = new Promise((resolve) =>
      this.child.on('close', (code, signal) => resolve({ code, signal, lines: this.lines })),
    );
    this.done = false;
    this.exited.then(() => {
      this.done = true;
      for (const w of this.watchers) w();
    });
  }

  line(text) {
    if (process.env.E2E_VERBOSE) {
      console.log(`${new Date().toISOString().slice(11, 23)} [${this.name}] ${text}`);
    }
    this.lines.push(text);
    for (const w of this.watchers) w();
  }

  tail(n = 40) {
    return this.lines.slice(-n).join('\n');
  }

  // Resolves with the first line that matches `pattern`, a RegExp or the whole line as text.
  waitFor(pattern, limitMs = 30000) {
    const matches = typeof pattern === 'string' ? (l) => l === pattern : (l) => pattern.test(l);
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.lines.find(matches);
        if (found !== undefined) {
          finish();
          resolve(found);
        } else if (this.done) {
          finish();
          reject(new Error(`${this.name} ended before ${pattern}:\n${this.tail()}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(
          new Error(`${this.name} did not print ${pattern} within ${limitMs} ms:\n${this.tail()}`),
        );
      }, limitMs);
      const finish = () => {
        clearTimeout(timer);
        this.watchers.delete(check);
      };
      this.watchers.add(check);
      check();
    });
  }

  async ended(limitMs = 20000) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`${this.name} did not end within ${limitMs} ms:\n${this.tail()}`)),
        limitMs,
      );
    });
    try {
      return await Promise.race([this.exited, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  async stop() {
    if (this.done || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 3000);
    await this.exited;
    clearTimeout(timer);
  }
}

// Namespaces are named re2e-TAG-PID-ROLE, so that those of a run that was killed outright can
// be found and emptied by the next run.
const PREFIX = 're2e';

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

function removeNamespace(ns) {
  const pids = spawnSync('ip', ['netns', 'pids', ns], { encoding: 'utf8' }).stdout ?? '';
  for (const pid of pids.split(/\s+/).filter(Boolean)) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // already gone
    }
  }
  spawnSync('ip', ['netns', 'del', ns]);
}

function sweepLeftovers() {
  const list = spawnSync('ip', ['netns', 'list'], { encoding: 'utf8' }).stdout ?? '';
  for (const line of list.split('\n')) {
    const m = new RegExp(`^(${PREFIX}-\\w+-(\\d+)-\\w+)`).exec(line);
    if (m && Number(m[2]) !== process.pid && !alive(Number(m[2]))) removeNamespace(m[1]);
  }
}

// Children get SIGKILL from the kernel when this process dies, however it dies.
const DIE_WITH_US = ['setpriv', '--pdeathsig', 'KILL'];
const inNamespace = (ns) => ['ip', 'netns', 'exec', ns];

const labs = new Set();
process.on('exit', () => {
  for (const lab of labs) lab.closeNow();
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    for (const lab of labs) lab.closeNow();
    process.exit(1);
  });
}

export class Lab {
  constructor(tag) {
    this.tag = `${PREFIX}-${tag}-${process.pid}`;
    this.namespaces = [];
    this.procs = [];
    this.dirs = [];
    this.browsers = [];
    this.closers = [];
    labs.add(this);
    if (process.getuid?.() === 0) sweepLeftovers();
  }

  ip(...args) {
    const r = spawnSync('ip', args, { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.stderr.trim()}`);
  }

  host(role) {
    const name = `${this.tag}-${role}`;
    this.ip('netns', 'add', name);
    this.namespaces.push(name);
    this.ip('-n', name, 'link', 'set', 'lo', 'up');
    return name;
  }

  // A veth pair between two namespaces, with a /24 address on each end.
  link(a, aIp, b, bIp) {
    const [da, db] = [`to-${b.split('-').pop()}`, `to-${a.split('-').pop()}`];
    this.ip('link', 'add', da, 'netns', a, 'type', 'veth', 'peer', 'name', db, 'netns', b);
    for (const [ns, dev, address] of [
      [a, da, aIp],
      [b, db, bIp],
    ]) {
      this.ip('-n', ns, 'addr', 'add', `${address}/24`, 'dev', dev);
      this.ip('-n', ns, 'link', 'set', dev, 'up');
    }
  }

  // Chromium gathers host candidates only with a default route.
  route(ns, via) {
    this.ip('-n', ns, 'route', 'add', 'default', 'via', via);
  }

  forwarding(ns, on) {
    execFileSync('ip', [
      'netns',
      'exec',
      ns,
      'sysctl',
      '-q',
      '-w',
      `net.ipv4.ip_forward=${on ? 1 : 0}`,
    ]);
  }

  // Whether a TCP connection from `ns` to `ip` gets any answer (even a refusal) within 1 s.
  reaches(ns, ip) {
    const probe = `const s = require('node:net').connect(9, process.argv[1]);
      s.on('connect', () => process.exit(0)).on('error', () => process.exit(0));
      setTimeout(() => process.exit(1), 1000);`;
    return spawnSync('ip', ['netns', 'exec', ns, process.execPath, '-e', probe, ip]).status === 0;
  }

  spawn(name, argv, { ns, env } = {}) {
    const proc = new Proc(name, [...DIE_WITH_US, ...(ns ? inNamespace(ns) : []), ...argv], env);
    this.procs.push(proc);
    return proc;
  }

  tempDir() {
    const dir = mkdtempSync(join(tmpdir(), 'room-e2e-'));
    this.dirs.push(dir);
    return dir;
  }

  async browser(ns) {
    const browser = await launchChromium(findChromium(), {
      prefix: [...DIE_WITH_US, ...inNamespace(ns)],
    });
    this.browsers.push(browser);
    return browser;
  }

  // Kills the browser running in `ns` outright, as a crash or a pulled plug would: every
  // process in that namespace gets SIGKILL, with no chance to say goodbye, until none is
  // left. Returns how many processes were killed; the lab no longer closes that browser.
  killBrowser(browser, ns) {
    this.browsers = this.browsers.filter((b) => b !== browser);
    const killed = new Set();
    for (let round = 0; round < 100; round++) {
      const list = spawnSync('ip', ['netns', 'pids', ns], { encoding: 'utf8' }).stdout ?? '';
      const pids = list.split(/\s+/).filter(Boolean).map(Number);
      if (pids.length === 0) return killed.size;
      for (const pid of pids) {
        try {
          process.kill(pid, 'SIGKILL');
          killed.add(pid);
        } catch {
          // gone already
        }
      }
    }
    throw new Error(`processes in ${ns} survived SIGKILL`);
  }

  async close() {
    for (const browser of this.browsers.splice(0)) {
      await Promise.race([browser.close().catch(() => {}), delay(5000)]);
    }
    await Promise.all(this.procs.map((p) => p.stop()));
    this.closeNow();
  }

  // What can be done synchronously, also at process exit.
  closeNow() {
    for (const close of this.closers.splice(0)) close();
    for (const p of this.procs) if (!p.done) p.child.kill('SIGKILL');
    for (const ns of this.namespaces.splice(0)) removeNamespace(ns);
    for (const dir of this.dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
    labs.delete(this);
  }
}

// Two hosts on one link: the agent (10.99.41.1) and the viewer (10.99.41.2).
export function directTopology(lab) {
  const agent = lab.host('agent');
  const viewer = lab.host('viewer');
  lab.link(agent, '10.99.41.1', viewer, '10.99.41.2');
  lab.route(agent, '10.99.41.2');
  lab.route(viewer, '10.99.41.1');
  return {
    agent: { ns: agent, ip: '10.99.41.1' },
    viewer: { ns: viewer, ip: '10.99.41.2' },
  };
}

// The agent (10.99.42.2) and the viewer (10.99.43.2) each on a link to `mid` (10.99.42.1 and
// 10.99.43.1), which forwards between them only when asked to.
export function midTopology(lab, { forward }) {
  const agent = lab.host('agent');
  const viewer = lab.host('viewer');
  const mid = lab.host('mid');
  lab.link(agent, '10.99.42.2', mid, '10.99.42.1');
  lab.link(viewer, '10.99.43.2', mid, '10.99.43.1');
  lab.route(agent, '10.99.42.1');
  lab.route(viewer, '10.99.43.1');
  lab.forwarding(mid, forward);
  return {
    agent: { ns: agent, ip: '10.99.42.2' },
    viewer: { ns: viewer, ip: '10.99.43.2' },
    mid: { ns: mid, agentSide: '10.99.42.1', viewerSide: '10.99.43.1' },
  };
}

// The forwarder of the impaired topology (tests/e2e/impair), built beside the agent unless
// IMPAIR_BIN names it.
const IMPAIR_BIN =
  process.env.IMPAIR_BIN ??
  (AGENT_BIN && join(AGENT_BIN, '..', '..', '..', 'tests', 'e2e', 'impair', 'impair'));

export function impairSkipReason() {
  return IMPAIR_BIN && existsSync(IMPAIR_BIN) ? false : 'the impair forwarder is not built';
}

// The agent (10.99.44.1) and the viewer (10.99.44.2) on one /24 whose two halves meet in
// `mid`, where the impair forwarder bridges them: IPv4 UDP (the WebRTC session) crosses
// with the impairment asked for, while TCP (the page, the switch) and ARP cross untouched
// (TCP is impaired too with tcp: 1); a cut drops all IP. IPv6 is off, so nothing can slip past
// the impairment that way. `settings` are the forwarder's start settings ({ seed, loss: 0.05,
// delay: 50, 'ab.rate': 20000 }; "ab" is the agent-to-viewer direction). `impair.command(line)` resolves with the text after its
// "ok" answer and rejects on an error; `impair.stats()` gives the counters of each direction.
export async function impairedTopology(lab, { seed = 1, ...settings } = {}) {
  const agent = lab.host('agent');
  const viewer = lab.host('viewer');
  const mid = lab.host('mid');
  const noIpv6 = ['net.ipv6.conf.all.disable_ipv6=1', 'net.ipv6.conf.default.disable_ipv6=1'];
  for (const ns of [agent, viewer, mid]) {
    execFileSync('ip', ['netns', 'exec', ns, 'sysctl', '-q', '-w', ...noIpv6]);
  }
  for (const [ns, address] of [
    [agent, '10.99.44.1'],
    [viewer, '10.99.44.2'],
  ]) {
    const half = `to-${ns.split('-').pop()}`;
    const peer = ['peer', 'name', half, 'netns', mid];
    lab.ip('link', 'add', 'to-mid', 'netns', ns, 'type', 'veth', ...peer);
    lab.ip('-n', ns, 'addr', 'add', `${address}/24`, 'dev', 'to-mid');
    lab.ip('-n', ns, 'link', 'set', 'to-mid', 'up');
    lab.ip('-n', mid, 'link', 'set', half, 'up');
  }
  lab.route(agent, '10.99.44.2');
  lab.route(viewer, '10.99.44.1');

  const words = Object.entries(settings).map(([key, value]) => `${key}=${value}`);
  const proc = lab.spawn(
    'impair',
    [IMPAIR_BIN, 'to-agent', 'to-viewer', '--seed', String(seed), ...words],
    { ns: mid },
  );
  await proc.waitFor('ready', 10000);
  let asked = 0;
  const answers = () => proc.lines.filter((l) => /^(ok|error)( |$)/.test(l));
  const impair = {
    proc,
    // Answers come in the order of the commands: the n-th answer is the n-th command's.
    command(line) {
      const index = asked++;
      proc.child.stdin.write(`${line}\n`);
      return new Promise((resolve, reject) => {
        const check = () => {
          const answer = answers()[index];
          if (answer === undefined && !proc.done) return;
          proc.watchers.delete(check);
          if (answer?.startsWith('ok')) resolve(answer.slice(3));
          else reject(new Error(`impair ${line}: ${answer ?? `ended:\n${proc.tail()}`}`));
        };
        proc.watchers.add(check);
        check();
      });
    },
    async stats() {
      return JSON.parse(await this.command('stats'));
    },
  };
  return {
    agent: { ns: agent, ip: '10.99.44.1' },
    viewer: { ns: viewer, ip: '10.99.44.2' },
    mid: { ns: mid },
    impair,
  };
}

// The agent's display: an Xvfb with three solid rectangles and a ticking clock, plus an xev on
// the root window that records the key events reaching it. The server stays in the host's
// namespace, where display numbers are shared out with every other X server here; the clients
// run in the agent's namespace and reach it through its socket file.
//
// A wider `screen` may be split into `monitors` (xrandr's own monitor arguments: name, geometry
// and outputs, a star before the primary one's name) and carry more solid rectangles (`paint`,
// shaped as COLOURS).
export async function startDesktop(lab, ns, { screen = SCREEN, monitors = [], paint = [] } = {}) {
  const xvfb = lab.spawn('xvfb', [
    'Xvfb',
    '-displayfd',
    '1',
    '-screen',
    '0',
    `${screen.w}x${screen.h}x24`,
    '-nolisten',
    'tcp',
    '-br',
    // The monitors set below last only while the server does not reset, as it would when its
    // last client (xrandr itself) leaves.
    '-noreset',
  ]);
  const display = `:${await xvfb.waitFor(/^\d+$/, 20000)}`;
  const env = { DISPLAY: display };
  for (const monitor of monitors) {
    execFileSync('xrandr', ['--setmonitor', ...monitor], {
      env: { ...process.env, ...env },
      timeout: 10000,
    });
  }
  for (const c of [...COLOURS, ...paint]) {
    const colour = `#${c.rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
    lab.spawn(
      `xlogo-${c.name}`,
      [
        'xlogo',
        '-bw',
        '0',
        '-fg',
        colour,
        '-bg',
        colour,
        '-geometry',
        `${c.w}x${c.h}+${c.x}+${c.y}`,
      ],
      { ns, env },
    );
  }
  lab.spawn('xclock', ['xclock', '-update', '1', '-geometry', '120x120+480+320'], { ns, env });
  const keys = lab.spawn('xev', ['xev', '-root', '-event', 'keyboard'], {
    ns,
    env,
  });
  const x = (args, input) =>
    execFileSync(args[0], args.slice(1), {
      env: { ...process.env, ...env },
      input,
      timeout: 10000,
    }).toString();
  const windows = () => {
    try {
      return (
        x(['xwininfo', '-root', '-children']).match(/^\s+0x[0-9a-f]+ "(xlogo|xclock)"/gm) ?? []
      );
    } catch {
      return [];
    }
  };
  await until(() => windows().length === 4 + paint.length, 'the windows on the agent display');
  return {
    display,
    env,
    pointer() {
      const [, px, py] = x(['xdotool', 'getmouselocation']).match(/x:(\d+) y:(\d+)/);
      return [Number(px), Number(py)];
    },
    movePointer(px, py) {
      x(['xdotool', 'mousemove', String(px), String(py)]);
    },
    // The visible windows whose title matches `pattern`, each with its size ("WxH"); a window
    // that goes away while it is looked at is left out.
    windowsNamed(pattern) {
      let ids;
      try {
        ids = x(['xdotool', 'search', '--onlyvisible', '--name', pattern]).split(/\s+/);
      } catch {
        return []; // xdotool fails when nothing matches
      }
      return ids.filter(Boolean).flatMap((id) => {
        try {
          const [, size] = x(['xdotool', 'getwindowgeometry', id]).match(/Geometry: (\d+x\d+)/);
          return [{ id, size }];
        } catch {
          return [];
        }
      });
    },
    // Clicks at (wx, wy) inside window `id`; the pointer stays there.
    click(id, wx, wy) {
      x(['xdotool', 'mousemove', '--window', id, String(wx), String(wy), 'click', '1']);
    },
    // Presses `keys` (xdotool's names, such as alt+y) in window `id`.
    press(id, keys) {
      x(['xdotool', 'windowfocus', '--sync', id]);
      x(['xdotool', 'key', '--clearmodifiers', keys]);
    },
    // The clipboard's text, or null while nobody owns it (xclip fails then).
    clipboard() {
      try {
        return x(['xclip', '-o', '-selection', 'clipboard']);
      } catch {
        return null;
      }
    },
    // xclip keeps serving the selection in the foreground until another owner takes it.
    setClipboard(text) {
      const owner = lab.spawn('xclip', ['xclip', '-i', '-quiet', '-selection', 'clipboard'], {
        ns,
        env,
      });
      owner.child.stdin.end(text);
      return owner;
    },
    // Whether xev saw `keysym` pressed with the modifier `state` held.
    pressed(keysym, state) {
      const text = keys.lines.join('\n');
      const re = new RegExp(
        `KeyPress event.*\\n.*\\n\\s*state ${state}, keycode \\d+ \\(keysym ${keysym},`,
      );
      return re.test(text);
    },
    // The presses and releases of `keysym` that xev saw, in order ('KeyPress', 'KeyRelease').
    keyEvents(keysym) {
      const text = keys.lines.join('\n');
      const re = /(KeyPress|KeyRelease) event.*\n.*\n\s*state \S+, keycode \d+ \(keysym (\w+),/g;
      return [...text.matchAll(re)].filter((m) => m[2] === keysym).map((m) => m[1]);
    },
    // Whether xev still runs. Its connection keeps the display from losing its last client,
    // at which the server would reset and let go of every key by itself.
    watchingKeys: () => !keys.done,
  };
}

// The development switch in `ns`, listening on every address of that namespace, with one
// prepared room; `args` are more of the switch's options.
export async function startSwitch(lab, ns, iceServers = [], args = []) {
  const sw = lab.spawn(
    'switch',
    [
      process.execPath,
      SWITCH,
      '--host',
      '0.0.0.0',
      '--port',
      '0',
      '--quiet',
      '--session',
      'e2e=house/desk',
      '--ice-servers',
      JSON.stringify(iceServers),
      ...args,
    ],
    { ns },
  );
  const listening = JSON.parse(await sw.waitFor(/"event":"listening"/, 20000));
  const session = JSON.parse(await sw.waitFor(/"event":"session"/, 20000));
  return {
    proc: sw,
    port: Number(new URL(listening.url).port),
    path: '/v1/rooms/house/desk/ws',
    agentPass: session.agent_pass,
    viewerPass: session.viewer_pass,
    viewerPage(host, extra = '') {
      const room = `ws://${host}:${this.port}${this.path}`;
      return (
        `http://${host}:${this.port}/viewer.html#mode=room&url=${encodeURIComponent(room)}` +
        `&grant=${encodeURIComponent(this.viewerPass)}${extra}`
      );
    },
  };
}

// A loopback port in the agent's namespace that leads to the switch elsewhere.
export async function forwardToSwitch(lab, ns, host, port) {
  const fwd = lab.spawn('forward', [process.execPath, FORWARD, host, String(port)], { ns });
  return Number(await fwd.waitFor(/^\d+$/, 20000));
}

// Run from namespace `ns`: whether coturn at `host` accepts TCP on 3478 and 5349 and answers a
// STUN Binding request on UDP 3478.
const TURN_PROBE = `
const net = require('node:net'), dgram = require('node:dgram');
const host = process.argv[1];
const tcp = (port) => new Promise((ok, no) => {
  const s = net.connect(port, host, () => { s.destroy(); ok(); }).on('error', no);
});
const udp = () => new Promise((ok, no) => {
  const s = dgram.createSocket('udp4');
  const request = Buffer.alloc(20);
  request.writeUInt16BE(1, 0);
  request.writeUInt32BE(0x2112a442, 4);
  s.on('message', () => { s.close(); ok(); });
  s.send(request, 3478, host);
  setTimeout(() => { s.close(); no(new Error('no answer')); }, 500);
});
Promise.all([tcp(3478), tcp(5349), udp()]).then(() => process.exit(0), () => process.exit(1));
`;
function turnAnswers(ns, host) {
  const probe = spawnSync('ip', ['netns', 'exec', ns, process.execPath, '-e', TURN_PROBE, host]);
  return probe.status === 0;
}

// coturn in `ns` with long-term credentials, listening for UDP and TCP on 3478 and TLS on
// 5349 at `listen`, relaying from `relay`; ready once it answers from namespace `from`. The
// certificate names `listen`.
export const TURN_USER = 'e2e';
export const TURN_PASS = 'relay-secret';
export async function startCoturn(lab, ns, { listen, relay, from }) {
  const dir = lab.tempDir();
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:P-256',
      '-nodes',
      '-days',
      '1',
      '-subj',
      `/CN=${listen}`,
      '-addext',
      `subjectAltName=IP:${listen}`,
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { stdio: 'pipe' },
  );
  const turn = lab.spawn(
    'coturn',
    [
      'turnserver',
      '-n',
      '--no-cli',
      `--listening-ip=${listen}`,
      `--relay-ip=${relay}`,
      '--listening-port=3478',
      '--tls-listening-port=5349',
      '--no-dtls',
      '--no-rfc5780',
      `--cert=${cert}`,
      `--pkey=${key}`,
      '--lt-cred-mech',
      `--user=${TURN_USER}:${TURN_PASS}`,
      '--realm=e2e.test',
      `--userdb=${join(dir, 'turndb')}`,
      `--pidfile=${join(dir, 'turnserver.pid')}`,
      '--log-file=stdout',
      '--simple-log',
      ...(process.env.E2E_COTURN_VERBOSE ? ['--verbose'] : []),
    ],
    { ns },
  );
  await until(() => turnAnswers(from, listen), 'coturn to answer', 20000);
  const der = new X509Certificate(readFileSync(cert)).raw;
  return {
    proc: turn,
    cert,
    pin: createHash('sha256').update(der).digest('hex'),
    server: (urls) => ({ urls, username: TURN_USER, credential: TURN_PASS }),
  };
}

// The agent's arguments for joining the room behind `port` on 127.0.0.1.
export function roomArgs({ sw, port, stun, args = [] }) {
  return [
    '--room',
    `ws://127.0.0.1:${port}${sw.path}`,
    '--pass',
    sw.agentPass,
    '--consent',
    'none',
    '--stun',
    stun,
    ...args,
  ];
}

// The agent's arguments for customer-help mode: it mints a help code at the switch behind
// `port` on 127.0.0.1 and waits there for the House.
export function helpArgs({ port, stun }) {
  return ['--help', '--switch', `http://127.0.0.1:${port}`, '--stun', stun];
}

// The agent in `ns` on the given display, joined to the room behind `port` on 127.0.0.1.
export function startAgent(lab, { ns, desktop, sw, port, stun, args = [], env = {} }) {
  return lab.spawn('agent', [AGENT_BIN, ...roomArgs({ sw, port, stun, args })], {
    ns,
    env: { ...desktop.env, ...env },
  });
}

// The switch in the agent's namespace (the agent reaches it on loopback, where ws:// is allowed,
// the browser over the link) and the agent joined to its room. Nothing answers STUN on the
// viewer's side; the address only gives the agent its host address.
export async function startRoomAgent(lab, hosts, desktop) {
  const sw = await startSwitch(lab, hosts.agent.ns);
  const agent = startAgent(lab, {
    ns: hosts.agent.ns,
    desktop,
    sw,
    port: sw.port,
    stun: `${hosts.viewer.ip}:3478`,
  });
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);
  return { sw, agent };
}

// A room on one link, as most sessions here start: the agent's desktop, the switch and the
// agent in the agent's namespace.
export async function startDirectRoom(lab) {
  const hosts = directTopology(lab);
  const desktop = await startDesktop(lab, hosts.agent.ns);
  const { sw, agent } = await startRoomAgent(lab, hosts, desktop);
  return { hosts, desktop, sw, agent };
}

// The agent in customer-help mode in `ns`.
export function startHelpAgent(lab, { ns, desktop, port, stun, env = {} }) {
  return lab.spawn('agent', [AGENT_BIN, ...helpArgs({ port, stun })], {
    ns,
    env: { ...desktop.env, ...env },
  });
}

// Wine for the Windows build: its prefix, no Mono or Gecko offers in a fresh prefix, quiet.
function wineEnv(desktop, prefix) {
  return {
    ...desktop.env,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
  };
}

// Starts the wineserver of `prefix` inside `ns` and brings the prefix up to date there, before
// any test timer runs (making a fresh prefix takes up to half a minute here). Wine makes its
// sockets in the wineserver, so the namespace the server starts in is the one every Windows
// socket lives in: the server of a run that was killed outright is ended first, and ours is
// ended with the lab. Without `prefix` (WINEPREFIX unset) the lab makes a fresh one.
export async function startWine(lab, { ns, desktop, prefix = process.env.WINEPREFIX }) {
  const env = wineEnv(desktop, prefix ?? join(lab.tempDir(), 'prefix'));
  // The server leaves a daemon behind that would hold on to any output pipe.
  const server = (args) =>
    spawnSync('ip', ['netns', 'exec', ns, 'wineserver', ...args], {
      env: { ...process.env, ...env },
      stdio: 'ignore',
      timeout: 20000,
    });
  mkdirSync(env.WINEPREFIX, { recursive: true });
  spawnSync('wineserver', ['-k'], { env: { ...process.env, ...env }, timeout: 20000 });
  lab.closers.push(() => server(['-k']));
  // Persistent, so that the server outlives the gaps between our Wine processes; the call
  // returns once the server listens.
  const started = server(['-p']);
  if (started.status !== 0) throw new Error(`wineserver -p failed (status ${started.status})`);
  const inside = (spawnSync('ip', ['netns', 'pids', ns], { encoding: 'utf8' }).stdout ?? '')
    .split(/\s+/)
    .filter(Boolean)
    .map((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8');
      } catch {
        return ''; // gone meanwhile
      }
    });
  if (!inside.some((name) => name.startsWith('wineserver'))) {
    throw new Error(`no wineserver in ${ns}: the prefix's server runs elsewhere`);
  }
  // Wine's own services outlive wineboot and hold on to its output: its exit is what counts.
  const boot = spawn('ip', ['netns', 'exec', ns, 'wineboot'], {
    env: { ...process.env, ...env },
    stdio: 'ignore',
  });
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => boot.kill('SIGKILL'), 120000);
    boot.on('exit', (status) => {
      clearTimeout(timer);
      resolve(status);
    });
  });
  if (code !== 0) throw new Error(`wineboot did not end well within 120 s (status ${code})`);
  return { ns, env };
}

// The Windows build under the Wine of `startWine`, with the agent's arguments `args`.
export function startWineAgent(lab, { wine, args, env = {} }) {
  return lab.spawn('agent', ['wine', WINDOWS_AGENT, ...args], {
    ns: wine.ns,
    env: { ...wine.env, ...env },
  });
}

// The viewer page in Chromium, with helpers over its `devViewer` state and controls.
export async function openViewer(browser, url) {
  const page = await browser.newPage(url);
  const viewer = {
    page,
    eval: (expression) => page.eval(expression),
    until: (expression, limitMs = 30000) => page.until(expression, limitMs),
    state: () => page.eval('devViewer.state'),
    pictures: () => page.eval('devViewer.pictures'),
    log: () => page.eval('devViewer.log'),
    click: (id) => page.click(`#${id}`),
    setText: (id, text) =>
      page.eval(`document.getElementById(${JSON.stringify(id)}).value = ${JSON.stringify(text)}`),
    // The canvas pixels at the centres of the painted rectangles.
    samples: () =>
      page.eval(`(() => {
        const c = document.getElementById('screen');
        const g = c.getContext('2d');
        return ${JSON.stringify(COLOURS)}.map((r) =>
          Array.from(g.getImageData(r.x + r.w / 2, r.y + r.h / 2, 1, 1).data.slice(0, 3)));
      })()`),
    // Moves the page's pointer over the canvas to a point given as fractions of its size.
    async pointTo(fx, fy) {
      const box = await page.eval(`(() => {
        const r = document.getElementById('screen').getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      })()`);
      await page.mouse('mouseMoved', box.x + fx * box.w, box.y + fy * box.h);
    },
  };
  return viewer;
}

// Sends a pointer move to a point given as fractions of the screen straight onto the data
// channel, with a ping behind it, and resolves once that ping's pong is back: the agent handles
// the channel in order, so the move has been dealt with by then. The ping's instant is far in
// the past, which tells its round trip from those of the page's own pings.
export async function moveAndPing(viewer, fx, fy) {
  await viewer.eval(`(() => {
    devViewer.rttMs = null;
    const send = (m) => devViewer.transport.sendJson(m);
    send({ type: 'input', events: [{ t: 'move', x: ${fx}, y: ${fy} }] });
    send({ type: 'ping', at: -1e9 });
  })()`);
  await viewer.until('devViewer.rttMs >= 1e9');
}

// Whether every painted rectangle (or those named in `only`) shows its colour on the canvas,
// within JPEG's error.
export function coloursMatch(samples, tolerance = 24, only = null) {
  return COLOURS.every(
    (c, i) =>
      (only && !only.includes(c.name)) ||
      c.rgb.every((v, k) => Math.abs(v - samples[i][k]) <= tolerance),
  );
}

// Waits for the viewer to draw the painted colours, or those of the rectangles named in `only`
// where a window of the agent's own may cover the others; a failure shows what it drew instead.
export async function expectColours(viewer, limitMs = 30000, only = null) {
  try {
    await until(
      async () => coloursMatch(await viewer.samples(), 24, only),
      'the painted colours',
      limitMs,
    );
  } catch (error) {
    const painted = COLOURS.map((c) => c.rgb);
    error.message += `: canvas shows ${JSON.stringify(await viewer.samples())}`;
    error.message += `, painted ${JSON.stringify(painted)}`;
    throw error;
  }
}

// Resolves once `count` more pictures than now have been drawn.
export async function morePictures(viewer, count, limitMs = 20000) {
  const start = await viewer.pictures();
  await viewer.until(`devViewer.pictures >= ${start + count}`, limitMs);
}

// The picture count once no picture has come for `quietMs`.
export async function settledPictures(viewer, quietMs = 1000, limitMs = 20000) {
  let count = await viewer.pictures();
  let since = Date.now();
  const end = Date.now() + limitMs;
  while (Date.now() - since < quietMs) {
    if (Date.now() > end) throw new Error('pictures kept coming');
    await delay(50);
    const now = await viewer.pictures();
    if (now !== count) [count, since] = [now, Date.now()];
  }
  return count;
}

// The last line the process wrote.
export function lastLine(result) {
  return result.lines[result.lines.length - 1];
}

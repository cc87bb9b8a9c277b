// The Windows build under Wine: console modes, the self-test and a message box clicked
// on an Xvfb of the test's own.
//
// WINDOWS_AGENT: the MinGW remote-agent.exe; AGENT_BIN: the Linux build, whose usage
// text the Windows one must match; INDICATOR_PROBE: the MinGW indicator-probe.exe (the
// session indicator alone, telling what the session hears from it); WINEPREFIX: a prefix the
// test may create and use.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from '../xvfb.mjs';
import { startSwitch, connect } from '../../../tools/devswitch/test/helpers.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const exe = process.env.WINDOWS_AGENT;
const skip = !exe || !existsSync(exe) ? `no Windows build at ${exe}` : false;

// mscoree and mshtml off: a fresh prefix would otherwise offer to install Mono and Gecko.
const wineEnv = {
  ...process.env,
  WINEDEBUG: '-all',
  WINEDLLOVERRIDES: 'mscoree,mshtml=',
  WINEPREFIX: process.env.WINEPREFIX,
};
delete wineEnv.DISPLAY;

after(() => {
  if (!skip) spawnSync('wineserver', ['-k'], { env: wineEnv });
});

function wine(args, extraEnv = {}) {
  const result = spawnSync('wine', [exe, ...args], {
    env: { ...wineEnv, ...extraEnv },
    encoding: 'buffer',
    timeout: 120_000,
  });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr.toString() };
}

// Resolves with the exit code, stdout and stderr of a process started with spawn.
function finished(child) {
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve) => child.on('close', (status) => resolve({ status, stdout, stderr })));
}

// Clicks a point of a message box until the box has gone: Wine maps and names the box a
// moment before its buttons take clicks.
async function clickBox(env, box, x, y) {
  for (let i = 0; i < 50; i++) {
    spawnSync('xdotool', ['mousemove', '--window', box, String(x), String(y), 'click', '1'], { env });
    await new Promise((r) => setTimeout(r, 200));
    const left = spawnSync('xdotool', ['getwindowname', box], { env });
    if (left.status !== 0) return;
    const mapped = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^VeskOS remote session$'], { env, encoding: 'utf8' });
    if (!mapped.stdout.includes(box)) return;
  }
  throw new Error('the message box did not take the click');
}

// Presses Enter in a box until it has gone: its default button answers. Wine lays out a box
// with a long text after mapping it, so a point taken from its first geometry can miss.
async function pressEnter(env, box) {
  for (let i = 0; i < 50; i++) {
    spawnSync('xdotool', ['windowfocus', '--sync', box], { env });
    spawnSync('xdotool', ['key', 'Return'], { env });
    await new Promise((r) => setTimeout(r, 200));
    if (spawnSync('xdotool', ['getwindowname', box], { env }).status !== 0) return;
  }
  throw new Error('the message box did not take Enter');
}

function boxGeometry(env, box) {
  const text = execFileSync('xdotool', ['getwindowgeometry', '--shell', box], { env, encoding: 'utf8' });
  return Object.fromEntries(
    text
      .trim()
      .split('\n')
      .map((line) => line.split('='))
      .map(([k, v]) => [k, Number(v)]),
  );
}

test('usage text is the same bytes as the Linux build prints', { skip, timeout: 120_000 }, () => {
  const windows = wine(['--usage']);
  assert.equal(windows.status, 0, windows.stderr);
  const linux = execFileSync(process.env.AGENT_BIN, ['--usage']);
  assert.equal(windows.stdout.length, 869);
  assert.deepEqual(windows.stdout, linux);
});

test('check mode prints the canonical vectors byte for byte', { skip, timeout: 120_000 }, () => {
  const result = wine(['--check']);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(result.stdout, readFileSync(join(here, 'check_expected.txt')));
  assert.equal(result.stderr, '');
});

test('self-test passes its vectors and captures the Wine desktop through GDI', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  try {
    const result = wine(['--selftest', '--frames', '3'], { DISPLAY: x.display });
    const out = result.stdout.toString();
    assert.match(
      out,
      /^ok frame-header\nframe-header 44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00\n/,
    );
    assert.match(out, /\nok input-batch\ninput-batch 5 events\n/);
    assert.match(out, /\nok chunk-json\nchunk-json 56 52 43 31 00 07 00 00 00 00 00 01 00\n/);
    assert.match(out, /\nok chunk-picture\nchunk-picture 56 52 43 31 01 08 00 00 00 00 00 02 00\n/);
    assert.match(out, /\ncapture frames=3 /);
    assert.match(out, /\nselftest: 5 checks ok\n$/);
    assert.equal(result.status, 0, result.stderr);
  } finally {
    x.stop();
  }
});

// Wine offers no Windows Graphics Capture (its ApiInformation answers "not implemented"), so
// continuous capture must fall back to GDI polling, say so once, and name the source it runs.
test('self-test under Wine falls back to GDI polling and names the source', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  try {
    const result = wine(['--selftest', '--frames', '5'], { DISPLAY: x.display });
    const out = result.stdout.toString();
    assert.equal(result.status, 0, result.stderr);
    assert.match(out, /\ncapture frames=5 /);
    assert.match(out, /\nselftest: 5 checks ok\n$/);
    const lines = result.stderr.split('\n');
    const fallback = lines.filter((l) => l.includes('Windows Graphics Capture unavailable'));
    assert.equal(fallback.length, 1, result.stderr);
    assert.match(
      fallback[0],
      /^remote-agent: Windows Graphics Capture unavailable, capturing by GDI polling: start capture: \S.*$/,
    );
    // The self-test asks for a frame every interval, so polling keeps the full rate.
    const named = lines.filter((l) => l.startsWith('remote-agent: live capture: '));
    assert.deepEqual(named, ['remote-agent: live capture: GDI polling, a grab every interval']);
    assert.ok(lines.indexOf(fallback[0]) < lines.indexOf(named[0]), result.stderr);
  } finally {
    x.stop();
  }
});

test('declining the consent box ends the serve session before connecting', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const agent = spawn('wine', [exe, '--serve', '--url', 'ws://127.0.0.1:1/x', '--grant', 'g'], {
      env,
    });
    const done = finished(agent);
    const box = await windowNamed(env, '^VeskOS remote session$');
    const geometry = boxGeometry(env, box);
    // Wine lays out Yes and No side by side, centred along the bottom of the box; No is the
    // right-hand one.
    await clickBox(env, box, Math.round(geometry.WIDTH / 2 + 36), geometry.HEIGHT - 22);
    const result = await done;
    assert.equal(result.status, 0, result.stderr);
    assert.equal(
      result.stderr,
      'remote-agent: the local person declined the session; nothing was shared\n',
    );
  } finally {
    x.stop();
  }
});

async function nextOfType(viewer, type) {
  for (;;) {
    const m = await viewer.next();
    if (m.type === type) return m;
  }
}

test('serve session through the relay: hello, GDI pictures, input, stop', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  const sw = await startSwitch(['--serve-grant', 'g1']);
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const args = ['--serve', '--url', `${sw.ws}/serve/agent`, '--grant', 'g1', '--consent', 'none'];
    const agent = spawn('wine', [exe, ...args], { env });
    const done = finished(agent);
    const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
    const hello = await nextOfType(viewer, 'hello');
    assert.equal(hello.agent.os, 'windows');
    assert.deepEqual(hello.screen, { w: 1024, h: 768, scale: 1.0, dpi: 96, monitor: 0 });
    viewer.send({ type: 'welcome', version: 1, session: 'wine', fps: 30, quality: 50 });

    let picture;
    do picture = await viewer.next();
    while (!picture.binary);
    const frame = Buffer.from(picture.binary);
    assert.equal(frame.subarray(0, 4).toString(), 'DIVM');
    assert.deepEqual([...frame.subarray(16, 19)], [0xff, 0xd8, 0xff]);
    viewer.send({ type: 'ack', seq: frame.readUInt32LE(12) });

    // The batch is applied before the pong. Where the pointer ends up is not checked: Wine 8
    // drops injected moves while a low-level mouse hook (the local-input watch) runs in the
    // same process, which Windows does not.
    viewer.send({ type: 'input', events: [{ t: 'move', x: 0.25, y: 0.5 }] });
    viewer.send({ type: 'ping', at: 1.5 });
    assert.deepEqual(await nextOfType(viewer, 'pong'), { at: 1.5, type: 'pong' });

    viewer.send({ type: 'stop' });
    await nextOfType(viewer, 'stop');
    const result = await done;
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stderr, /remote-agent: stop from viewer\n$/);
    // Wine offers no Graphics Capture; a live session polls, slowing down on a still screen.
    const named = result.stderr.split('\n').filter((l) => l.startsWith('remote-agent: live capture: '));
    assert.deepEqual(named, [
      'remote-agent: live capture: GDI polling at an adaptive rate (the full rate while the ' +
        'screen changes, down to a grab every 500 ms while it is still)',
    ]);
  } finally {
    sw.sw.close();
    x.stop();
  }
});

// The first visible window of a title, polled for: Wine names its windows a moment after
// mapping them, a click on a window not yet mapped is lost, and on a machine busy with other
// tests it can take half a minute to start a program at all.
async function windowNamed(env, pattern) {
  const end = Date.now() + 60_000;
  while (Date.now() < end) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], {
      env,
      encoding: 'utf8',
    });
    const id = found.stdout.trim().split('\n')[0];
    if (id) return id;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window named ${pattern}`);
}

test('Yes in the consent box, then Stop in the session indicator', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  const sw = await startSwitch(['--serve-grant', 'g1']);
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const args = ['--serve', '--url', `${sw.ws}/serve/agent`, '--grant', 'g1'];
    const agent = spawn('wine', [exe, ...args], { env });
    const done = finished(agent);
    const box = await windowNamed(env, '^VeskOS remote session$');
    const geometry = boxGeometry(env, box);
    // Yes is the left-hand button of the two.
    await clickBox(env, box, Math.round(geometry.WIDTH / 2 - 32), geometry.HEIGHT - 22);

    const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
    await nextOfType(viewer, 'hello');
    viewer.send({ type: 'welcome', version: 1, session: 'wine' });
    const indicator = await windowNamed(env, '^VeskOS remote session - 127\\.0\\.0\\.1$');
    // Wine's X window is the client area; Stop sits at (14, 86), 104 by 32.
    spawnSync('xdotool', ['mousemove', '--window', indicator, '66', '102', 'click', '1'], { env });
    assert.deepEqual(await nextOfType(viewer, 'stop'), { type: 'stop' });
    const result = await done;
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stderr, /remote-agent: stop from the local person\n$/);
  } finally {
    sw.sw.close();
    x.stop();
  }
});

// Wine hands a SIGINT to the console handlers as Ctrl+C (CTRL_C_EVENT), as a console does.
test('Ctrl+C ends a serve session as the local person\'s Stop does', { skip, timeout: 120_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  const sw = await startSwitch(['--serve-grant', 'g1']);
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const args = ['--serve', '--url', `${sw.ws}/serve/agent`, '--grant', 'g1', '--consent', 'none'];
    const agent = spawn('wine', [exe, ...args], { env });
    const done = finished(agent);
    const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
    await nextOfType(viewer, 'hello');
    viewer.send({ type: 'welcome', version: 1, session: 'wine' });
    viewer.send({ type: 'ping', at: 1 });
    await nextOfType(viewer, 'pong');
    // Wine now and then passes no console event on for a SIGINT that reaches it (the agent logs
    // nothing and goes on), so the interrupt is repeated until the session answers it.
    agent.kill('SIGINT');
    const again = setInterval(() => agent.kill('SIGINT'), 3000);
    const stop = await nextOfType(viewer, 'stop').finally(() => clearInterval(again));
    assert.deepEqual(stop, { type: 'stop' });
    assert.deepEqual(await viewer.closed, { code: 1000, reason: 'stop' });
    const result = await done;
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stderr, /remote-agent: stop from the local person\n$/);
  } finally {
    sw.sw.close();
    x.stop();
  }
});

// Double-clicked, the program gets a console of its own, which closes as it exits: a failure
// before any window of its own would flash past. `start` gives it a new console as Explorer
// does; `start cmd /c` runs it in cmd's console, as a customer typing the command would.
test('help mode that cannot reach the switch shows the error box only in a console of its own', { skip, timeout: 240_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const args = ['--help', '--switch', 'http://127.0.0.1:1'];
    const alone = spawn('wine', ['start', '/wait', '/unix', exe, ...args], { env });
    const done = finished(alone);
    await pressEnter(env, await windowNamed(env, '^VeskOS Remote Help$'));
    assert.equal((await done).status, 2);

    const windowsPath = `Z:${exe.replaceAll('/', '\\')}`;
    const shared = spawn('wine', ['start', '/wait', 'cmd', '/c', windowsPath, ...args], { env });
    assert.equal((await finished(shared)).status, 2);
    const boxes = spawnSync('xdotool', ['search', '--name', '^VeskOS Remote Help$'], { env, encoding: 'utf8' });
    assert.equal(boxes.stdout.trim(), '');
  } finally {
    x.stop();
  }
});

const probe = process.env.INDICATOR_PROBE;
const skipProbe = skip || (!probe || !existsSync(probe) ? `no indicator probe at ${probe}` : false);

// The probe's standard output, line by line as it comes.
function lines(child) {
  const seen = [];
  let waiting = null;
  let rest = '';
  child.stdout.on('data', (d) => {
    rest += d;
    for (let i; (i = rest.indexOf('\n')) >= 0; rest = rest.slice(i + 1)) {
      seen.push(rest.slice(0, i).replace(/\r$/, ''));
      waiting?.();
    }
  });
  return async function next() {
    const end = Date.now() + 60_000;
    while (!seen.length) {
      if (Date.now() > end) throw new Error('the probe said nothing more');
      await new Promise((r) => {
        waiting = r;
        setTimeout(r, 1000);
      });
    }
    return seen.shift();
  };
}

test('Pause control in the Win32 indicator tells the session, and Allow control again', { skip: skipProbe, timeout: 180_000 }, async () => {
  const x = await startXvfb('1024x768x24');
  try {
    const env = { ...wineEnv, DISPLAY: x.display };
    const child = spawn('wine', [probe], { env });
    const done = finished(child);
    const next = lines(child);
    assert.equal(await next(), 'open');
    const indicator = await windowNamed(env, '^VeskOS remote session - Wine probe$');
    // Wine's X window is the client area; Pause control sits at (128, 86), 132 by 32, beside
    // Stop at (14, 86), 104 by 32. The window keeps its size.
    const before = boxGeometry(env, indicator);
    const click = (x, y) =>
      spawnSync('xdotool', ['mousemove', '--window', indicator, String(x), String(y), 'click', '1'], { env });
    click(194, 102);
    assert.equal(await next(), 'control false Allow control');
    click(194, 102);
    assert.equal(await next(), 'control true Pause control');
    assert.deepEqual(boxGeometry(env, indicator), before);
    click(66, 102);
    assert.equal(await next(), 'stop');
    const result = await done;
    assert.equal(result.status, 0, result.stderr);
  } finally {
    x.stop();
  }
});

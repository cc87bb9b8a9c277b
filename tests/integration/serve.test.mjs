// Serve sessions of the real binary through the development switch's relay, on an Xvfb
// the test starts, with this test as the viewer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSwitch, connect } from '../../tools/devswitch/test/helpers.mjs';
import { startXvfb, stayConnected, xtestKeysDown } from './xvfb.mjs';

const bin = process.env.AGENT_BIN;
let xvfb;
let sw;
let dir;

before(async () => {
  xvfb = await startXvfb();
  sw = await startSwitch(['--serve-grant', 'g1']);
  dir = mkdtempSync(join(tmpdir(), 'agent-serve-'));
});
after(() => {
  sw.sw.close();
  xvfb.stop();
  rmSync(dir, { recursive: true, force: true });
});

function startAgent(extra = []) {
  const child = spawn(
    bin,
    ['--serve', '--url', `${sw.ws}/serve/agent`, '--grant', 'g1', '--consent', 'none', ...extra],
    { env: { ...process.env, DISPLAY: xvfb.display, HOSTNAME: 'serve-test' } },
  );
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('close', (code) => resolve({ code, stderr })));
  return { child, exited };
}

async function nextOfType(viewer, type) {
  for (;;) {
    const m = await viewer.next();
    if (m.type === type) return m;
  }
}

function pointer() {
  const out = execFileSync('xdotool', ['getmouselocation'], {
    env: { ...process.env, DISPLAY: xvfb.display },
  }).toString();
  const [, x, y] = out.match(/x:(\d+) y:(\d+)/);
  return [Number(x), Number(y)];
}

test('live session: hello, pictures, input, ping and stop', async () => {
  const agent = startAgent();
  const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
  const hello = await viewer.next();
  assert.equal(hello.type, 'hello');
  assert.equal(hello.agent.name, 'serve-test');
  assert.equal(hello.agent.os, 'linux');
  assert.deepEqual(hello.screen, { w: 1280, h: 720, scale: 1.0, dpi: 96, monitor: 0 });
  viewer.send({ type: 'welcome', version: 1, session: 'it', fps: 200, quality: 0 });

  assert.deepEqual(await viewer.next(), {
    screen: { dpi: 96, h: 720, monitor: 0, scale: 1, w: 1280 },
    type: 'geometry',
  });
  const picture = await viewer.next();
  const frame = Buffer.from(picture.binary);
  assert.equal(frame.subarray(0, 4).toString(), 'DIVM');
  assert.equal(frame.readUInt32LE(12), 1);
  assert.deepEqual([...frame.subarray(16, 19)], [0xff, 0xd8, 0xff]);
  viewer.send({ type: 'ack', seq: 1 });

  viewer.send({ type: 'input', events: [{ t: 'move', x: 0.25, y: 0.5 }, { t: 'key', k: 'shift', d: 1 }] });
  viewer.send({ type: 'ping', at: 7.25 });
  assert.deepEqual(await nextOfType(viewer, 'pong'), { at: 7.25, type: 'pong' });
  assert.deepEqual(pointer(), [320, 360]);

  viewer.send({ type: 'stop' });
  assert.deepEqual(await nextOfType(viewer, 'stop'), { type: 'stop' });
  const closed = await viewer.closed;
  assert.deepEqual(closed, { code: 1000, reason: 'stop' });
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.match(stderr, /remote-agent: session it \u2014 1280x720, hello fps 15, viewer quality 0\n/);
  assert.match(stderr, /live capture on the primary monitor at up to 60 fps, JPEG quality 75\n/);
  assert.match(stderr, /remote-agent: stop from viewer\n$/);
});

test('Ctrl+C ends a live session as the local person\'s Stop does', async (t) => {
  t.after(await stayConnected(xvfb.display));
  const agent = startAgent();
  const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
  await nextOfType(viewer, 'hello');
  viewer.send({ type: 'welcome', version: 1, session: 'ctrl-c' });
  viewer.send({ type: 'input', events: [{ t: 'key', k: 'Shift_L', d: 1 }] });
  viewer.send({ type: 'ping', at: 1 });
  await nextOfType(viewer, 'pong');
  assert.equal(xtestKeysDown(xvfb.display).length, 1);

  agent.child.kill('SIGINT');
  assert.deepEqual(await nextOfType(viewer, 'stop'), { type: 'stop' });
  assert.deepEqual(await viewer.closed, { code: 1000, reason: 'stop' });
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.match(stderr, /\nremote-agent: stop from the local person\n$/);
  assert.deepEqual(xtestKeysDown(xvfb.display), []);
});

test('a fixed picture is sent once, without geometry or statistics', async () => {
  const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(300, 7)]);
  const file = join(dir, 'fixed.jpg');
  writeFileSync(file, jpeg);
  const agent = startAgent(['--jpeg', file]);
  const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
  await nextOfType(viewer, 'hello');
  viewer.send({ type: 'welcome', version: 1 });
  const picture = await viewer.next();
  assert.equal(picture.binary.length, 16 + jpeg.length);
  assert.equal(Buffer.from(picture.binary).readUInt32LE(12), 1);
  viewer.send({ type: 'ping' });
  assert.deepEqual(await viewer.next(), { at: null, type: 'pong' });
  await viewer.close(1000, 'bye');
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.match(stderr, /picture seq=1 .*0x4d564944/);
  assert.match(stderr, /remote-agent: viewer closed\n$/);
});

test('handshake failures end the session with exit code 2', async () => {
  const cases = [
    [{ type: 'error', message: 'busy' }, 'viewer refused the session: {"type":"error","message":"busy"}'],
    [{ type: 'welcome', fps: 5 }, 'welcome: missing field `version`'],
  ];
  for (const [reply, message] of cases) {
    const agent = startAgent();
    const viewer = await connect(`${sw.ws}/serve/viewer?grant=g1`);
    await nextOfType(viewer, 'hello');
    viewer.send(JSON.stringify(reply));
    const { code, stderr } = await agent.exited;
    assert.equal(code, 2);
    assert.ok(stderr.endsWith(`remote-agent: ${message}\n`), stderr);
    await viewer.closed;
  }
});

test('a relay that cannot be reached names the URL without the grant', async () => {
  const { exited } = (() => {
    const child = spawn(bin, ['--serve', '--url', 'ws://127.0.0.1:1/serve', '--grant', 'secret',
      '--headless']);
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    return { exited: new Promise((r) => child.on('close', (code) => r({ code, stderr }))) };
  })();
  const { code, stderr } = await exited;
  assert.equal(code, 2);
  assert.match(stderr, /remote-agent: connect ws:\/\/127\.0\.0\.1:1\/serve: Connection refused\n$/);
  assert.doesNotMatch(stderr, /secret/);
});

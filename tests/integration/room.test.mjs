// Room sessions of the real binary on an Xvfb the test starts: rooms on the development switch
// with this test as the viewer (and as a third member), the local person's consent box and
// Stop button driven with xdotool, and small rooms of the test's own that fail the way a
// switch can.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startSwitch, connect, postJson } from '../../tools/devswitch/test/helpers.mjs';
import { startXvfb, stayConnected, xtestKeysDown } from './xvfb.mjs';

// The WebSocket library comes with the development switch.
const { WebSocketServer } = createRequire(
  new URL('../../tools/devswitch/package.json', import.meta.url),
)('ws');

const bin = process.env.AGENT_BIN;
const ADMIN_KEY = 'room-test-admin';
// A jti that no member of any room has.
const NOBODY = 'j-000000000000';
let xvfb;
let sw;
let dir;
let jpeg;
let jpegFile;
let rooms = 0;

before(async () => {
  xvfb = await startXvfb();
  sw = await startSwitch(['--admin-key', ADMIN_KEY]);
  dir = mkdtempSync(join(tmpdir(), 'agent-room-'));
  jpeg = Buffer.alloc(20000);
  for (let i = 0; i < jpeg.length; i++) jpeg[i] = (i * 31 + 7) & 0xff;
  jpeg.set([0xff, 0xd8, 0xff, 0xe0]);
  jpegFile = join(dir, 'fixed.jpg');
  writeFileSync(jpegFile, jpeg);
});
after(async () => {
  await sw.sw.close();
  xvfb.stop();
  rmSync(dir, { recursive: true, force: true });
});

// A fresh room on the switch, with the passes for the agent and the viewer.
async function newRoom(data) {
  const room = `desk-${++rooms}`;
  const { status, body } = await postJson(
    `${sw.url}/v1/admin/sessions`,
    { house: 'acme', room, data },
    { authorization: `Bearer ${ADMIN_KEY}` },
  );
  assert.equal(status, 200);
  const join = (pass) => connect(`${body.room_url}?grant=${encodeURIComponent(pass)}`);
  return { ...body, name: room, joinAsViewer: () => join(body.viewer_pass) };
}

function startAgent(t, room, pass, extra = []) {
  const started = Date.now();
  const child = spawn(bin, ['--room', room, '--pass', pass, ...extra], {
    env: { ...process.env, DISPLAY: xvfb.display, HOSTNAME: 'room-test' },
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) =>
    child.on('close', (code, signal) =>
      resolve({ code, signal, stderr, seconds: (Date.now() - started) / 1000 }),
    ),
  );
  // A failed assertion must not leave the agent running.
  t.after(() => child.exitCode === null && child.signalCode === null && child.kill());
  return { child, exited };
}

// Reads a member's messages up to and including the first one that `match` accepts; gives
// them all, so that a test can also say what did not arrive on the way.
async function readUntil(member, match) {
  const seen = [];
  for (;;) {
    const m = await member.next();
    seen.push(m);
    if (match(m)) return seen;
  }
}
const last = (list) => list[list.length - 1];
const nextOfType = async (member, type) => last(await readUntil(member, (m) => m.type === type));
const nextData = (member) => nextOfType(member, 'data');

// A contract message carried in a data frame.
function contract(frame) {
  assert.equal(frame.encoding, 'text');
  return JSON.parse(frame.payload);
}
function sendContract(member, to, message) {
  member.send({ type: 'data', encoding: 'text', payload: JSON.stringify(message), to });
}
// Resolves once the switch has handled everything the member sent before: the switch answers
// a frame for a member who is not in the room with an error, in order with the rest.
async function switchCaughtUp(member) {
  member.send({ type: 'data', encoding: 'text', payload: '{}', to: NOBODY });
  const seen = await readUntil(member, (m) => m.type === 'error');
  assert.equal(last(seen).error, `no member ${NOBODY} in the room`);
  return seen;
}

// The viewer's messages up to the agent's bye: one stop data frame for the viewer alone, then
// the bye.
function assertStopThenBye(seen, viewerJti, agentJti) {
  const frames = seen.filter((m) => m.type === 'data');
  assert.deepEqual(frames.map((m) => [m.from_jti, m.to, contract(m)]), [
    [agentJti, viewerJti, { type: 'stop' }],
  ]);
  assert.equal(last(seen).from_jti, agentJti);
}

function xdotool(...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: xvfb.display } })
    .toString();
}

function pointer() {
  const [, x, y] = xdotool('getmouselocation').match(/x:(\d+) y:(\d+)/);
  return [Number(x), Number(y)];
}

function windowsNamed(pattern) {
  try {
    return xdotool('search', '--onlyvisible', '--name', pattern).split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

// Polls for exactly one visible window with this title; gives its id.
async function awaitWindow(pattern) {
  const end = Date.now() + 20000;
  for (;;) {
    const ids = windowsNamed(pattern);
    if (ids.length === 1) return ids[0];
    assert.ok(Date.now() < end, `no window ${pattern} (found ${ids.length})`);
    await delay(50);
  }
}

function pressKeys(id, keys) {
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--clearmodifiers', keys);
}

const CONSENT_TITLE = '^VeskOS remote session$';
const lines = (stderr) => stderr.split('\n').filter(Boolean);

test('a relay room carries the contract, the picture, input, ping and the viewer stop', {
  timeout: 60000,
}, async (t) => {
  const room = await newRoom(true);
  const viewer = await room.joinAsViewer();
  const viewerHello = await viewer.next();
  assert.equal(viewerHello.data, true);
  // Another member of the room, who must not be able to speak for the viewer.
  const third = await room.joinAsViewer();
  await nextOfType(third, 'hello');
  const thirdSaw = [];

  const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'none',
    '--jpeg', jpegFile]);
  // The viewer is not known yet, so the contract hello goes to the whole room.
  const helloFrame = await nextData(viewer);
  const agentJti = helloFrame.from_jti;
  assert.equal(helloFrame.to, undefined);
  const hello = contract(helloFrame);
  assert.equal(hello.type, 'hello');
  assert.equal(hello.agent.name, 'room-test');
  assert.deepEqual(hello.screen, { w: 1280, h: 720, scale: 1.0, dpi: 96, monitor: 0 });
  thirdSaw.push(...(await readUntil(third, (m) => m.type === 'data')));

  sendContract(viewer, agentJti, { type: 'welcome', version: 1, session: 'relay-it', fps: 5,
    quality: 40 });
  const picture = await nextData(viewer);
  assert.equal(picture.encoding, 'hex');
  assert.equal(picture.to, viewerHello.jti);
  assert.equal(picture.payload.length, 40032);
  assert.match(picture.payload, /^[0-9A-F]+$/);
  const frame = Buffer.from(picture.payload, 'hex');
  assert.equal(frame.subarray(0, 4).toString(), 'DIVM');
  assert.equal(frame.readUInt32LE(12), 1);
  assert.ok(frame.subarray(16).equals(jpeg));

  sendContract(viewer, agentJti, { type: 'input', events: [{ t: 'move', x: 0.25, y: 0.5 }] });
  sendContract(viewer, agentJti, { type: 'ping', at: 3.5 });
  const pong = await nextData(viewer);
  assert.equal(pong.to, viewerHello.jti);
  assert.deepEqual(contract(pong), { type: 'pong', at: 3.5 });
  assert.deepEqual(pointer(), [320, 360]);

  // The third member moves the pointer and says stop; the agent keeps serving the viewer and
  // the pointer stays where the viewer put it.
  sendContract(third, agentJti, { type: 'input', events: [{ t: 'move', x: 0.9, y: 0.9 }] });
  sendContract(third, agentJti, { type: 'stop' });
  thirdSaw.push(...(await switchCaughtUp(third)));
  sendContract(viewer, agentJti, { type: 'ping', at: 4 });
  assert.deepEqual(contract(await nextData(viewer)), { type: 'pong', at: 4 });
  assert.deepEqual(pointer(), [320, 360]);

  sendContract(viewer, agentJti, { type: 'stop' });
  assertStopThenBye(await readUntil(viewer, (m) => m.type === 'bye'), viewerHello.jti, agentJti);
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.match(stderr, new RegExp(`\nremote-agent: room acme/${room.name} joined as ` +
    `agent:${room.name} \\(jti ${agentJti}, role agent, peers 2, media relay, data true\\)\n`));
  assert.match(stderr, /\nremote-agent: contract hello sent over the room's data relay\n/);
  assert.match(stderr, /\nremote-agent: session relay-it \u2014 viewer quality 40, fps 5\n/);
  assert.match(stderr, /\nremote-agent: picture seq=1 20000 bytes over the data relay\n/);
  assert.match(stderr, /remote-agent: stop from viewer\n$/);

  // Whatever was meant for the viewer alone never reached the third member.
  thirdSaw.push(...(await readUntil(third, (m) => m.type === 'leave' && m.from_jti === agentJti)));
  const dataToThird = thirdSaw.filter((m) => m.type === 'data');
  assert.deepEqual(dataToThird.map((m) => contract(m).type), ['hello']);
  assert.ok(thirdSaw.some((m) => m.type === 'bye'));
});

test('a relay viewer that never welcomes ends the session after 10 s', {
  timeout: 60000,
}, async (t) => {
  const room = await newRoom(true);
  const viewer = await room.joinAsViewer();
  await nextOfType(viewer, 'hello');
  const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'none']);
  assert.equal(contract(await nextData(viewer)).type, 'hello');
  const heard = Date.now();
  await nextOfType(viewer, 'bye');
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.ok(Date.now() - heard >= 9000, `ended after ${Date.now() - heard} ms`);
  assert.match(stderr, /\nremote-agent: the room's data relay caps a frame at 32 KiB/);
  assert.match(stderr, /\nremote-agent: no contract welcome within 10 s\n$/);
});

test('the local person allows, then ends the session with the indicator Stop', {
  timeout: 60000,
}, async (t) => {
  const room = await newRoom(true);
  const viewer = await room.joinAsViewer();
  const viewerHello = await viewer.next();
  const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'prompt']);

  const consent = await awaitWindow(CONSENT_TITLE);
  // Nothing joins the room while the person has not answered.
  assert.equal(sw.sw.rooms.members('acme', room.name).length, 1);
  pressKeys(consent, 'alt+y');

  const helloFrame = await nextData(viewer);
  const agentJti = helloFrame.from_jti;
  assert.equal(contract(helloFrame).type, 'hello');
  sendContract(viewer, agentJti, { type: 'welcome', version: 1, session: 'stop-it' });
  sendContract(viewer, agentJti, { type: 'ping', at: 1 });
  assert.deepEqual(contract(await nextData(viewer)), { type: 'pong', at: 1 });

  // The indicator names the room's subject for the agent.
  const indicator = await awaitWindow(`^VeskOS remote session - agent:${room.name}$`);
  xdotool('mousemove', '--window', indicator, '66', '102', 'click', '1');

  assertStopThenBye(await readUntil(viewer, (m) => m.type === 'bye'), viewerHello.jti, agentJti);
  const { code, stderr } = await agent.exited;
  assert.equal(code, 0);
  assert.match(stderr, /\nremote-agent: session stop-it \u2014 viewer quality 0, fps 0\n/);
  assert.match(stderr, /remote-agent: stop from the local person\n$/);
  assert.deepEqual(windowsNamed('^VeskOS remote session'), []);
});

// Ctrl+C (SIGINT) and SIGTERM end a live session as the indicator's Stop does: a stop to the
// viewer, the bye to the room, every key the viewer held released and every window closed.
for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} ends a live session as the local person's Stop does`, {
    timeout: 60000,
  }, async (t) => {
    t.after(await stayConnected(xvfb.display));
    const room = await newRoom(true);
    const viewer = await room.joinAsViewer();
    const viewerHello = await viewer.next();
    const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'prompt']);
    pressKeys(await awaitWindow(CONSENT_TITLE), 'alt+y');

    const agentJti = (await nextData(viewer)).from_jti;
    sendContract(viewer, agentJti, { type: 'welcome', version: 1, session: 'signal-it' });
    sendContract(viewer, agentJti, { type: 'input', events: [{ t: 'key', k: 'Shift_L', d: 1 }] });
    sendContract(viewer, agentJti, { type: 'ping', at: 1 });
    assert.deepEqual(contract(await nextData(viewer)), { type: 'pong', at: 1 });
    assert.equal(xtestKeysDown(xvfb.display).length, 1);
    await awaitWindow(`^VeskOS remote session - agent:${room.name}$`);

    agent.child.kill(signal);
    assertStopThenBye(await readUntil(viewer, (m) => m.type === 'bye'), viewerHello.jti, agentJti);
    const { code, stderr } = await agent.exited;
    assert.equal(code, 0);
    assert.equal(last(lines(stderr)), 'remote-agent: stop from the local person');
    assert.deepEqual(windowsNamed('^VeskOS remote session'), []);
    assert.deepEqual(xtestKeysDown(xvfb.display), []);
  });
}

test('Ctrl+C over the consent box ends the agent at once, box and all', {
  timeout: 60000,
}, async (t) => {
  const room = await newRoom(true);
  const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'prompt']);
  await awaitWindow(CONSENT_TITLE);
  agent.child.kill('SIGINT');
  // Nothing was shared and nothing held: the program ends by the signal, as programs do.
  const { code, signal, stderr } = await agent.exited;
  assert.deepEqual([code, signal], [null, 'SIGINT']);
  assert.equal(stderr, '');
  assert.deepEqual(windowsNamed(CONSENT_TITLE), []);
  assert.equal(sw.sw.rooms.members('acme', room.name).length, 0);
});

test('a declined consent box ends the agent before it connects anywhere', {
  timeout: 60000,
}, async (t) => {
  // A room address where every connection attempt is counted.
  let connections = 0;
  const server = createTcpServer((socket) => {
    connections++;
    socket.destroy();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const url = `ws://127.0.0.1:${server.address().port}/v1/rooms/acme/desk/ws`;

  // No is the default button, so Return declines as well.
  for (const keys of ['alt+n', 'Return']) {
    const agent = startAgent(t, url, 'declined-pass', ['--consent', 'prompt']);
    pressKeys(await awaitWindow(CONSENT_TITLE), keys);
    const { code, stderr } = await agent.exited;
    assert.equal(code, 0, keys);
    assert.equal(
      last(lines(stderr)),
      'remote-agent: the local person declined the session; nothing was shared',
      keys,
    );
    assert.equal(connections, 0, keys);
  }
});

// Rooms of the test's own, each failing in one way before the room hello.
const FAULT_ROOMS = [
  {
    name: 'the upgrade is refused',
    upgrade: (socket) =>
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n'),
    message: (url) => `connect ${url}: The WebSocket handshake was declined by the remote peer`,
  },
  {
    name: 'the switch refuses the room',
    open: (ws) => {
      // Messages other than the hello and an error are passed over.
      ws.send(JSON.stringify({ type: 'offer', sdp: 'v=0' }));
      ws.send(JSON.stringify({ type: 'error', error: 'full' }));
    },
    message: () => 'switch refused the room: full',
  },
  {
    name: 'the switch closes the socket',
    open: (ws) => ws.close(1000, 'go away'),
    message: () => 'switch closed before the room hello',
  },
  {
    name: 'the connection drops',
    open: (ws) => ws.terminate(),
    message: () => 'connection closed before the room hello',
  },
  {
    name: 'the hello never comes',
    open: () => {},
    message: () => 'no room hello within 10 s',
    seconds: 10,
  },
];

test('a room that fails before its hello ends the agent with exit code 2', {
  timeout: 120000,
}, async (t) => {
  const pass = 'room-pass-7Qx';
  for (const fault of FAULT_ROOMS) {
    const requests = [];
    const wss = new WebSocketServer({ noServer: true });
    const server = createServer();
    server.on('upgrade', (req, socket, head) => {
      requests.push(req.url);
      if (fault.upgrade) return fault.upgrade(socket);
      wss.handleUpgrade(req, socket, head, (ws) => fault.open(ws));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `ws://127.0.0.1:${server.address().port}/v1/rooms/a/b/ws`;

    const agent = startAgent(t, url, pass, ['--consent', 'none']);
    const { code, stderr, seconds } = await agent.exited;
    for (const ws of wss.clients) ws.terminate();
    server.close();

    assert.equal(code, 2, fault.name);
    assert.equal(last(lines(stderr)), `remote-agent: ${fault.message(url)}`, fault.name);
    assert.doesNotMatch(stderr, new RegExp(pass), fault.name);
    assert.doesNotMatch(stderr, /joined as/, fault.name);
    assert.deepEqual(requests, [`/v1/rooms/a/b/ws?grant=${pass}`], fault.name);
    if (fault.seconds) {
      assert.ok(seconds >= fault.seconds - 0.5 && seconds < fault.seconds + 5,
        `${fault.name}: ended after ${seconds} s`);
    }
  }
});

test('a signalling-only room without an offer ends the agent after 60 s', {
  timeout: 120000,
}, async (t) => {
  const room = await newRoom(false);
  const agent = startAgent(t, room.room_url, room.agent_pass, ['--consent', 'none']);
  const { code, stderr, seconds } = await agent.exited;
  assert.equal(code, 2);
  assert.ok(seconds >= 59.5 && seconds < 70, `ended after ${seconds} s`);
  assert.match(stderr, /\nremote-agent: room acme\/desk-\d+ joined as .*media webrtc, data false\)\n/);
  assert.match(stderr, new RegExp('\nremote-agent: the room relays signaling only; waiting up ' +
    'to 60 s for a WebRTC offer on `veskos-remote` \\(see TRANSPORT.md\\)\n'));
  assert.deepEqual(lines(stderr).slice(-2), [
    'remote-agent: no WebRTC offer within 60 s, so the room carries no data channel for the ' +
      'desktop contract; exiting',
    'remote-agent: the room did not carry a WebRTC data channel',
  ]);
});

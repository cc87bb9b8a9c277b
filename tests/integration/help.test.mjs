// The customer-help flow of the real binary (`--help`) on an Xvfb the test starts: the code
// window, the retries while the help room is not ready, the House's arrival and the allow
// window, the customer's answers given with xdotool, the error box of a help session that
// fails, and small switches of the test's own that fail the way a switch can.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { connect, postJson } from '../../tools/devswitch/test/helpers.mjs';
import { createSwitch } from '../../tools/devswitch/src/app.mjs';
import { parseOptions } from '../../tools/devswitch/src/options.mjs';
import { startXvfb } from './xvfb.mjs';

// The WebSocket library comes with the development switch.
const { WebSocketServer } = createRequire(
  new URL('../../tools/devswitch/package.json', import.meta.url),
)('ws');

const bin = process.env.AGENT_BIN;
const TITLE = '^VeskOS Remote Help$';
const ONE_USE = 'This code can only be used once. Open the app again for a new code.';
const DENIED = 'remote-agent: Remote control was denied. Nothing was shared.';
const CANCELLED = 'remote-agent: the customer cancelled; nothing was shared';
const NOT_READY = 'remote-agent: the help room is not ready yet; retrying';
let xvfb;
let dir;
let jpeg;
let jpegFile;

before(async () => {
  xvfb = await startXvfb();
  dir = mkdtempSync(join(tmpdir(), 'agent-help-'));
  jpeg = Buffer.alloc(3000);
  for (let i = 0; i < jpeg.length; i++) jpeg[i] = (i * 29 + 3) & 0xff;
  jpeg.set([0xff, 0xd8, 0xff, 0xe0]);
  jpegFile = join(dir, 'fixed.jpg');
  writeFileSync(jpegFile, jpeg);
});
after(() => {
  xvfb.stop();
  rmSync(dir, { recursive: true, force: true });
});

// Values handed over one by one, to whoever awaits the next.
class Queue {
  items = [];
  waiters = [];
  push(item) {
    const waiter = this.waiters.shift();
    if (waiter) waiter(item);
    else this.items.push(item);
  }
  next() {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }
}

// The development switch on a free loopback port; it tells the test of each help code it mints.
// `log` hears the switch's log lines (which never hold passes).
async function startHelpSwitch(t, argv = [], log = () => {}) {
  const minted = new Queue();
  const sw = createSwitch({
    ...parseOptions(['--port', '0', ...argv], {}),
    announce: (event) => minted.push(event),
    log,
  });
  const url = await sw.listen();
  t.after(() => sw.close());
  return {
    sw,
    url,
    // The next help code, with the room the switch made for it.
    nextCode: async () => {
      const { code } = await minted.next();
      return { code, room: sw.grants.helpCodes.get(code).room };
    },
    members: (room) => sw.rooms.members('help', room),
  };
}

// The House's side: redeems the code and joins the help room.
async function houseJoins(sw, code, name) {
  const { status, body } = await postJson(`${sw.url}/v1/remote/help/join`, { code, name });
  assert.equal(status, 200);
  assert.equal(body.ok, true, JSON.stringify(body));
  const house = await connect(`${body.room_url}?grant=${encodeURIComponent(body.grant)}`);
  const hello = await house.next();
  assert.equal(hello.type, 'hello');
  return { house, hello };
}

function startAgent(t, switchUrl, extra = []) {
  const child = spawn(bin, ['--help', '--switch', switchUrl, ...extra], {
    env: { ...process.env, DISPLAY: xvfb.display, HOSTNAME: 'help-test' },
  });
  let stderr = '';
  // Each line with the moment it arrived, for the tests that look at the pace of retries.
  const timed = [];
  let partial = '';
  child.stderr.on('data', (d) => {
    stderr += d;
    partial += d;
    const parts = partial.split('\n');
    partial = parts.pop();
    for (const line of parts) timed.push({ line, at: Date.now() });
  });
  const exited = new Promise((resolve) =>
    child.on('close', (code) => resolve({ code, stderr, timed })),
  );
  // A failed assertion must not leave the agent running. HELP_TEST_VERBOSE=1 shows what each
  // agent wrote.
  t.after(() => {
    if (process.env.HELP_TEST_VERBOSE) t.diagnostic(stderr);
    if (child.exitCode === null && child.signalCode === null) child.kill();
  });
  return {
    child,
    exited,
    stderr: () => stderr,
    // Polls until a line of standard error matches; gives that line.
    line: async (pattern) => {
      const end = Date.now() + 20000;
      for (;;) {
        const found = timed.find(({ line }) => pattern.test(line));
        if (found) return found.line;
        assert.ok(child.exitCode === null, `the agent ended without ${pattern}:\n${stderr}`);
        assert.ok(Date.now() < end, `no line ${pattern} in:\n${stderr}`);
        await delay(50);
      }
    },
  };
}

const lines = (stderr) => stderr.split('\n').filter(Boolean);
const last = (list) => list[list.length - 1];

// Reads a member's messages up to and including the first one that `match` accepts.
async function readUntil(member, match) {
  const seen = [];
  for (;;) {
    const m = await member.next();
    seen.push(m);
    if (match(m)) return seen;
  }
}
const nextOfType = async (member, type) => last(await readUntil(member, (m) => m.type === type));

function contract(frame) {
  assert.equal(frame.encoding, 'text');
  return JSON.parse(frame.payload);
}
function sendContract(member, to, message) {
  member.send({ type: 'data', encoding: 'text', payload: JSON.stringify(message), to });
}

function xdotool(...args) {
  return execFileSync('xdotool', args, {
    env: { ...process.env, DISPLAY: xvfb.display },
  }).toString();
}

function windowsNamed(pattern) {
  try {
    return xdotool('search', '--onlyvisible', '--name', pattern).split(/\s+/).filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

// The agent's three kinds of help window share their title; the code and allow windows are told
// apart by their size, and the error box is the one that is a dialog.
function kindOf(id) {
  try {
    const type = execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], {
      env: { ...process.env, DISPLAY: xvfb.display },
    }).toString();
    if (type.includes('_NET_WM_WINDOW_TYPE_DIALOG')) return 'box';
    const [, w, h] = xdotool('getwindowgeometry', id).match(/Geometry: (\d+)x(\d+)/);
    const size = `${w}x${h}`;
    if (size === '540x330') return 'code';
    if (size === '500x240') return 'allow';
    return `window ${size}`;
  } catch {
    return null; // the window went away while it was looked at
  }
}

function helpWindows() {
  return windowsNamed(TITLE)
    .map((id) => ({ id, kind: kindOf(id) }))
    .filter((w) => w.kind !== null);
}

// Polls until the agent shows exactly one help window, of this kind; gives its id.
async function awaitOnly(kind) {
  const end = Date.now() + 20000;
  for (;;) {
    const shown = helpWindows();
    if (shown.length === 1 && shown[0].kind === kind) return shown[0].id;
    assert.ok(Date.now() < end, `expected only the ${kind} window, found ` +
      JSON.stringify(shown.map((w) => w.kind)));
    await delay(50);
  }
}

// Polls for exactly one visible window with this title.
async function awaitWindow(pattern) {
  const end = Date.now() + 20000;
  while (windowsNamed(pattern).length !== 1) {
    assert.ok(Date.now() < end, `no window ${pattern}`);
    await delay(50);
  }
}

function click(id, x, y) {
  xdotool('mousemove', '--window', id, String(x), String(y), 'click', '1');
}
// The middle of each button, from the windows' fixed layouts.
const pressCancel = (id) => click(id, 76, 269);
const pressAllow = (id) => click(id, 111, 182);
const pressDeny = (id) => click(id, 284, 182);
function pressOk(id) {
  xdotool('windowfocus', '--sync', id);
  xdotool('key', '--clearmodifiers', 'Return');
}

// Waits for the error box, answers it, and gives the agent's end with the box's size.
async function answerErrorBox(agent) {
  const box = await awaitOnly('box');
  const size = xdotool('getwindowgeometry', box).match(/Geometry: (\d+x\d+)/)[1];
  // The agent waits on the box; it must not have ended before OK.
  assert.equal(agent.child.exitCode, null);
  pressOk(box);
  const ended = await agent.exited;
  assert.deepEqual(helpWindows(), []);
  return { ...ended, box: size };
}

// Polls until the agent is a member of the help room.
async function agentInRoom(sw, room) {
  const end = Date.now() + 20000;
  while (!sw.members(room).some((m) => m.role === 'agent')) {
    assert.ok(Date.now() < end, 'the agent never joined the help room');
    await delay(50);
  }
}

test('a room not ready at first is retried; the House waiting in it is allowed in, then stops', {
  timeout: 180000,
}, async (t) => {
  const refusals = [];
  const sw = await startHelpSwitch(t, ['--help-delay', '5', '--data-relay'], (line) => {
    if (/refused \(the room is not ready yet\)/.test(line)) refusals.push(Date.now());
  });
  const agent = startAgent(t, sw.url, ['--jpeg', jpegFile]);
  const { code, room } = await sw.nextCode();
  assert.match(code, /^[A-Z2-9]{8}$/);
  await awaitOnly('code');

  // The House redeems the code as soon as the customer reads it out, and so is in the room
  // before the agent gets in.
  const { house, hello: houseHello } = await houseJoins(sw, code, 'Ada at the House');
  assert.equal(houseHello.data, true);
  const agentJoin = await nextOfType(house, 'join');
  const agentJti = agentJoin.from_jti;
  assert.equal(agentJoin.role, 'agent');
  assert.equal(agentJoin.subject, `customer:${code}`);

  // Before Allow the House only hears that the customer has not allowed yet.
  const pending = await nextOfType(house, 'data');
  assert.equal(pending.from_jti, agentJti);
  assert.deepEqual(contract(pending), { type: 'consent', state: 'pending' });

  pressAllow(await awaitOnly('allow'));
  const hello = contract(await nextOfType(house, 'data'));
  assert.equal(hello.type, 'hello');
  assert.equal(hello.agent.name, 'help-test');
  assert.deepEqual(hello.screen, { w: 1280, h: 720, scale: 1.0, dpi: 96, monitor: 0 });
  await agent.line(/^remote-agent: the customer allowed remote control from Ada at the House$/);
  // The session indicator names the House.
  assert.equal(windowsNamed('^VeskOS remote session - Ada at the House$').length, 1);

  sendContract(house, agentJti, { type: 'welcome', version: 1, session: 'help-it', fps: 5,
    quality: 50 });
  const picture = await nextOfType(house, 'data');
  assert.equal(picture.encoding, 'hex');
  assert.equal(picture.to, houseHello.jti);
  const frame = Buffer.from(picture.payload, 'hex');
  assert.equal(frame.subarray(0, 4).toString(), 'DIVM');
  assert.equal(frame.readUInt32LE(12), 1);
  assert.ok(frame.subarray(16).equals(jpeg));

  // Pictures over the relay are not a data-channel session: the customer is told the code is
  // spent.
  sendContract(house, agentJti, { type: 'stop' });
  assert.deepEqual(contract(await nextOfType(house, 'data')), { type: 'stop' });
  await nextOfType(house, 'bye');
  const { code: exit, stderr, timed } = await answerErrorBox(agent);
  assert.equal(exit, 2);
  assert.deepEqual(lines(stderr).slice(-2), [
    'remote-agent: stop from viewer',
    `remote-agent: ${ONE_USE} (stop from viewer)`,
  ]);

  // Each refusal of the not-ready room was retried 2 s later, until the room opened at 5 s.
  const retries = timed.filter(({ line }) => line === NOT_READY).map(({ at }) => at);
  assert.equal(retries.length, refusals.length);
  assert.ok(retries.length >= 2 && retries.length <= 3, `${retries.length} retries`);
  for (let i = 1; i < refusals.length; i++) {
    const gap = refusals[i] - refusals[i - 1];
    assert.ok(gap >= 1900 && gap < 3500, `retry gap ${gap} ms`);
  }
  const joined = timed.findIndex(({ line }) => line.includes(' joined as '));
  const minted = timed.find(({ line }) => line.includes('help code minted')).at;
  assert.ok(timed[joined].at - minted >= 4900, `joined ${timed[joined].at - minted} ms after`);
  assert.equal(timed[joined].line, `remote-agent: room help/${room} joined as customer:${code} ` +
    `(jti ${agentJti}, role agent, peers 1, media relay, data true)`);
  assert.deepEqual(timed.slice(joined + 1, joined + 3).map(({ line }) => line), [
    'remote-agent: told the viewer the help session is waiting for the customer to allow',
    "remote-agent: the room's data relay is up; holding the contract hello until the customer " +
      'allows',
  ]);
  for (const line of [
    'contract hello sent over the data relay after Allow',
    'session help-it \u2014 viewer quality 50, fps 5',
    'picture seq=1 3000 bytes over the data relay',
  ]) {
    assert.ok(lines(stderr).includes(`remote-agent: ${line}`), line);
  }
});

test('Cancel during the wait between retries ends the session at once', {
  timeout: 120000,
}, async (t) => {
  const attempts = [];
  const sw = await startHelpSwitch(t, ['--help-delay', '120'], (line) => {
    if (/refused/.test(line)) attempts.push(Date.now());
  });
  const agent = startAgent(t, sw.url);
  const codeWindow = await awaitOnly('code');
  // Right after a refusal the agent is in its 2-second pause.
  await agent.line(/^remote-agent: the help room is not ready yet; retrying$/);
  const pressed = Date.now();
  pressCancel(codeWindow);
  const { code: exit, stderr, timed } = await agent.exited;
  const ended = Date.now() - pressed;
  assert.equal(exit, 0);
  assert.ok(ended < 1500, `ended ${ended} ms after Cancel`);
  assert.equal(last(lines(stderr)), CANCELLED);
  assert.equal(timed.filter(({ line }) => line === NOT_READY).length, 1);
  assert.equal(attempts.length, 1);
  assert.deepEqual(helpWindows(), []);
});

// Ctrl+C before the customer allowed anything means what closing the window on screen means:
// Cancel for the code window, Deny for the allow window.
const INTERRUPTED = [
  {
    name: 'while the help room is not ready',
    argv: ['--help-delay', '120'],
    reach: async ({ agent }) => {
      await awaitOnly('code');
      await agent.line(/^remote-agent: the help room is not ready yet; retrying$/);
    },
    ending: [NOT_READY, CANCELLED],
  },
  {
    name: 'while the code window waits for the House',
    argv: [],
    reach: async ({ sw, room }) => {
      await awaitOnly('code');
      await agentInRoom(sw, room);
    },
    ending: ['remote-agent: cancelled by the customer', CANCELLED],
  },
  {
    name: 'while the allow window asks',
    argv: ['--data-relay'],
    reach: async ({ sw, room, code }) => {
      await agentInRoom(sw, room);
      const { house } = await houseJoins(sw, code, 'Eve');
      await awaitOnly('allow');
      return house;
    },
    ending: ['remote-agent: denied by the customer', DENIED],
    toHouse: [{ type: 'stop' }],
  },
];

test('Ctrl+C before Allow closes the help window and shares nothing', {
  timeout: 120000,
}, async (t) => {
  for (const stage of INTERRUPTED) {
    const sw = await startHelpSwitch(t, stage.argv);
    const agent = startAgent(t, sw.url);
    const { code, room } = await sw.nextCode();
    const house = await stage.reach({ sw, agent, room, code });
    const sent = Date.now();
    agent.child.kill('SIGINT');
    const { code: exit, stderr } = await agent.exited;
    const ended = Date.now() - sent;
    assert.equal(exit, 0, stage.name);
    assert.ok(ended < 1500, `${stage.name}: ended ${ended} ms after Ctrl+C`);
    assert.deepEqual(lines(stderr).slice(-2), stage.ending, stage.name);
    assert.deepEqual(helpWindows(), [], stage.name);
    assert.deepEqual(windowsNamed('^VeskOS remote session'), [], stage.name);
    if (stage.toHouse) {
      const seen = await readUntil(house, (m) => m.type === 'bye');
      const frames = seen.filter((m) => m.type === 'data').map(contract);
      assert.deepEqual(frames.filter((m) => m.type !== 'consent'), stage.toHouse, stage.name);
    }
  }
});

// The customer's ways of not sharing, once the House is there.
const REFUSALS = [
  {
    name: 'Deny',
    answer: ({ allow }) => pressDeny(allow),
    reason: 'denied by the customer',
    toHouse: [{ type: 'stop' }],
  },
  {
    // Deny is the default button, so Return answers Deny.
    name: 'Return',
    answer: ({ allow }) => pressOk(allow),
    reason: 'denied by the customer',
    toHouse: [{ type: 'stop' }],
  },
  {
    name: 'the House leaves first',
    answer: ({ house }) => house.close(),
    reason: 'the House left before Allow',
    toHouse: null,
  },
];

test('Deny, or the House leaving before Allow, shares nothing and closes every window', {
  timeout: 240000,
}, async (t) => {
  for (const refusal of REFUSALS) {
    const sw = await startHelpSwitch(t, ['--data-relay']);
    const agent = startAgent(t, sw.url, ['--jpeg', jpegFile]);
    const { code, room } = await sw.nextCode();
    await agentInRoom(sw, room);
    // This House comes in after the agent: the join opens the allow window.
    const { house } = await houseJoins(sw, code, 'Bob');
    const allow = await awaitOnly('allow');
    await refusal.answer({ allow, house });
    const { code: exit, stderr } = await agent.exited;
    assert.equal(exit, 0, refusal.name);
    assert.deepEqual(lines(stderr).slice(-2), [`remote-agent: ${refusal.reason}`, DENIED],
      refusal.name);
    assert.ok(!stderr.includes('allowed remote control'), refusal.name);
    assert.deepEqual(helpWindows(), [], refusal.name);
    assert.deepEqual(windowsNamed('^VeskOS remote session'), [], refusal.name);
    if (refusal.toHouse) {
      // No contract hello and no picture: only the stop, then the agent's bye.
      const seen = await readUntil(house, (m) => m.type === 'bye');
      const frames = seen.filter((m) => m.type === 'data').map(contract);
      assert.deepEqual(frames.filter((m) => m.type !== 'consent'), refusal.toHouse, refusal.name);
    }
  }
});

test('the customer may take longer than the relay welcome limit over the allow window', {
  timeout: 120000,
}, async (t) => {
  const sw = await startHelpSwitch(t, ['--data-relay']);
  const agent = startAgent(t, sw.url);
  const { code, room } = await sw.nextCode();
  await agentInRoom(sw, room);
  const { house } = await houseJoins(sw, code, 'Cleo');
  const allow = await awaitOnly('allow');
  // The viewer has 10 s to welcome once it has the contract hello; before Allow it has none, so
  // the customer's time to think is not cut short.
  const end = Date.now() + 12000;
  while (Date.now() < end) {
    assert.equal(agent.child.exitCode, null, agent.stderr());
    await delay(200);
  }
  assert.equal(helpWindows()[0]?.id, allow);
  pressAllow(allow);
  // The relay told the room that consent is pending as it started, which reached the House only
  // if the House had already joined; either way the hello comes next.
  const frames = await readUntil(house, (m) => m.type === 'data' && contract(m).type !== 'consent');
  assert.equal(contract(last(frames)).type, 'hello');
  await agent.line(/^remote-agent: the customer allowed remote control from Cleo$/);
  // After Allow the limit holds again.
  const { code: exit, stderr } = await answerErrorBox(agent);
  assert.equal(exit, 2);
  assert.equal(last(lines(stderr)), `remote-agent: ${ONE_USE} (no contract welcome within 10 s)`);
});

// Sessions that end after Allow without a data channel ever carrying the viewer's welcome.
const ENDINGS = [
  {
    name: 'the House says bye',
    relay: false,
    end: ({ house }) => house.send({ type: 'bye' }),
    reason: 'switch relayed bye',
  },
  {
    name: 'the switch closes the room socket',
    relay: true,
    end: ({ agentSocket }) => agentSocket.close(1001, 'going away'),
    reason: 'switch closed',
  },
  {
    name: 'the room connection drops',
    relay: true,
    end: ({ agentSocket }) => agentSocket.terminate(),
    reason: 'connection closed',
  },
];

test('a session that ends before any data-channel welcome tells the customer the code is spent', {
  timeout: 240000,
}, async (t) => {
  for (const ending of ENDINGS) {
    const sw = await startHelpSwitch(t, ending.relay ? ['--data-relay'] : []);
    const agent = startAgent(t, sw.url);
    const { code, room } = await sw.nextCode();
    await agentInRoom(sw, room);
    const { house } = await houseJoins(sw, code, 'Dana');
    pressAllow(await awaitOnly('allow'));
    await agent.line(/^remote-agent: the customer allowed remote control from Dana$/);
    await awaitWindow('^VeskOS remote session - Dana$');
    const agentSocket = sw.members(room).find((m) => m.role === 'agent').ws;
    ending.end({ house, agentSocket });
    const { code: exit, stderr } = await answerErrorBox(agent);
    assert.equal(exit, 2, ending.name);
    assert.deepEqual(lines(stderr).slice(-2), [
      `remote-agent: ${ending.reason}`,
      `remote-agent: ${ONE_USE} (${ending.reason})`,
    ], ending.name);
    assert.deepEqual(windowsNamed('^VeskOS remote session'), [], ending.name);
  }
});

// A switch of the test's own: it mints one help ticket for a room on its own port, and answers
// the room socket the way the fault says.
const PASS = 'help-pass-Zq81x';
async function startFakeSwitch(t, fault) {
  const upgrades = [];
  const wss = new WebSocketServer({ noServer: true });
  const server = createServer((req, res) => {
    if (req.method !== 'POST' || req.url !== '/v1/remote/help') {
      res.writeHead(404).end();
      return;
    }
    const body = JSON.stringify({
      ok: true,
      code: 'ABCD2345',
      room: 'help/r1',
      agent_ws: origin,
      agent_pass: PASS,
      expires: Math.floor(Date.now() / 1000) + (fault.expiresIn ?? 300),
      handle: 'help',
    });
    res.writeHead(200, { 'content-type': 'application/json' }).end(body);
  });
  server.on('upgrade', (req, socket, head) => {
    upgrades.push(req.url);
    if (fault.status) {
      socket.end(`HTTP/1.1 ${fault.status} Refused\r\nConnection: close\r\n` +
        'Content-Length: 0\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => fault.open(ws));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  t.after(() => {
    for (const ws of wss.clients) ws.terminate();
    server.closeAllConnections();
    server.close();
  });
  return {
    origin,
    upgrades,
    roomUrl: `ws://127.0.0.1:${server.address().port}/v1/rooms/help/r1/ws`,
  };
}

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Failures of the help room that the customer is shown in the error box before the agent ends.
// The box's text cannot be read back from the screen, but the same text lays a box out at the
// same size, and the two texts here wrap differently: `box` names the text each should show.
const FAULTS = [
  {
    name: 'the upgrade is answered 410 (the pass was used)',
    status: 410,
    message: (url) => new RegExp(`^connect ${escaped(url)}: .+`),
    box: 'one use',
  },
  {
    name: 'the upgrade is answered 403, which is not retried',
    status: 403,
    message: (url) => new RegExp(`^connect ${escaped(url)}: .+`),
    box: 'unreachable',
  },
  {
    name: 'the room is not ready and the code expires within 2 s',
    status: 404,
    expiresIn: 1,
    message: (url) => new RegExp(`^connect ${escaped(url)}: .+`),
    box: 'unreachable',
  },
  {
    name: 'the switch refuses the room',
    open: (ws) => ws.send(JSON.stringify({ type: 'error', error: 'gone' })),
    message: () => `${ONE_USE} (switch refused the room: gone)`,
    box: 'one use',
  },
  {
    name: 'the switch closes before the hello',
    open: (ws) => ws.close(1000, 'no'),
    message: () => `${ONE_USE} (switch closed before the room hello)`,
    box: 'one use',
  },
];

test('help rooms that fail show the error box, then end the agent with exit code 2', {
  timeout: 240000,
}, async (t) => {
  const boxes = {};
  for (const fault of FAULTS) {
    const fake = await startFakeSwitch(t, fault);
    const agent = startAgent(t, fake.origin);
    const { code: exit, stderr, box } = await answerErrorBox(agent);
    (boxes[fault.box] ??= new Set()).add(box);
    assert.equal(exit, 2, fault.name);
    const message = last(lines(stderr)).replace(/^remote-agent: /, '');
    const expected = fault.message(fake.roomUrl);
    if (expected instanceof RegExp) assert.match(message, expected, fault.name);
    else assert.equal(message, expected, fault.name);
    assert.ok(!stderr.includes(PASS), fault.name);
    assert.ok(!stderr.includes('retrying'), fault.name);
    assert.deepEqual(fake.upgrades, [`/v1/rooms/help/r1/ws?grant=${PASS}`], fault.name);
  }
  assert.equal(boxes['one use'].size, 1, [...boxes['one use']].join());
  assert.equal(boxes.unreachable.size, 1, [...boxes.unreachable].join());
  assert.notDeepEqual(boxes['one use'], boxes.unreachable);
});

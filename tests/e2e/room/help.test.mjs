// The customer-help flow from end to end on one link: the agent (`--help`) mints a help code at
// the switch, which runs beside the House in the other namespace; the House is the switch's
// viewer page in Chromium, which enters the code, joins the help room and offers WebRTC. Nothing
// of the desktop may reach the House until the customer presses Allow in the agent's allow
// window; Deny ends the session with nothing shared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BARE,
  SCREEN,
  Lab,
  directTopology,
  exitIfSkipped,
  expectColours,
  forwardToSwitch,
  lastLine,
  openViewer,
  skipReason,
  startDesktop,
  startHelpAgent,
  startSwitch,
  until,
} from './lab.mjs';

const skip = skipReason();
exitIfSkipped(skip);

const HOUSE = 'Grace at the Help Desk';
const TITLE = '^VeskOS Remote Help$';
// The code and allow windows share their title and are told apart by size.
const CODE_SIZE = '540x330';
const ALLOW_SIZE = '500x240';
// The centres of the allow window's buttons, from its fixed layout.
const BUTTONS = { allow: [16 + 190 / 2, 162 + 40 / 2], deny: [224 + 120 / 2, 162 + 40 / 2] };
// Where the customer's pointer rests before the House may move it.
const REST = [3, 3];
// What the House asks for before Allow; the agent must remember it for when pictures may start.
const EARLY = { session: 'house-early', fps: 10, quality: 60 };

const near = ([x, y], [wx, wy]) => Math.abs(x - wx) <= 2 && Math.abs(y - wy) <= 2;
const at = (fx, fy) => [fx * SCREEN.w, fy * SCREEN.h];

// Everything up to the allow window, shared by the customer's answers: a fresh lab, the agent's
// help code taken up by the House's page, the data channel open with the contract hello held.
async function helpSession(t, tag) {
  const lab = new Lab(tag);
  t.after(() => lab.close());
  const hosts = directTopology(lab);
  const desktop = await startDesktop(lab, hosts.agent.ns);
  desktop.movePointer(...REST);
  await until(() => near(desktop.pointer(), REST), 'the pointer at rest');
  const sw = await startSwitch(lab, hosts.viewer.ns);
  const port = await forwardToSwitch(lab, hosts.agent.ns, hosts.viewer.ip, sw.port);
  // Nothing answers STUN on the viewer's side; the address only gives the agent its host address.
  const agent = startHelpAgent(lab, {
    ns: hosts.agent.ns,
    desktop,
    port,
    stun: `${hosts.viewer.ip}:3478`,
  });
  // The switch announces the code before it answers the agent.
  await agent.waitFor('remote-agent: help code minted; waiting for the House');
  const minted = JSON.parse(await sw.proc.waitFor(/^\{"event":"help"/, 5000));
  await until(
    () => desktop.windowsNamed(TITLE).some((w) => w.size === CODE_SIZE),
    'the help code window',
  );

  // The switch names the page as the agent reached it (through the forwarder); the House reaches
  // the switch on its own link.
  const page = new URL(minted.viewer_url);
  assert.equal(new URLSearchParams(page.hash.slice(1)).get('code'), minted.code);
  page.host = `${hosts.viewer.ip}:${sw.port}`;
  page.hash += `&name=${encodeURIComponent(HOUSE)}`;
  const browser = await lab.browser(hosts.viewer.ns);
  const viewer = await openViewer(browser, page.href);
  // Chromium's start, the offer and the DTLS handshake: the slowest stretch on a busy machine.
  await viewer.until(`devViewer.state === 'waiting for the customer to allow'`, 60000);
  await agent.waitFor(
    'remote-agent: `veskos-remote` open; holding the contract hello until the customer allows',
  );
  assert.equal(await viewer.eval('devViewer.transport.name'), 'WebRTC data channel');
  assert.equal(await viewer.eval('devViewer.hello'), null);

  // The House's arrival replaces the code window with the allow window.
  const shown = await until(() => {
    const found = desktop.windowsNamed(TITLE);
    return found.length === 1 && found[0].size === ALLOW_SIZE && found;
  }, () => `only the allow window (shown: ${JSON.stringify(desktop.windowsNamed(TITLE))})`);
  return { desktop, agent, viewer, allow: shown[0].id };
}

// Nothing has been drawn and the customer's pointer has not moved.
async function nothingShared({ desktop, viewer }) {
  assert.equal(await viewer.pictures(), 0, 'no pictures before Allow');
  assert.deepEqual(desktop.pointer(), REST, 'the pointer moved before Allow');
}

test(
  'Allow after the data channel opened shares the desktop',
  { skip, timeout: 180000 },
  async (t) => {
    const s = await helpSession(t, 'helpallow');
    const { desktop, agent, viewer } = s;

    // The page itself drops its input until it has a hello, so the House here goes around it:
    // a welcome, a pointer move and a ping straight onto the data channel. The agent answers
    // pings once welcomed, and handles the channel in order, so the pong means the move has been
    // dealt with too.
    const target = at(BARE.x, BARE.y);
    await viewer.eval(`(() => {
      const send = (m) => devViewer.transport.sendJson(m);
      send({ type: 'welcome', version: 1, clipboard: true, ...${JSON.stringify(EARLY)} });
      send({ type: 'input', events: [{ t: 'move', x: ${BARE.x}, y: ${BARE.y} }] });
      send({ type: 'ping', at: 1 });
    })()`);
    await viewer.until('devViewer.rttMs !== null');
    await agent.waitFor(
      `remote-agent: session ${EARLY.session} \u2014 ` +
        `viewer quality ${EARLY.quality}, fps ${EARLY.fps}`,
    );
    await nothingShared(s);
    assert.ok(!agent.lines.some((l) => l.includes('live capture')), agent.tail());

    desktop.click(s.allow, ...BUTTONS.allow);
    await agent.waitFor('remote-agent: contract hello sent over the data channel after Allow');
    const allowed = await agent.waitFor(/^remote-agent: the customer allowed remote control from /);
    assert.equal(allowed, `remote-agent: the customer allowed remote control from ${HOUSE}`);
    // The remembered welcome starts the pictures; the page's own (after the hello) changes nothing.
    await agent.waitFor(
      `remote-agent: live capture on the primary monitor at up to ${EARLY.fps} fps, ` +
        `JPEG quality ${EARLY.quality}`,
    );
    await viewer.until(`devViewer.state === 'running'`);
    assert.equal((await viewer.eval('devViewer.hello')).version, 1);
    await until(
      () => desktop.windowsNamed(`^VeskOS remote session - ${HOUSE}$`).length === 1,
      'the session indicator',
    );
    assert.deepEqual(desktop.windowsNamed(TITLE), [], 'the allow window closed');
    // The indicator sits at the top right, over the green rectangle.
    await expectColours(viewer, 30000, ['red', 'blue']);
    // The move sent before Allow was dropped, not kept for later: the pointer is where the click
    // on Allow left it until the House moves it now.
    assert.ok(!near(desktop.pointer(), target), `pointer at ${desktop.pointer()}`);
    await viewer.pointTo(BARE.x, BARE.y);
    await until(
      () => near(desktop.pointer(), target),
      () => `the pointer at ${target} (it is at ${desktop.pointer()})`,
    );

    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
    await viewer.until(`devViewer.state === 'ended'`);
  },
);

test('Deny tells the House to stop and shares nothing', { skip, timeout: 180000 }, async (t) => {
  const s = await helpSession(t, 'helpdeny');
  const { desktop, agent, viewer } = s;
  await nothingShared(s);

  desktop.click(s.allow, ...BUTTONS.deny);
  await viewer.until(`devViewer.state === 'ended'`);
  assert.ok(
    (await viewer.log()).some((l) => l.includes('session ended: stopped by the agent')),
    (await viewer.log()).join('\n'),
  );
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: Remote control was denied. Nothing was shared.');
  assert.equal(await viewer.pictures(), 0);
  assert.equal(await viewer.eval('devViewer.hello'), null);
  assert.ok(!agent.lines.some((l) => l.includes('live capture')), agent.tail());
  assert.deepEqual(desktop.windowsNamed(TITLE), [], 'the allow window closed');
});

test(
  'a customer who takes long over Allow still gets a first stats window of live capture',
  { skip, timeout: 180000 },
  async (t) => {
    const s = await helpSession(t, 'helpstats');
    const { desktop, agent, viewer } = s;
    // The customer thinks it over: Allow comes 8 s after the agent joined the room.
    await new Promise((resolve) => setTimeout(resolve, 8000));
    // The page notes when the hello and the first stats arrive, on its own clock.
    await viewer.eval(`(() => {
      window.firstSeen = {};
      const tick = setInterval(() => {
        const now = performance.now();
        if (devViewer.hello && firstSeen.hello === undefined) firstSeen.hello = now;
        if (devViewer.agentStats && firstSeen.stats === undefined) {
          firstSeen.stats = now;
          firstSeen.fps = devViewer.agentStats.fps;
          clearInterval(tick);
        }
      }, 10);
    })()`);
    desktop.click(s.allow, ...BUTTONS.allow);
    await viewer.until(`devViewer.state === 'running'`);
    await viewer.until('firstSeen.stats !== undefined', 30000);
    const seen = await viewer.eval('firstSeen');
    const rate = await viewer.eval(`Number(document.getElementById('fps').value) || 15`);
    const after = seen.stats - seen.hello;
    assert.ok(after >= 4000 && after <= 7000, `first stats ${after} ms after the hello`);
    assert.ok(seen.fps >= 0 && seen.fps <= rate, `first stats at ${seen.fps} fps, asked ${rate}`);

    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
  },
);

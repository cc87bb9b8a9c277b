// The customer-help flow of the Windows build under Wine: the agent (`--help`, its wineserver in
// the agent's namespace) mints a help code at the switch beside the House, shows it in its Win32
// code window, and once the House (the switch's viewer page in Chromium) has entered the code
// and joined, asks in its Win32 allow window; the windows are clicked on the Xvfb that Wine
// draws on. Cancel in the code window while the switch keeps refusing the help room ends the
// session with nothing shared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Lab,
  directTopology,
  exitIfSkipped,
  expectColours,
  forwardToSwitch,
  helpArgs,
  lastLine,
  morePictures,
  openViewer,
  skipReason,
  startDesktop,
  startSwitch,
  startWine,
  startWineAgent,
  until,
} from './lab.mjs';

const skip = skipReason({ wine: true });
exitIfSkipped(skip);

const HOUSE = 'Grace at the Help Desk';
const TITLE = '^VeskOS Remote Help$';
// Wine's X window is the client area of the Win32 window; the two windows share their title and
// are told apart by its size.
const CODE_SIZE = '534x305';
const ALLOW_SIZE = '494x215';
// The centres of the buttons, from the windows' fixed layouts (client coordinates).
const CANCEL = [16 + 120 / 2, 252 + 34 / 2];
const ALLOW = [16 + 190 / 2, 162 + 40 / 2];

// The agent's help windows on the desktop, and the one shown when it is the only one.
const helpWindows = (desktop) => desktop.windowsNamed(TITLE);
function only(desktop, size) {
  const shown = helpWindows(desktop);
  return shown.length === 1 && shown[0].size === size && shown[0].id;
}

// Clicks a point of a window until the window has gone: Wine maps and names a window a moment
// before its controls take clicks.
async function clickAway(desktop, id, [x, y]) {
  await until(() => {
    try {
      desktop.click(id, x, y);
    } catch {
      // gone between the look and the click
    }
    return !helpWindows(desktop).some((w) => w.id === id);
  }, `window ${id} to take the click at ${x},${y}`);
}

// A fresh lab with the desktop, the switch (with `switchArgs`) beside the House, Wine, and the
// agent in help mode waiting with its code window up.
async function helpAgent(t, tag, switchArgs = []) {
  const lab = new Lab(tag);
  t.after(() => lab.close());
  const hosts = directTopology(lab);
  const desktop = await startDesktop(lab, hosts.agent.ns);
  const wine = await startWine(lab, { ns: hosts.agent.ns, desktop });
  const sw = await startSwitch(lab, hosts.viewer.ns, [], switchArgs);
  const port = await forwardToSwitch(lab, hosts.agent.ns, hosts.viewer.ip, sw.port);
  // Nothing answers STUN on the viewer's side; the address only gives the agent its host address.
  const args = helpArgs({ port, stun: `${hosts.viewer.ip}:3478` });
  const agent = startWineAgent(lab, { wine, args });
  const minted = JSON.parse(await sw.proc.waitFor(/^\{"event":"help"/, 30000));
  const codeWindow = await until(
    () => only(desktop, CODE_SIZE),
    () => `the help code window (shown: ${JSON.stringify(helpWindows(desktop))})`,
  );
  return { lab, hosts, desktop, sw, agent, minted, codeWindow };
}

const bounds = { skip, timeout: 240000 };

test('the House joins, the customer clicks Allow, pictures flow', bounds, async (t) => {
  const { lab, hosts, desktop, sw, agent, minted } = await helpAgent(t, 'winehelpallow');
  await agent.waitFor('remote-agent: help code minted; waiting for the House');

  // The switch names the page as the agent reached it (through the forwarder); the House reaches
  // the switch on its own link.
  const page = new URL(minted.viewer_url);
  page.host = `${hosts.viewer.ip}:${sw.port}`;
  page.hash += `&name=${encodeURIComponent(HOUSE)}`;
  const browser = await lab.browser(hosts.viewer.ns);
  const viewer = await openViewer(browser, page.href);
  await viewer.until(`devViewer.state === 'waiting for the customer to allow'`, 60000);
  await agent.waitFor(
    'remote-agent: `veskos-remote` open; holding the contract hello until the customer allows',
  );
  const allow = await until(
    () => only(desktop, ALLOW_SIZE),
    () => `only the allow window (shown: ${JSON.stringify(helpWindows(desktop))})`,
  );
  assert.equal(await viewer.pictures(), 0, 'no pictures before Allow');

  await clickAway(desktop, allow, ALLOW);
  const allowed = await agent.waitFor(/^remote-agent: the customer allowed remote control from /);
  assert.equal(allowed, `remote-agent: the customer allowed remote control from ${HOUSE}`);
  await viewer.until(`devViewer.state === 'running'`);
  assert.equal((await viewer.eval('devViewer.hello')).agent.os, 'windows');
  // The session indicator sits at the top right, over the green rectangle.
  await expectColours(viewer, 30000, ['red', 'blue']);
  await morePictures(viewer, 2);

  await viewer.click('stop');
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: stop from viewer');
  await viewer.until(`devViewer.state === 'ended'`);
});

test('Cancel while the help room is not ready ends with nothing shared', bounds, async (t) => {
  const { desktop, agent, codeWindow } = await helpAgent(t, 'winehelpcancel', [
    '--help-delay',
    '120',
  ]);
  await agent.waitFor('remote-agent: the help room is not ready yet; retrying');
  await clickAway(desktop, codeWindow, CANCEL);
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: the customer cancelled; nothing was shared');
  assert.deepEqual(helpWindows(desktop), []);
  assert.ok(!result.lines.some((l) => l.includes(' joined as ')), agent.tail());
});

// The viewer's browser dies outright (SIGKILL on every Chromium process: no bye, no stop, no
// closing of the data channel) while it holds a key and a mouse button down on the agent's
// display. The agent must notice on its own that nobody answers any more, end the session
// cleanly, and let go of what the viewer held.
//
// Xvfb lets go of every key when its last client disconnects, which would hide an agent that
// never released anything; the xev of the desktop stays connected throughout to prevent that.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  BARE,
  SCREEN,
  Lab,
  exitIfSkipped,
  expectColours,
  lastLine,
  openViewer,
  skipReason,
  startDirectRoom,
  until,
} from './lab.mjs';

const hasXinput = spawnSync('sh', ['-c', 'command -v xinput']).status === 0;
const skip = skipReason() || (!hasXinput && 'missing xinput');
exitIfSkipped(skip);
const lab = new Lab('vkill');
after(() => lab.close());

// The keys (by key code) and buttons held down by the devices XTest injects through, which
// are the agent's.
function held(desktop) {
  const state = (device) =>
    execFileSync('xinput', ['query-state', device], {
      env: { ...process.env, ...desktop.env },
      timeout: 10000,
    }).toString();
  const down = (text, what) =>
    [...text.matchAll(new RegExp(`${what}\\[(\\d+)\\]=down`, 'g'))].map((m) => Number(m[1]));
  return {
    keys: down(state('Virtual core XTEST keyboard'), 'key'),
    buttons: down(state('Virtual core XTEST pointer'), 'button'),
  };
}

// The presses and releases of `keysym` that xev reported, in order, with their key codes.
function keyEvents(xev, keysym) {
  const re = new RegExp(
    `(KeyPress|KeyRelease) event[^\\n]*\\n[^\\n]*\\n\\s*state \\S+, keycode (\\d+) ` +
      `\\(keysym ${keysym},`,
    'g',
  );
  return [...xev.lines.join('\n').matchAll(re)].map((m) => ({ type: m[1], keycode: Number(m[2]) }));
}

const F7 = '0xffc4';

test(
  'a viewer whose browser is killed is given up, and what it held is let go',
  { skip, timeout: 150000 },
  async (t) => {
    const { hosts, desktop, sw, agent } = await startDirectRoom(lab);
    const xev = lab.procs.find((p) => p.name === 'xev');
    const browser = await lab.browser(hosts.viewer.ns);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
    await viewer.until(`devViewer.state === 'running'`);
    await expectColours(viewer);

    // Over the bare root window, where xev hears the keys.
    await viewer.pointTo(BARE.x, BARE.y);
    const want = [BARE.x * SCREEN.w, BARE.y * SCREEN.h];
    await until(() => {
      const [x, y] = desktop.pointer();
      return Math.abs(x - want[0]) <= 2 && Math.abs(y - want[1]) <= 2;
    }, 'the pointer over the bare root window');

    // A batch that presses and never releases, as a viewer does until the key comes up.
    await viewer.eval(`devViewer.transport.sendJson({ type: 'input', events: [
      { t: 'key', k: 'F7', d: true }, { t: 'button', b: 'left', d: true }] })`);
    const press = await until(
      () => keyEvents(xev, F7).find((e) => e.type === 'KeyPress'),
      'F7 pressed on the agent display',
    );
    await until(() => {
      const now = held(desktop);
      return now.keys.includes(press.keycode) && now.buttons.includes(1);
    }, () => `F7 and the left button held down (${JSON.stringify(held(desktop))})`);

    const killed = lab.killBrowser(browser, hosts.viewer.ns);
    const killedAt = Date.now();
    assert.ok(killed > 0, 'no Chromium process was found to kill');

    // The switch sees the viewer's socket go and says so; the data channel could outlive the
    // room socket, so that alone does not end the session.
    await agent.waitFor(/^remote-agent: peer left \S+ /);
    const result = await agent.ended(60000);
    const seconds = (Date.now() - killedAt) / 1000;
    t.diagnostic(`the agent ended ${seconds.toFixed(1)} s after the kill`);
    assert.equal(result.signal, null, agent.tail());
    assert.equal(result.code, 0, agent.tail());
    assert.ok(result.lines.includes('remote-agent: WebRTC ICE consent expired'), agent.tail());
    assert.equal(lastLine(result), 'remote-agent: WebRTC session closed');

    // Still connected: the display was never reset, so what came up was let go by the agent.
    assert.ok(!xev.done, 'xev lost its display');
    assert.deepEqual(held(desktop), { keys: [], buttons: [] });
    // The server repeats a held key (a release and a press each time); the last word is a
    // release.
    assert.equal(keyEvents(xev, F7).at(-1).type, 'KeyRelease');
  },
);

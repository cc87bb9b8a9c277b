// The Windows build under Wine in a room session on one link: its wineserver (and so every
// socket of the agent) in the agent's namespace with the switch, Chromium with the switch's
// viewer page in the other. The page must see the Xvfb screen through GDI, see it change,
// have its input handled, and end the session.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  BARE,
  COLOURS,
  SCREEN,
  Lab,
  directTopology,
  exitIfSkipped,
  expectColours,
  lastLine,
  morePictures,
  moveAndPing,
  openViewer,
  roomArgs,
  skipReason,
  startDesktop,
  startSwitch,
  startWine,
  startWineAgent,
  until,
} from './lab.mjs';

const skip = skipReason({ wine: true });
exitIfSkipped(skip);
const lab = new Lab('winedirect');
after(() => lab.close());

test(
  'a browser viewer sees and controls the Wine desktop over the data channel',
  { skip, timeout: 240000 },
  async () => {
    const hosts = directTopology(lab);
    const desktop = await startDesktop(lab, hosts.agent.ns);
    const wine = await startWine(lab, { ns: hosts.agent.ns, desktop });
    const sw = await startSwitch(lab, hosts.agent.ns);
    // Nothing answers STUN on the viewer's side; the address only gives the agent its host address.
    const args = roomArgs({ sw, port: sw.port, stun: `${hosts.viewer.ip}:3478` });
    const agent = startWineAgent(lab, { wine, args });
    await agent.waitFor(/^remote-agent: room house\/desk joined as /);

    const browser = await lab.browser(hosts.viewer.ns);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
    await agent.waitFor(/^remote-agent: answered WebRTC offer from /);
    await agent.waitFor(
      /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
    );
    await viewer.until(`devViewer.state === 'running'`);
    assert.equal(await viewer.eval('devViewer.transport.name'), 'WebRTC data channel');
    const hello = await viewer.eval('devViewer.hello');
    assert.equal(hello.agent.os, 'windows');
    assert.deepEqual(hello.screen, { w: SCREEN.w, h: SCREEN.h, scale: 1, dpi: 96, monitor: 0 });
    await agent.waitFor(
      /^remote-agent: live capture on the primary monitor at up to 15 fps, JPEG quality 75$/,
    );
    // Wine offers no Windows Graphics Capture: the capture says so once and polls with GDI.
    await agent.waitFor(/^remote-agent: live capture: GDI polling at an adaptive rate \(/);
    const fallback = agent.lines.filter((l) =>
      l.startsWith(
        'remote-agent: Windows Graphics Capture unavailable, capturing by GDI polling: start capture: ',
      ),
    );
    assert.equal(fallback.length, 1, agent.tail());

    // GDI pictures of the Xvfb screen, then the same screen changed: a yellow window over the
    // red rectangle.
    await expectColours(viewer);
    const red = COLOURS.find((c) => c.name === 'red');
    const yellow = [240, 224, 32];
    lab.spawn(
      'xlogo-yellow',
      ['xlogo', '-bw', '0', '-fg', '#f0e020', '-bg', '#f0e020', '-geometry',
        `${red.w}x${red.h}+${red.x}+${red.y}`],
      { ns: hosts.agent.ns, env: desktop.env },
    );
    await until(async () => {
      const [shown] = await viewer.samples();
      return shown.every((v, k) => Math.abs(v - yellow[k]) <= 24);
    }, 'the yellow window on the canvas', 30000);
    await expectColours(viewer, 30000, ['green', 'blue']);
    await morePictures(viewer, 2);

    // A pointer move from the page is taken and handled in turn. Where the X pointer ends up
    // is not checked: Wine 8 drops moves injected with SendInput while any low-level mouse hook
    // is set on the desktop (the agent's local-input watch sets one), which Windows does not.
    await moveAndPing(viewer, BARE.x, BARE.y);
    assert.ok(!agent.lines.some((l) => l.includes('input injection unavailable')), agent.tail());

    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
    await viewer.until(`devViewer.state === 'ended'`);
  },
);

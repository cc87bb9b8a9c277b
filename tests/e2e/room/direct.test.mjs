// A room session from end to end on one link: the agent (with the switch beside it) in one
// namespace, Chromium with the switch's viewer page in another. The page must see the agent's
// screen and control its pointer, keyboard and clipboard, pause and resume the pictures, and
// end the session.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  BARE,
  SCREEN,
  Lab,
  exitIfSkipped,
  expectColours,
  lastLine,
  morePictures,
  openViewer,
  settledPictures,
  skipReason,
  startDirectRoom,
  until,
} from './lab.mjs';

const skip = skipReason();
exitIfSkipped(skip);
const lab = new Lab('direct');
after(() => lab.close());

test(
  'a browser viewer sees and controls the desktop over the data channel',
  { skip, timeout: 180000 },
  async () => {
    const { hosts, desktop, sw, agent } = await startDirectRoom(lab);

    const browser = await lab.browser(hosts.viewer.ns);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
    await agent.waitFor(/^remote-agent: answered WebRTC offer from /);
    await agent.waitFor(
      /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
    );
    await viewer.until(
      `devViewer.log.some((l) => l.includes('data channel "veskos-remote" open'))`,
    );
    await viewer.until(`devViewer.state === 'running'`);
    assert.equal(await viewer.eval('devViewer.transport.name'), 'WebRTC data channel');
    const hello = await viewer.eval('devViewer.hello');
    assert.equal(hello.version, 1);
    assert.deepEqual(hello.screen, {
      w: SCREEN.w,
      h: SCREEN.h,
      scale: 1,
      dpi: 96,
      monitor: 0,
    });
    await agent.waitFor(/^remote-agent: session viewer-\S+ \u2014 viewer quality 75, fps 15$/);
    await agent.waitFor(
      /^remote-agent: live capture on the primary monitor at up to 15 fps, JPEG quality 75$/,
    );

    // Pictures: the geometry first, then the painted colours on the canvas.
    await viewer.until('devViewer.geometry');
    assert.deepEqual(await viewer.eval('devViewer.geometry'), hello.screen);
    await expectColours(viewer);

    // The page's pointer lands on the agent's display.
    await viewer.pointTo(BARE.x, BARE.y);
    const want = [BARE.x * SCREEN.w, BARE.y * SCREEN.h];
    await until(
      () => {
        const [x, y] = desktop.pointer();
        return Math.abs(x - want[0]) <= 2 && Math.abs(y - want[1]) <= 2;
      },
      () => `the pointer at ${want} (it is at ${desktop.pointer()})`,
    );

    // Clipboard: set from the page, then paste (which also presses Ctrl+V where the pointer is),
    // then read back what the desktop put there.
    await viewer.setText('clip', 'set from the viewer');
    await viewer.click('clip-set');
    await until(
      () => desktop.clipboard() === 'set from the viewer',
      'the viewer text on the agent clipboard',
    );
    await viewer.setText('clip', 'pasted from the viewer');
    await viewer.click('clip-paste');
    await until(() => desktop.pressed('0x76', '0x4'), 'Ctrl+V on the agent display');
    assert.equal(desktop.clipboard(), 'pasted from the viewer');
    const owner = desktop.setClipboard('copied on the desktop');
    await until(
      () => desktop.clipboard() === 'copied on the desktop',
      'xclip owning the clipboard',
    );
    await viewer.click('clip-get');
    await viewer.until(`devViewer.clipboard?.text === 'copied on the desktop'`);
    assert.equal(await viewer.eval('devViewer.clipboard.kind'), 'text');
    await owner.stop();

    // The agent reports its statistics and answers the page's pings (each every 5 s). The
    // statistics clock runs from the join, so the first report may cover only the moment after
    // the capture started, before any picture went out; the clock on the desktop makes the next
    // full window carry pictures.
    await viewer.until('devViewer.agentStats?.fps > 0 && devViewer.rttMs !== null', 15000);

    // Pause: once what was under way has landed, the ticking clock brings no more pictures.
    // Proving an absence takes a window: unpaused, these 3 s would bring about three pictures.
    await morePictures(viewer, 2);
    await viewer.click('pause');
    const paused = await settledPictures(viewer);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(await viewer.pictures(), paused, 'no pictures while paused');
    await viewer.click('resume');
    await morePictures(viewer, 2);

    // Stop from the page: the agent answers with its own stop and exits cleanly.
    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
    await viewer.until(`devViewer.state === 'ended'`);
    assert.ok((await viewer.log()).some((l) => l.includes('session ended: stopped')));
  },
);

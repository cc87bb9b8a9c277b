// The room socket is only for signalling: once the data channel is open, losing the switch
// must not end the session. The switch is killed outright (SIGKILL) mid-session; pictures keep
// coming, the viewer's input still lands and the viewer can still stop the agent.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  SCREEN,
  Lab,
  exitIfSkipped,
  expectColours,
  lastLine,
  morePictures,
  openViewer,
  skipReason,
  startDirectRoom,
  until,
} from './lab.mjs';

const skip = skipReason();
exitIfSkipped(skip);
const lab = new Lab('closed');
after(() => lab.close());

test(
  'the data channel carries the session after the switch is gone',
  { skip, timeout: 120000 },
  async () => {
    const { hosts, desktop, sw, agent } = await startDirectRoom(lab);
    const browser = await lab.browser(hosts.viewer.ns);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
    await viewer.until(`devViewer.state === 'running'`);
    await expectColours(viewer);

    sw.proc.child.kill('SIGKILL');
    // A killed switch sends no close message; whether the socket ends or is reset is the
    // kernel's choice.
    const line = await agent.waitFor(/; the data channel carries the session$/);
    const ways = ['the room socket closed;', 'room socket read'];
    assert.ok(
      ways.some((way) => line.startsWith(`remote-agent: ${way}`)),
      line,
    );
    await viewer.until(`devViewer.log.some((l) => l.includes('the data channel goes on'))`);
    await morePictures(viewer, 3);
    assert.equal(await viewer.state(), 'running');
    await viewer.pointTo(0.3, 0.6);
    const want = [0.3 * SCREEN.w, 0.6 * SCREEN.h];
    await until(
      () => {
        const [x, y] = desktop.pointer();
        return Math.abs(x - want[0]) <= 2 && Math.abs(y - want[1]) <= 2;
      },
      () => `the pointer at ${want} (it is at ${desktop.pointer()})`,
    );

    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
  },
);

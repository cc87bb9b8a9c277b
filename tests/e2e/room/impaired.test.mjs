// Room sessions through a bad network: the agent and the viewer share one link that the impair
// forwarder in `mid` bridges, losing and delaying the session's UDP or cutting the path. A
// lossy, slow path must still carry pictures and input; a path cut for a while must recover
// without a new offer; a path cut for good must end the agent cleanly, with the keys the
// viewer held let go.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  BARE,
  SCREEN,
  Lab,
  exitIfSkipped,
  expectColours,
  impairSkipReason,
  impairedTopology,
  lastLine,
  morePictures,
  openViewer,
  skipReason,
  startDesktop,
  startRoomAgent,
  until,
} from './lab.mjs';

const skip = skipReason() || impairSkipReason();
exitIfSkipped(skip);
const lab = new Lab('impaired');
let hosts;
let impair;
let desktop;
let browser;

before(async () => {
  if (skip) return;
  hosts = await impairedTopology(lab, { seed: 7 });
  impair = hosts.impair;
  desktop = await startDesktop(lab, hosts.agent.ns);
  browser = await lab.browser(hosts.viewer.ns);
});
after(() => lab.close());

// A session from the start: the switch beside the agent (reached on loopback; the page's
// socket crosses the bridge), the agent, and the viewer page once the agent has joined.
async function session() {
  const { sw, agent } = await startRoomAgent(lab, hosts, desktop);
  const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
  await agent.waitFor(
    /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
    60000,
  );
  await viewer.until(`devViewer.state === 'running'`, 60000);
  await expectColours(viewer, 60000);
  return { sw, agent, viewer };
}

async function stopSession({ sw, agent, viewer }) {
  await viewer.click('stop');
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: stop from viewer');
  await viewer.page.call('Page.close').catch(() => {});
  await sw.proc.stop();
}

// Moves the page's pointer to (fx, fy) of the canvas and waits for the agent's display to
// show it there.
async function pointerLands(viewer, fx, fy, limitMs = 20000) {
  await viewer.pointTo(fx, fy);
  const want = [fx * SCREEN.w, fy * SCREEN.h];
  await until(
    () => {
      const [x, y] = desktop.pointer();
      return Math.abs(x - want[0]) <= 2 && Math.abs(y - want[1]) <= 2;
    },
    () => `the pointer at ${want} (it is at ${desktop.pointer()})`,
    limitMs,
  );
}

// From now on the page keeps the time each picture is drawn, in `pictureTimes`.
function recordPictureTimes(viewer) {
  return viewer.eval(`(() => {
    let count = devViewer.pictures;
    window.pictureTimes = [];
    Object.defineProperty(devViewer, 'pictures', {
      configurable: true,
      enumerable: true,
      get: () => count,
      set: (value) => {
        count = value;
        window.pictureTimes.push(performance.now());
      },
    });
  })()`);
}

test(
  'with 5% loss and 50 ms delay each way pictures keep coming and input lands',
  { skip, timeout: 180000 },
  async () => {
    await impair.command('set loss=0.05 delay=50');
    const s = await session();
    const before = await impair.stats();
    await recordPictureTimes(s.viewer);
    const start = await s.viewer.eval('performance.now()');

    // For 30 s the pointer goes back and forth between two bare spots, each move landing on
    // the agent's display before the next picture is awaited and the next move made.
    const spots = [BARE, { x: BARE.x, y: 0.3 }];
    let moves = 0;
    const end = Date.now() + 30000;
    while (Date.now() < end) {
      const spot = spots[moves % 2];
      await pointerLands(s.viewer, spot.x, spot.y);
      await morePictures(s.viewer, 1);
      moves++;
    }
    const stop = await s.viewer.eval('performance.now()');
    const times = await s.viewer.eval('window.pictureTimes');
    const stats = await impair.stats();
    await impair.command('set loss=0 delay=0');

    // The clock ticks every second, so a picture a second is what the desktop gives. A lost
    // packet at the end of a picture waits for a retransmission timeout, and while
    // acknowledgements are held up the agent keeps only its newest picture, so gaps near 2 s
    // come and go on a healthy path: the bar is no gap of 3 s and nine in ten ticks drawn.
    const seconds = (stop - start) / 1000;
    const rate = times.length / seconds;
    const edges = [start, ...times, stop];
    const longest = Math.max(...edges.slice(1).map((t, i) => t - edges[i]));
    console.log(
      `${times.length} pictures in ${seconds.toFixed(1)} s (${rate.toFixed(2)}/s), longest ` +
        `gap ${longest.toFixed(0)} ms, ${moves} pointer moves; ${JSON.stringify(stats)}`,
    );
    assert.ok(longest < 3000, `no picture for ${longest} ms`);
    assert.ok(rate >= 0.9, `${rate} pictures a second`);
    // The loss really hit the session, both ways.
    for (const way of ['ab', 'ba']) {
      assert.ok(stats[way].lost > before[way].lost, `no loss ${way}: ${JSON.stringify(stats)}`);
    }
    await stopSession(s);
  },
);

// Pictures come again within the longest retransmission timeout (1 s) of the path's return,
// plus room for a loaded machine. The long cut outlasts twenty of the agent's retransmission
// timeouts, yet stays under the 30 s after which ICE gives up: the association must not give
// up first.
for (const cutMs of [10000, 25000]) {
  test(
    `a path cut for ${cutMs / 1000} s recovers without a new offer`,
    { skip, timeout: 180000 },
    async () => {
      await impair.command('restore');
      await impair.command('set loss=0 delay=0');
      const s = await session();
      await morePictures(s.viewer, 2);

      await impair.command(`cut ${cutMs}`);
      const cutAt = Date.now();
      await s.agent.waitFor('remote-agent: WebRTC ICE disconnected (waiting for recovery)', 20000);
      const during = await s.viewer.pictures();
      const limit = cutAt + cutMs + 20000 - Date.now();
      await s.viewer.until(`devViewer.pictures >= ${during + 3}`, limit).catch(async (error) => {
        const page = (await s.viewer.log()).slice(-20).join('\n');
        error.message =
          `pictures did not resume within 20 s of the path coming back\n${s.agent.tail()}\n` +
          `${JSON.stringify(await impair.stats())}\n${page}`;
        throw error;
      });
      const resumedAfter = Date.now() - cutAt;
      console.log(`pictures resumed ${resumedAfter} ms after a ${cutMs}-ms cut began`);
      assert.ok(resumedAfter >= cutMs, `pictures came ${resumedAfter} ms into the cut`);

      const stats = await impair.stats();
      assert.ok(stats.ab.cut > 0 && stats.ba.cut > 0, JSON.stringify(stats));
      const offers = s.agent.lines.filter((l) => l.startsWith('remote-agent: answered WebRTC'));
      assert.equal(offers.length, 1, s.agent.tail());
      assert.equal(await s.viewer.state(), 'running');
      await expectColours(s.viewer);
      await pointerLands(s.viewer, BARE.x, BARE.y);
      await stopSession(s);
    },
  );
}

test(
  'a path cut for good ends the agent, which lets go of the keys the viewer held',
  { skip, timeout: 180000 },
  async () => {
    await impair.command('restore');
    await impair.command('set loss=0 delay=0');
    const s = await session();

    // Over the bare root window, where xev listens, the viewer presses Shift and never lets go.
    const shift = '0xffe1';
    await pointerLands(s.viewer, BARE.x, BARE.y);
    await s.viewer.eval(
      `devViewer.transport.sendJson({ type: 'input', events: [{ t: 'key', k: 'Shift_L', d: 1 }] })`,
    );
    await until(() => desktop.keyEvents(shift).length > 0, 'Shift down on the agent display');
    assert.deepEqual(desktop.keyEvents(shift), ['KeyPress'], 'Shift is held');

    await impair.command('cut');
    const cutAt = Date.now();
    const result = await s.agent.ended(60000);
    console.log(`the agent ended ${Date.now() - cutAt} ms after the cut: ${lastLine(result)}`);
    assert.equal(result.code, 0, s.agent.tail());
    assert.ok(
      result.lines.includes('remote-agent: WebRTC ICE disconnected (waiting for recovery)'),
      s.agent.tail(),
    );
    assert.match(lastLine(result), /^remote-agent: (WebRTC session closed|WebRTC session ended)$/);
    await until(
      () => desktop.keyEvents(shift).length > 1,
      () => `Shift let go (xev saw ${desktop.keyEvents(shift)})`,
      5000,
    );
    assert.deepEqual(desktop.keyEvents(shift), ['KeyPress', 'KeyRelease']);
    assert.ok(desktop.watchingKeys(), 'xev kept its connection to the display throughout');

    await impair.command('restore');
    await s.viewer.page.call('Page.close').catch(() => {});
    await s.sw.proc.stop();
  },
);

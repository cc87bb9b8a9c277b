// Every monitor, and the local person's hand on the brake, from end to end: the agent's display
// is split into two monitors, the primary one showing the painted rectangles and the other one
// a colour of its own; Chromium is the viewer. A viewer that asks for no extension sees today's
// stream and nothing more; one that asks for them may choose the other monitor, and hears when
// the local person pauses control with the indicator's second button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  Lab,
  directTopology,
  exitIfSkipped,
  expectColours,
  lastLine,
  moveAndPing,
  morePictures,
  openViewer,
  skipReason,
  startAgent,
  startDesktop,
  startSwitch,
  until,
} from './lab.mjs';

const skip = skipReason();
exitIfSkipped(skip);

const MONITOR = { w: 640, h: 480 };
const SIDE = { name: 'magenta', rgb: [200, 0, 200], x: MONITOR.w, y: 0, ...MONITOR };
const DESKTOP = {
  screen: { w: 2 * MONITOR.w, h: MONITOR.h },
  monitors: [
    ['*LEFT', `${MONITOR.w}/169x${MONITOR.h}/127+0+0`, 'screen'],
    ['RIGHT', `${MONITOR.w}/169x${MONITOR.h}/127+${MONITOR.w}+0`, 'none'],
  ],
  paint: [SIDE],
};
// The indicator's Pause control button, from its fixed layout (360x158, the button at 128,86
// and 132x32).
const PAUSE_BUTTON = [128 + 132 / 2, 86 + 32 / 2];

const near = ([x, y], [wx, wy]) => Math.abs(x - wx) <= 2 && Math.abs(y - wy) <= 2;

// The two-monitor desktop, the switch and the agent, on one link; `consent` is the agent's.
async function twoMonitorRoom(t, tag, consent) {
  const lab = new Lab(tag);
  t.after(() => lab.close());
  const hosts = directTopology(lab);
  const desktop = await startDesktop(lab, hosts.agent.ns, DESKTOP);
  const sw = await startSwitch(lab, hosts.agent.ns);
  const agent = startAgent(lab, {
    ns: hosts.agent.ns,
    desktop,
    sw,
    port: sw.port,
    stun: `${hosts.viewer.ip}:3478`,
    args: ['--consent', consent],
  });
  return { lab, hosts, desktop, sw, agent };
}

// The canvas pixel at (fx, fy) of the picture.
function sample(viewer, fx, fy) {
  return viewer.eval(`(() => {
    const c = document.getElementById('screen');
    return Array.from(c.getContext('2d')
      .getImageData(${fx} * c.width, ${fy} * c.height, 1, 1).data.slice(0, 3));
  })()`);
}

test('a viewer that asks for no extension sees the stream as it always was', {
  skip,
  timeout: 180000,
}, async (t) => {
  const { lab, hosts, sw, agent } = await twoMonitorRoom(t, 'monplain', 'none');
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);
  const browser = await lab.browser(hosts.viewer.ns);
  const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip, '&ext='));
  await viewer.until(`devViewer.state === 'running'`, 60000);
  const hello = await viewer.eval('devViewer.hello');
  assert.deepEqual(hello.screen, { w: MONITOR.w, h: MONITOR.h, scale: 1, dpi: 96, monitor: 0 });
  await viewer.until('devViewer.geometry');
  assert.deepEqual(await viewer.eval('devViewer.geometry'), hello.screen);
  await expectColours(viewer);
  await morePictures(viewer, 1);
  assert.equal(await viewer.eval('devViewer.monitors'), null);
  const log = await viewer.log();
  assert.ok(!log.some((l) => /monitors|control/.test(l)), log.join('\n'));
  await agent.waitFor(/^remote-agent: live capture on the primary monitor at up to 15 fps/);

  await viewer.click('stop');
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: stop from viewer');
});

test('a viewer that asks for the extensions chooses a monitor and hears of paused control', {
  skip,
  timeout: 180000,
}, async (t) => {
  const { lab, hosts, desktop, sw, agent } = await twoMonitorRoom(t, 'monext', 'prompt');
  const consent = await until(
    () => desktop.windowsNamed('^VeskOS remote session$')[0],
    'the consent box',
  );
  desktop.press(consent.id, 'alt+y');
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);
  const browser = await lab.browser(hosts.viewer.ns);
  const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip));
  await viewer.until(`devViewer.state === 'running'`, 60000);

  await viewer.until('devViewer.monitors');
  const monitors = await viewer.eval('devViewer.monitors');
  assert.equal(monitors.current, 0);
  assert.deepEqual(monitors.list, [
    { index: 0, x: 0, y: 0, w: MONITOR.w, h: MONITOR.h, primary: true, name: 'LEFT' },
    { index: 1, x: MONITOR.w, y: 0, w: MONITOR.w, h: MONITOR.h, primary: false, name: 'RIGHT' },
  ]);
  assert.equal(await viewer.eval('devViewer.controlAllowed'), true);
  // The indicator sits at the top right of the primary monitor, over the green rectangle.
  await expectColours(viewer, 30000, ['red', 'blue']);

  // The other monitor: its geometry first, then its colour, and the pointer lands on it.
  await viewer.eval(`(() => {
    const chooser = document.getElementById('monitor');
    chooser.value = '1';
    chooser.dispatchEvent(new Event('change'));
  })()`);
  await viewer.until('devViewer.geometry && devViewer.geometry.monitor === 1');
  await agent.waitFor(/^remote-agent: live capture on monitor 1 at up to 15 fps/);
  await until(async () => {
    const rgb = await sample(viewer, 0.25, 0.8);
    return rgb.every((v, k) => Math.abs(v - SIDE.rgb[k]) <= 24) && rgb;
  }, 'the other monitor\'s colour on the canvas');
  await moveAndPing(viewer, 0.5, 0.5);
  const middle = [MONITOR.w + MONITOR.w / 2, MONITOR.h / 2];
  await until(() => near(desktop.pointer(), middle), () => `the pointer at ${middle}`);

  await viewer.eval(`devViewer.transport.sendJson({ type: 'monitor', index: 9 })`);
  await viewer.until(`devViewer.log.some((l) => l.includes('the agent has no monitor 9'))`);

  // The local person pauses control: the viewer is told, and its input no longer lands.
  const indicator = await until(
    () => desktop.windowsNamed('^VeskOS remote session - ')[0],
    'the session indicator',
  );
  desktop.click(indicator.id, ...PAUSE_BUTTON);
  await viewer.until('devViewer.controlAllowed === false');
  assert.equal(await viewer.eval(`document.getElementById('paused-banner').hidden`), false);
  const resting = desktop.pointer();
  await moveAndPing(viewer, 0.25, 0.25);
  assert.deepEqual(desktop.pointer(), resting, 'a move landed while control was paused');
  await agent.waitFor(/^remote-agent: the local person paused control; /);

  // The same button, now Allow control, lets it through again.
  desktop.click(indicator.id, ...PAUSE_BUTTON);
  await viewer.until('devViewer.controlAllowed === true');
  await moveAndPing(viewer, 0.25, 0.25);
  const quarter = [MONITOR.w + MONITOR.w / 4, MONITOR.h / 4];
  await until(() => near(desktop.pointer(), quarter), () => `the pointer at ${quarter}`);

  await viewer.click('stop');
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: stop from viewer');
});

// The Windows build under Wine with its own TURN relay carrying the session over TCP: the agent
// (its wineserver in the agent's namespace) and the viewer sit on two links to `mid`, which runs
// coturn and the switch and forwards nothing between them, and the browser is given no ICE
// servers, so the only path is the agent's allocation.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  BARE,
  Lab,
  exitIfSkipped,
  expectColours,
  forwardToSwitch,
  lastLine,
  midTopology,
  morePictures,
  moveAndPing,
  openViewer,
  roomArgs,
  skipReason,
  startCoturn,
  startDesktop,
  startSwitch,
  startWine,
  startWineAgent,
} from './lab.mjs';

const skip = skipReason({ coturn: true, wine: true });
exitIfSkipped(skip);
const lab = new Lab('winerelay');
after(() => lab.close());

test("the Wine agent's session runs through its relay over TCP", {
  skip,
  timeout: 240000,
}, async () => {
  const hosts = midTopology(lab, { forward: false });
  assert.ok(!lab.reaches(hosts.viewer.ns, hosts.agent.ip), 'mid must not forward');
  const desktop = await startDesktop(lab, hosts.agent.ns);
  const wine = await startWine(lab, { ns: hosts.agent.ns, desktop });
  const coturn = await startCoturn(lab, hosts.mid.ns, {
    listen: hosts.mid.agentSide,
    relay: hosts.mid.viewerSide,
    from: hosts.agent.ns,
  });
  const url = `turn:${hosts.mid.agentSide}:3478?transport=tcp`;
  const sw = await startSwitch(lab, hosts.mid.ns, [coturn.server([url])]);
  const port = await forwardToSwitch(lab, hosts.agent.ns, hosts.mid.agentSide, sw.port);
  const args = roomArgs({ sw, port, stun: `${hosts.mid.agentSide}:3478` });
  const agent = startWineAgent(lab, { wine, args });
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);

  const browser = await lab.browser(hosts.viewer.ns);
  const viewer = await openViewer(browser, sw.viewerPage(hosts.mid.viewerSide, '&ice=none'));
  await agent.waitFor(/^remote-agent: TURN relay available over tcp$/);
  await agent.waitFor(
    /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
  );
  await viewer.until(`devViewer.state === 'running'`);
  assert.equal((await viewer.eval('devViewer.hello')).agent.os, 'windows');
  await expectColours(viewer);
  await morePictures(viewer, 2);
  await moveAndPing(viewer, BARE.x, BARE.y);

  await viewer.click('stop');
  const result = await agent.ended();
  assert.equal(result.code, 0, agent.tail());
  assert.equal(lastLine(result), 'remote-agent: stop from viewer');
  assert.ok(!result.lines.some((l) => /TURN allocation over .* failed/.test(l)), agent.tail());
  await viewer.until(`devViewer.state === 'ended'`);
});

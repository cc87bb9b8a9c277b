// Server-reflexive candidates: with coturn in `mid` as the agent's STUN server the agent
// trickles one to the viewer; a STUN server that never answers only delays the peer's start.
// `mid` forwards here, so the session runs over the host candidates either way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Lab,
  exitIfSkipped,
  expectColours,
  forwardToSwitch,
  lastLine,
  midTopology,
  openViewer,
  skipReason,
  startAgent,
  startCoturn,
  startDesktop,
  startSwitch,
} from './lab.mjs';

const skip = skipReason({ coturn: true });
exitIfSkipped(skip);
const lab = new Lab('stun');
let hosts;
let desktop;
let browser;

before(async () => {
  if (skip) return;
  hosts = midTopology(lab, { forward: true });
  assert.ok(lab.reaches(hosts.viewer.ns, hosts.agent.ip), 'mid must forward');
  desktop = await startDesktop(lab, hosts.agent.ns);
  await startCoturn(lab, hosts.mid.ns, {
    listen: hosts.mid.agentSide,
    relay: hosts.mid.agentSide,
    from: hosts.agent.ns,
  });
  browser = await lab.browser(hosts.viewer.ns);
});
after(() => lab.close());

const servers = [
  { name: 'coturn', port: 3478, srflx: true },
  { name: 'a port where nothing answers', port: 3479, srflx: false },
];

for (const { name, port, srflx } of servers) {
  test(`with ${name} as the STUN server the session runs`, { skip, timeout: 120000 }, async () => {
    const sw = await startSwitch(lab, hosts.mid.ns);
    const agent = startAgent(lab, {
      ns: hosts.agent.ns,
      desktop,
      sw,
      port: await forwardToSwitch(lab, hosts.agent.ns, hosts.mid.agentSide, sw.port),
      stun: `${hosts.mid.agentSide}:${port}`,
    });
    await agent.waitFor(/^remote-agent: room house\/desk joined as /);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.mid.viewerSide));
    await agent.waitFor(
      /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
    );
    await viewer.until(`devViewer.state === 'running'`);
    await expectColours(viewer);

    // The agent's answer carries its host candidate; anything else was trickled.
    const candidates = (await viewer.log()).filter((l) => l.includes('agent candidate '));
    const reflexive = candidates.filter((l) => / typ srflx /.test(l));
    if (srflx) {
      assert.equal(reflexive.length, 1, candidates.join('\n'));
      assert.match(reflexive[0], / 10\.99\.42\.2 \d+ typ srflx raddr 10\.99\.42\.2 rport \d+/);
    } else {
      assert.deepEqual(reflexive, []);
    }

    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
    await viewer.page.call('Page.close').catch(() => {});
    await sw.proc.stop();
  });
}

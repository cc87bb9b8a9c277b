// The relay dies under a live session: the agent and the viewer sit on two links to `mid`,
// which forwards nothing between them, so the agent's own TURN allocation carries the whole
// session; then coturn is killed outright (SIGKILL). With the only path gone the session must
// end cleanly by itself, over each transport the agent reaches its relay with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  Lab,
  exitIfSkipped,
  expectColours,
  forwardToSwitch,
  lastLine,
  midTopology,
  morePictures,
  openViewer,
  skipReason,
  startAgent,
  startCoturn,
  startDesktop,
  startSwitch,
} from './lab.mjs';

const skip = skipReason({ coturn: true });
exitIfSkipped(skip);
const lab = new Lab('tkill');
let hosts;
let desktop;
let browser;

before(async () => {
  if (skip) return;
  hosts = midTopology(lab, { forward: false });
  assert.ok(!lab.reaches(hosts.viewer.ns, hosts.agent.ip), 'mid must not forward');
  desktop = await startDesktop(lab, hosts.agent.ns);
  browser = await lab.browser(hosts.viewer.ns);
});
after(() => lab.close());

// How the agent learns that its relay is gone: a stream transport ends at once; over UDP
// nothing arrives any more, and ICE consent runs out.
const transports = [
  { name: 'udp', url: 'turn:10.99.42.1:3478', ended: /^remote-agent: WebRTC ICE consent expired$/ },
  {
    name: 'tcp',
    url: 'turn:10.99.42.1:3478?transport=tcp',
    ended: /^remote-agent: TURN receive: /,
  },
  { name: 'tls', url: 'turns:10.99.42.1:5349', ended: /^remote-agent: TURN receive: / },
];

for (const { name, url, ended } of transports) {
  test(
    `the session ends by itself when its relay over ${name} is killed`,
    { skip, timeout: 150000 },
    async (t) => {
      const coturn = await startCoturn(lab, hosts.mid.ns, {
        listen: hosts.mid.agentSide,
        relay: hosts.mid.viewerSide,
        from: hosts.agent.ns,
      });
      const sw = await startSwitch(lab, hosts.mid.ns, [coturn.server([url])]);
      const port = await forwardToSwitch(lab, hosts.agent.ns, hosts.mid.agentSide, sw.port);
      const agent = startAgent(lab, {
        ns: hosts.agent.ns,
        desktop,
        sw,
        port,
        stun: `${hosts.mid.agentSide}:3478`,
        args: ['--turn-pin', coturn.pin],
        env: { SSL_CERT_FILE: coturn.cert },
      });
      await agent.waitFor(/^remote-agent: room house\/desk joined as /);
      const viewer = await openViewer(browser, sw.viewerPage(hosts.mid.viewerSide, '&ice=none'));
      await agent.waitFor(new RegExp(`^remote-agent: TURN relay available over ${name}$`));
      await viewer.until(`devViewer.state === 'running'`);
      await expectColours(viewer);
      await morePictures(viewer, 2);

      coturn.proc.child.kill('SIGKILL');
      const killedAt = Date.now();
      const result = await agent.ended(60000);
      const seconds = (Date.now() - killedAt) / 1000;
      t.diagnostic(`the agent ended ${seconds.toFixed(1)} s after the kill`);
      assert.equal(result.signal, null, agent.tail());
      assert.equal(result.code, 0, agent.tail());
      assert.ok(
        result.lines.some((l) => ended.test(l)),
        agent.tail(),
      );
      assert.equal(lastLine(result), 'remote-agent: WebRTC session closed');
      // The room socket outlived the relay: the agent's goodbye ends the page too.
      await viewer.until(`devViewer.state === 'ended'`);
      assert.ok(
        (await viewer.log()).some((l) => l.includes('session ended: the agent said bye')),
      );
      await viewer.page.call('Page.close').catch(() => {});
      await sw.proc.stop();
    },
  );
}

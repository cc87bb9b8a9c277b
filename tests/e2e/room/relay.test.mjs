// The agent's own TURN relay carries the session: the agent and the viewer sit on two links to
// `mid`, which runs coturn and the switch and forwards nothing between them, and the browser
// is given no ICE servers. The relay is reached over UDP, TCP and TLS (pinned); with a wrong
// pin no relay is left and the channel cannot open.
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
const lab = new Lab('relay');
let hosts;
let desktop;
let coturn;
let browser;

before(async () => {
  if (skip) return;
  hosts = midTopology(lab, { forward: false });
  assert.ok(!lab.reaches(hosts.viewer.ns, hosts.agent.ip), 'mid must not forward');
  desktop = await startDesktop(lab, hosts.agent.ns);
  coturn = await startCoturn(lab, hosts.mid.ns, {
    listen: hosts.mid.agentSide,
    relay: hosts.mid.viewerSide,
    from: hosts.agent.ns,
  });
  browser = await lab.browser(hosts.viewer.ns);
});
after(() => lab.close());

// A session whose room offers only `url` as its ICE server: the switch, agent and viewer.
async function session(url, agentArgs = []) {
  const sw = await startSwitch(lab, hosts.mid.ns, [coturn.server([url])]);
  const port = await forwardToSwitch(lab, hosts.agent.ns, hosts.mid.agentSide, sw.port);
  const agent = startAgent(lab, {
    ns: hosts.agent.ns,
    desktop,
    sw,
    port,
    stun: `${hosts.mid.agentSide}:3478`,
    args: agentArgs,
    // The pin is checked after normal validation: the agent trusts coturn's certificate here.
    env: { SSL_CERT_FILE: coturn.cert },
  });
  await agent.waitFor(/^remote-agent: room house\/desk joined as /);
  const viewer = await openViewer(browser, sw.viewerPage(hosts.mid.viewerSide, '&ice=none'));
  return { sw, agent, viewer };
}

const transports = [
  { name: 'udp', url: 'turn:10.99.42.1:3478' },
  { name: 'tcp', url: 'turn:10.99.42.1:3478?transport=tcp' },
  { name: 'tls', url: 'turns:10.99.42.1:5349', pinned: true },
];

for (const { name, url, pinned } of transports) {
  test(
    `the session runs through the agent's relay over ${name}`,
    { skip, timeout: 120000 },
    async () => {
      const { sw, agent, viewer } = await session(url, pinned ? ['--turn-pin', coturn.pin] : []);
      await agent.waitFor(new RegExp(`^remote-agent: TURN relay available over ${name}$`));
      await agent.waitFor(
        /^remote-agent: `veskos-remote` open; contract hello sent over the data channel$/,
      );
      await viewer.until(`devViewer.state === 'running'`);
      await expectColours(viewer);
      await morePictures(viewer, 2);
      await viewer.click('stop');
      const result = await agent.ended();
      assert.equal(result.code, 0, agent.tail());
      assert.equal(lastLine(result), 'remote-agent: stop from viewer');
      assert.ok(!result.lines.some((l) => /TURN allocation over .* failed/.test(l)), agent.tail());
      await viewer.page.call('Page.close').catch(() => {});
      await sw.proc.stop();
    },
  );
}

test(
  'with a wrong pin there is no relay and the channel never opens',
  { skip, timeout: 120000 },
  async () => {
    const wrong = (coturn.pin[0] === '0' ? '1' : '0') + coturn.pin.slice(1);
    const { sw, agent, viewer } = await session('turns:10.99.42.1:5349', ['--turn-pin', wrong]);
    await agent.waitFor(
      'remote-agent: TURN allocation over tls failed (protocol: TURN TLS certificate pin ' +
        'mismatch); trying the next relay',
    );
    await agent.waitFor(
      'remote-agent: no TURN relay allocated; gathering host/STUN only (relay URLs skipped: ' +
        'turns:10.99.42.1:5349)',
    );
    const answered = Date.now();
    const result = await agent.ended(60000);
    const seconds = (Date.now() - answered) / 1000;
    assert.equal(result.code, 0, agent.tail());
    assert.ok(
      result.lines.includes(
        'remote-agent: the peer connection did not open a `veskos-remote` channel within 15 s',
      ),
      agent.tail(),
    );
    assert.equal(lastLine(result), 'remote-agent: WebRTC session closed');
    assert.ok(seconds > 12 && seconds < 40, `the peer gave up after ${seconds} s`);
    assert.ok(!result.lines.some((l) => l.includes('open; contract hello')), agent.tail());
    await viewer.until(`devViewer.state === 'ended'`);
    await viewer.page.call('Page.close').catch(() => {});
    await sw.proc.stop();
  },
);

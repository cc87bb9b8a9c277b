// The viewer page as the offering WebRTC peer in a room. The answering side is a second page
// that plays the agent with the same chunk framing; both pages and the switch run in a network
// namespace made for the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { findChromium, launchChromium } from './browser.mjs';
import { canMakeNamespaces, makeHost } from './netns.mjs';

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url));
const chromium = findChromium();
const skip = !chromium
  ? 'chromium is not installed'
  : !canMakeNamespaces()
    ? 'needs root and iproute2 for a network namespace'
    : false;

let host;
let server;
let browser;
let lines;

before(async () => {
  if (skip) return;
  host = makeHost('room');
  server = spawn(
    host.prefix[0],
    [
      ...host.prefix.slice(1),
      process.execPath,
      SERVER,
      '--port',
      '0',
      '--quiet',
      '--session',
      'tok=acme/desk',
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  lines = createInterface({ input: server.stdout })[Symbol.asyncIterator]();
  browser = await launchChromium(chromium, { prefix: host.prefix });
});
after(async () => {
  await browser?.close();
  if (server) {
    const exited = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await exited;
  }
  host?.remove();
});

// Runs in the agent page: joins the room, answers the offer, accepts the viewer's channel,
// sends the contract hello in chunks and records every message it reassembles.
async function playAgent(roomUrl, pass, screen) {
  const p = await import('/protocol.mjs');
  const state = { received: [], channel: null };
  window.agent = state;
  const ws = new WebSocket(`${roomUrl}?grant=${encodeURIComponent(pass)}`);
  const reassembler = new p.Reassembler();
  let pc;
  let channel;
  let viewer;
  let id = 0;
  const send = (kind, bytes) => {
    for (const chunk of p.encodeChunks(kind, id, bytes)) channel.send(chunk);
    id += 1;
  };
  window.sendPicture = (seq, bytes) =>
    send(1, p.pictureFrame(seq / 10, seq, Uint8Array.from(bytes)));
  const hello = {
    type: 'hello',
    version: 1,
    agent: { id: '0', name: 'stand-in', os: 'windows', arch: 'x86_64' },
    screen,
    caps: ['jpeg', 'input', 'clipboard'],
    fps: 15,
  };
  const handle = async (m) => {
    if (m.type === 'hello') state.hello = m;
    if (m.type === 'offer') {
      viewer = m.from_jti;
      state.offerTo = m.to ?? null;
      pc = new RTCPeerConnection({ iceServers: state.hello.ice_servers });
      pc.onicecandidate = (e) =>
        e.candidate &&
        ws.send(JSON.stringify({ type: 'ice', to: viewer, candidate: e.candidate.toJSON() }));
      pc.ondatachannel = (e) => {
        channel = e.channel;
        channel.binaryType = 'arraybuffer';
        state.channel = {
          label: channel.label,
          ordered: channel.ordered,
          reliable: channel.maxRetransmits === null && channel.maxPacketLifeTime === null,
        };
        channel.onmessage = (me) => {
          const done = reassembler.push(new Uint8Array(me.data));
          if (done) state.received.push(JSON.parse(new TextDecoder().decode(done.bytes)));
        };
        const greet = () => send(0, new TextEncoder().encode(JSON.stringify(hello)));
        if (channel.readyState === 'open') greet();
        else channel.onopen = greet;
      };
      await pc.setRemoteDescription({ type: 'offer', sdp: m.sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      ws.send(JSON.stringify({ type: 'answer', to: viewer, sdp: pc.localDescription.sdp }));
    }
    if (m.type === 'ice' && pc && m.candidate) {
      state.remoteCandidates = (state.remoteCandidates ?? 0) + 1;
      await pc.addIceCandidate(m.candidate);
    }
  };
  let chain = Promise.resolve();
  ws.onmessage = (e) => {
    chain = chain.then(() => handle(JSON.parse(e.data)));
  };
  await new Promise((resolve) => {
    ws.onopen = resolve;
  });
}

const received = (page, type) =>
  page.until(
    `agent.received.filter((m) => m.type === ${JSON.stringify(type)}).length && agent.received.filter((m) => m.type === ${JSON.stringify(type)})`,
  );

test(
  'in a room the viewer offers, opens the channel and runs the contract over chunks',
  { skip },
  async () => {
    const { url } = JSON.parse((await lines.next()).value);
    const session = JSON.parse((await lines.next()).value);
    const screen = { w: 320, h: 200, scale: 1.0, dpi: 96, monitor: 0 };

    const agentPage = await browser.newPage(`${url}/viewer.html`);
    await agentPage.eval(
      `(${playAgent})(${JSON.stringify(session.room_url)}, ${JSON.stringify(session.agent_pass)}, ${JSON.stringify(screen)})`,
    );
    await agentPage.until('agent.hello');

    const viewerPage = await browser.newPage(session.viewer_url);
    const [welcome] = await received(agentPage, 'welcome');
    assert.equal(welcome.version, 1);
    assert.deepEqual(await agentPage.eval('agent.channel'), {
      label: 'veskos-remote',
      ordered: true,
      reliable: true,
    });
    const agentJti = await agentPage.eval('agent.hello.jti');
    assert.equal(
      await agentPage.eval('agent.offerTo'),
      agentJti,
      'the offer is addressed to the agent',
    );
    assert.ok(await agentPage.eval('agent.remoteCandidates > 0'), 'the viewer trickled candidates');

    // A noisy picture larger than one chunk.
    const size = await agentPage.eval(`(async () => {
    const c = new OffscreenCanvas(320, 200);
    const g = c.getContext('2d');
    const img = g.createImageData(320, 200);
    for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761 >>> 13) & 255;
    g.putImageData(img, 0, 0);
    const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg', quality: 0.95 })).arrayBuffer());
    sendPicture(1, Array.from(bytes));
    sendPicture(2, Array.from(bytes));
    return bytes.length;
  })()`);
    assert.ok(size > 16384, `picture of ${size} bytes spans several chunks`);
    const acks = await agentPage.until(
      "agent.received.filter((m) => m.type === 'ack').length >= 2 && agent.received.filter((m) => m.type === 'ack')",
    );
    assert.deepEqual(
      acks.map((a) => a.seq),
      [1, 2],
    );
    assert.equal(await viewerPage.eval('devViewer.transport.name'), 'WebRTC data channel');
    assert.equal(await viewerPage.eval("document.getElementById('screen').width"), 320);

    await viewerPage.eval("document.getElementById('type-text').value = 'hi'");
    await viewerPage.click('#type');
    const [batch] = await received(agentPage, 'input');
    assert.deepEqual(batch.events, [{ t: 'type', s: 'hi' }]);

    await viewerPage.click('#stop');
    await received(agentPage, 'stop');
  },
);

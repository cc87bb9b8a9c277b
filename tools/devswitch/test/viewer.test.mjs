// The viewer page in headless Chromium against a scripted agent on the serve relay and on a
// room's data relay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSwitch, connect } from './helpers.mjs';
import { findChromium, launchChromium } from './browser.mjs';
import { pictureFrame } from '../public/protocol.mjs';

const chromium = findChromium();
const skip = chromium ? false : 'chromium is not installed';
let sw;
let url;
let ws;
let browser;

before(async () => {
  if (skip) return;
  ({ sw, url, ws } = await startSwitch([
    '--serve-grant',
    'g-view',
    '--session',
    'r=acme/relay+data',
  ]));
  browser = await launchChromium(chromium);
});
after(async () => {
  await browser?.close();
  await sw?.close();
});

// The next message of one type from a client, skipping the others (pings, acks, ...).
async function nextOf(client, type, seen = []) {
  for (;;) {
    const message = await client.next();
    seen.push(message);
    if (message.type === type) return message;
  }
}

// Input events from the next batches until one matches.
async function inputUntil(client, match) {
  const events = [];
  for (;;) {
    const batch = await nextOf(client, 'input');
    events.push(...batch.events);
    if (batch.events.some(match)) return events;
  }
}

// A JPEG made by the browser itself: a solid colour, or noise (large, several chunks).
function jpegIn(page, width, height, noise) {
  return page
    .eval(
      `(async () => {
    const c = new OffscreenCanvas(${width}, ${height});
    const g = c.getContext('2d');
    if (${noise}) {
      const img = g.createImageData(${width}, ${height});
      for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761 >>> 13) & 255;
      g.putImageData(img, 0, 0);
    } else {
      g.fillStyle = '#c03';
      g.fillRect(0, 0, ${width}, ${height});
    }
    const bytes = new Uint8Array(await (await c.convertToBlob({ type: 'image/jpeg' })).arrayBuffer());
    return Array.from(bytes);
  })()`,
    )
    .then((a) => Uint8Array.from(a));
}

const HELLO = {
  type: 'hello',
  version: 1,
  agent: { id: 'e9df58341676eed1', name: 'check-agent', os: 'windows', arch: 'x86_64' },
  screen: { w: 64, h: 48, scale: 1.0, dpi: 96, monitor: 0 },
  caps: ['jpeg', 'input', 'clipboard'],
  fps: 15,
};

test(
  'over the serve relay the viewer welcomes, draws, acks and sends input',
  { skip },
  async () => {
    const agent = await connect(`${ws}/serve/agent?grant=g-view`);
    agent.send(HELLO);
    const link =
      `${url}/viewer.html#mode=serve&url=${encodeURIComponent(`${ws}/serve/viewer`)}` +
      '&grant=g-view&fps=20&quality=0';
    const page = await browser.newPage(link);

    const welcome = await nextOf(agent, 'welcome');
    assert.equal(welcome.version, 1);
    assert.equal(welcome.fps, 20);
    assert.equal(welcome.quality, 0);
    assert.equal(typeof welcome.session, 'string');

    const jpeg = await jpegIn(page, 64, 48, false);
    agent.send('{"screen":{"dpi":96,"h":48,"monitor":0,"scale":1.0,"w":64},"type":"geometry"}');
    agent.send(pictureFrame(0.5, 1, jpeg));
    assert.deepEqual(await nextOf(agent, 'ack'), { type: 'ack', seq: 1 });
    assert.equal(await page.eval('devViewer.pictures'), 1);
    const pixel = await page.eval(
      "Array.from(document.getElementById('screen').getContext('2d').getImageData(32, 24, 1, 1).data)",
    );
    assert.ok(pixel[0] > 150 && pixel[1] < 80, `drawn pixel ${pixel}`);

    const box = await page.eval(
      "JSON.parse(JSON.stringify(document.getElementById('screen').getBoundingClientRect()))",
    );
    const [cx, cy] = [box.x + box.width / 4, box.y + box.height / 2];
    await page.mouse('mouseMoved', cx, cy);
    await page.mouse('mousePressed', cx, cy, 'left');
    await page.mouse('mouseReleased', cx, cy, 'left');
    const pointer = await inputUntil(agent, (e) => e.t === 'button' && e.d === false);
    const moveEvent = pointer.find((e) => e.t === 'move');
    assert.ok(
      Math.abs(moveEvent.x - 0.25) < 0.05 && Math.abs(moveEvent.y - 0.5) < 0.05,
      JSON.stringify(moveEvent),
    );
    assert.deepEqual(
      pointer.filter((e) => e.t === 'button'),
      [
        { t: 'button', b: 'left', d: true },
        { t: 'button', b: 'left', d: false },
      ],
    );

    await page.key('keyDown', 'KeyA', 'a');
    await page.key('keyUp', 'KeyA', 'a');
    const keys = await inputUntil(agent, (e) => e.t === 'key' && e.d === 0);
    assert.deepEqual(
      keys.filter((e) => e.t === 'key'),
      [
        { t: 'key', k: 'a', d: 1 },
        { t: 'key', k: 'a', d: 0 },
      ],
    );

    await page.click('#clip-get');
    assert.deepEqual(await inputUntil(agent, () => true), [{ t: 'clipboard_get' }]);
    agent.send('{"kind":"text","text":"from the agent","type":"clipboard"}');
    await page.until("document.getElementById('clip').value === 'from the agent'");
    await page.eval("document.getElementById('clip').value = 'to paste'");
    await page.click('#clip-paste');
    assert.deepEqual(await inputUntil(agent, () => true), [
      { t: 'paste', kind: 'text', s: 'to paste' },
    ]);

    await page.click('#pause');
    await nextOf(agent, 'pause');
    await page.click('#resume');
    await nextOf(agent, 'resume');
    await page.click('#stop');
    await nextOf(agent, 'stop');
    agent.send('{"type":"stop"}');
    agent.ws.close(1000, 'stop');
    await page.until("devViewer.state === 'ended'");
  },
);

test('in a data relay room the viewer runs the contract over data frames', { skip }, async () => {
  const { agentPass, viewerPass } = sw.grants.redeemSession('r');
  const roomUrl = `${ws}/v1/rooms/acme/relay/ws`;
  const agent = await connect(`${roomUrl}?grant=${agentPass}`);
  const { jti } = await agent.next();
  const link = `${url}/viewer.html#mode=room&url=${encodeURIComponent(roomUrl)}&grant=${viewerPass}`;
  const page = await browser.newPage(link);
  const { from_jti: viewerJti } = await nextOf(agent, 'join');
  agent.send({ type: 'data', encoding: 'text', payload: JSON.stringify(HELLO), to: viewerJti });

  const frame = await nextOf(agent, 'data');
  assert.equal(frame.to, jti);
  assert.equal(frame.from_jti, viewerJti);
  assert.equal(frame.encoding, 'text');
  assert.equal(JSON.parse(frame.payload).type, 'welcome');

  const jpeg = await jpegIn(page, 64, 48, false);
  const hex = Buffer.from(pictureFrame(0.1, 1, jpeg))
    .toString('hex')
    .toUpperCase();
  agent.send({ type: 'data', encoding: 'hex', payload: hex, to: viewerJti });
  for (;;) {
    const reply = JSON.parse((await nextOf(agent, 'data')).payload);
    if (reply.type === 'ack') {
      assert.equal(reply.seq, 1);
      break;
    }
  }
  assert.equal(await page.eval('devViewer.transport.name'), 'room data relay');
  agent.send({ type: 'bye' });
  await page.until("devViewer.state === 'ended'");
  await agent.close();
});

test(
  'with a help code the viewer joins the help room and offers to the agent',
  { skip },
  async () => {
    const ticket = await (
      await fetch(`${url}/v1/remote/help`, { method: 'POST', body: '{}' })
    ).json();
    const [house, room] = ticket.room.split('/');
    const roomUrl = `${ticket.agent_ws.replace(/^http/, 'ws')}/v1/rooms/${house}/${room}/ws`;
    const agent = await connect(`${roomUrl}?grant=${ticket.agent_pass}`);
    const { jti } = await agent.next();

    const page = await browser.newPage(`${url}/viewer.html#mode=help&code=${ticket.code}&name=Ann`);
    const join = await nextOf(agent, 'join');
    assert.deepEqual([join.role, join.name], ['house', 'Ann']);
    const offer = await nextOf(agent, 'offer');
    assert.equal(offer.to, jti);
    assert.equal(offer.from_jti, join.from_jti);
    assert.match(offer.sdp, /webrtc-datachannel/);
    agent.send({ type: 'bye', to: join.from_jti });
    await page.until("devViewer.state === 'ended'");
    assert.ok(
      (await page.eval('devViewer.log')).some((line) => line.includes('the agent said bye')),
    );
    await agent.close();
  },
);

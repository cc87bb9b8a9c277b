// A hostile viewer on the real data channel: script in Chromium's page writes raw bytes on the
// page's own RTCDataChannel. Broken chunks, messages at the framing and input limits and one
// past them, headers that promise 16 MiB, and input batches at 64 KiB as fast as the channel
// takes them. The agent must answer each as its contract says (an error reply, a logged drop or
// silence), stay within a fixed memory bound, and keep serving the session.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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
const lab = new Lab('hostile');
after(() => lab.close());

const MiB = 1024 * 1024;

// Runs in the page before it connects. It keeps the page's data channel as `hostile.channel`
// and gives the test raw writes on it. The page numbers its messages itself; here every
// message, the page's and the test's, takes its id from one counter, so the agent sees the
// single rising sequence the framing expects, and the page's messages wait while a message of
// the test's is under way (chunks of two messages of one kind must not interleave). JSON
// replies of the agent (all fit one chunk) are kept in `hostile.replies`.
function installHostileViewer() {
  const HEADER = 13;
  const PAYLOAD = 16384;
  const HIGH = 1 << 20; // Chromium's send buffer is kept below this
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const h = { channel: null, nextId: 0, replies: [], busy: false, held: [] };
  window.hostile = h;
  let write = null;
  let pageId = 0;

  const pageSend = (chunk) => {
    const view = new DataView(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    if (view.getUint16(9, true) === 0) pageId = h.nextId++;
    view.setUint32(5, pageId, true);
    write(chunk);
  };

  h.chunk = ({ kind = 0, id = h.nextId++, index = 0, count = 1, payload = 1, magic = 'VRC1' }) => {
    const body = typeof payload === 'number' ? new Uint8Array(payload).fill(0x20) : payload;
    const bytes = new Uint8Array(HEADER + body.length);
    bytes.set(encoder.encode(magic).subarray(0, 4), 0);
    const view = new DataView(bytes.buffer);
    view.setUint8(4, kind);
    view.setUint32(5, id >>> 0, true);
    view.setUint16(9, index, true);
    view.setUint16(11, count, true);
    bytes.set(body, HEADER);
    return bytes;
  };

  // One raw data-channel message, once Chromium's send buffer has room for it.
  h.send = async (data) => {
    const channel = h.channel;
    while (channel.bufferedAmount > HIGH) {
      await new Promise((resolve) =>
        channel.addEventListener('bufferedamountlow', resolve, { once: true }),
      );
    }
    write(data);
  };

  // `bytes` cut into the chunks of one new message, as the framing says.
  h.message = async (kind, bytes) => {
    h.busy = true;
    try {
      const id = h.nextId++;
      const count = Math.max(1, Math.ceil(bytes.length / PAYLOAD));
      for (let i = 0; i < count; i++) {
        const payload = bytes.subarray(i * PAYLOAD, (i + 1) * PAYLOAD);
        await h.send(h.chunk({ kind, id, index: i, count, payload }));
      }
    } finally {
      h.busy = false;
      for (const chunk of h.held.splice(0)) pageSend(chunk);
    }
  };
  h.text = (text) => h.message(0, encoder.encode(text));

  // An input batch of exactly `size` bytes: `events`, padded with a member nobody reads.
  h.batch = (events, size) => {
    const bare = JSON.stringify({ type: 'input', events, pad: '' });
    return JSON.stringify({ type: 'input', events, pad: 'x'.repeat(size - bare.length) });
  };

  const create = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...args) {
    const channel = create.apply(this, args);
    h.channel = channel;
    channel.bufferedAmountLowThreshold = HIGH / 4;
    write = channel.send.bind(channel);
    channel.send = (chunk) => (h.busy ? h.held.push(chunk) : pageSend(chunk));
    channel.addEventListener('message', (e) => {
      if (!(e.data instanceof ArrayBuffer) || e.data.byteLength < HEADER) return;
      const view = new DataView(e.data);
      if (view.getUint8(4) !== 0 || view.getUint16(11, true) !== 1) return;
      h.replies.push(JSON.parse(decoder.decode(new Uint8Array(e.data, HEADER))));
    });
    return channel;
  };
}

const NOT_UTF8 = 'remote-agent: data-channel JSON is not UTF-8';
const ABOUT_DATA = /^remote-agent: (dropped data-channel chunk: |data-channel JSON )/;
const MALFORMED = { code: 'internal', message: 'malformed input batch', type: 'error' };
const TOO_LARGE = { code: 'too_large', message: 'input batch rejected', type: 'error' };

// The agent's resident memory now (VmRSS) or at its highest so far (VmHWM), in bytes.
function memory(pid, field = 'VmRSS') {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
}

test(
  'a hostile viewer gets its answers, cannot grow the agent, and the session goes on',
  { skip, timeout: 240000 },
  async (t) => {
    const { hosts, desktop, sw, agent } = await startDirectRoom(lab);
    const pid = agent.child.pid;
    assert.equal(readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), 'remote-agent');
    const browser = await lab.browser(hosts.viewer.ns);
    const viewer = await openViewer(browser, sw.viewerPage(hosts.agent.ip, '&connect=0'));
    await viewer.eval(`(${installHostileViewer.toString()})()`);
    await viewer.click('connect-button');
    await viewer.until(`devViewer.state === 'running'`);
    await expectColours(viewer);

    const pointerAt = (fx, fy) =>
      until(
        () => {
          const [x, y] = desktop.pointer();
          return Math.abs(x - fx * SCREEN.w) <= 2 && Math.abs(y - fy * SCREEN.h) <= 2;
        },
        () => `the pointer at ${fx}, ${fy} (it is at ${desktop.pointer()})`,
      );
    // The agent's input path is open and warm before the first sample.
    await viewer.pointTo(0.5, 0.5);
    await pointerAt(0.5, 0.5);
    await morePictures(viewer, 3);
    const before = memory(pid);

    // Runs `script` in the page (with `hostile` in scope), then a ping and a message that is
    // not UTF-8. Messages are handled in order, so once the pong is back and the line about
    // the last one is written, everything the script sent has been answered: returns the
    // agent's lines about the viewer's data and the error replies since `script` began.
    let round = 0;
    async function exchange(script) {
      const mark = agent.lines.length;
      const replied = await viewer.eval('hostile.replies.length');
      const at = `round-${++round}`;
      await viewer.eval(`(async () => {
        ${script};
        await hostile.text(JSON.stringify({ type: 'ping', at: '${at}' }));
        await hostile.message(0, new Uint8Array([0x7b, 0xff, 0x7d]));
      })()`);
      await viewer.until(`hostile.replies.some((r) => r.type === 'pong' && r.at === '${at}')`);
      await until(
        () => agent.lines.slice(mark).includes(NOT_UTF8),
        'the line about the last message',
      );
      const lines = agent.lines.slice(mark).filter((l) => ABOUT_DATA.test(l));
      lines.splice(lines.lastIndexOf(NOT_UTF8), 1);
      const errors = (await viewer.eval(`hostile.replies.slice(${replied})`)).filter(
        (r) => r.type === 'error',
      );
      return { lines, errors };
    }
    const drop = (text) => `remote-agent: dropped data-channel chunk: ${text}`;

    // Broken chunks, one data-channel message each: every one is dropped with its reason and
    // never answered. The last pair breaks a message half-way, which drops the message.
    const broken = [
      ['hostile.chunk({ payload: 1 }).subarray(0, 12)', 'chunk is shorter than 13 bytes'],
      ["hostile.chunk({ magic: 'VRC2' })", 'chunk magic is not VRC1'],
      ['hostile.chunk({ kind: 7 })', 'unknown chunk kind 7'],
      ['hostile.chunk({ payload: 0 })', 'chunk payload is empty'],
      ['hostile.chunk({ payload: 16385 })', 'chunk payload is 16385 bytes; the cap is 16384'],
      ['hostile.chunk({ count: 0 })', 'parts is zero'],
      ['hostile.chunk({ count: 1025 })', 'message needs 1025 parts; the cap is 1024'],
      ['hostile.chunk({ index: 3, count: 2 })', 'part 3 is not below parts 2'],
    ];
    const chunks = await exchange(`
      for (const chunk of [${broken.map(([chunk]) => chunk).join(', ')}]) await hostile.send(chunk);
      const id = hostile.nextId++;
      await hostile.send(hostile.chunk({ id, index: 0, count: 2, payload: 100 }));
      await hostile.send(hostile.chunk({ id, index: 1, count: 3, payload: 100 }));`);
    assert.deepEqual(chunks.lines, [
      ...broken.map(([, text]) => drop(text)),
      drop('parts changed from 2 to 3'),
    ]);
    assert.deepEqual(chunks.errors, []);

    // Whole messages the agent cannot use: a text message (the contract is binary), a picture
    // from the viewer, text that is not JSON, JSON nested deeper than any parser stack should
    // follow, and unknown types are all dropped in silence; bytes that are not UTF-8 are
    // logged; an unreadable input batch is answered.
    const messages = await exchange(`
      await hostile.send('{"type":"ping","at":"as text"}');
      await hostile.message(1, new Uint8Array(40000).fill(7));
      await hostile.text('not json {');
      await hostile.text('['.repeat(100000) + ']'.repeat(100000));
      await hostile.text(JSON.stringify({ type: 'bogus', events: [] }));
      await hostile.text(JSON.stringify([1, 2, 3]));
      await hostile.message(0, new Uint8Array([0x22, 0xc3, 0x28, 0x22]));
      await hostile.text(JSON.stringify({ type: 'input', events: [{ t: 'warp' }] }));`);
    assert.deepEqual(messages.lines, [NOT_UTF8]);
    assert.deepEqual(messages.errors, [MALFORMED]);
    assert.ok(!(await viewer.eval(`hostile.replies.some((r) => r.at === 'as text')`)));

    // The limits, and one past each. A 16384-byte message is one full chunk and an input
    // batch of 65536 bytes and 300 events is applied: the pointer lands where their last
    // moves go. 65537 bytes, or 301 events, are refused whole, and so is a message of the
    // full 1024 chunks (16 MiB), which arrives complete and is far past the input limit.
    const moves = (count, fx, fy) =>
      JSON.stringify(
        Array.from({ length: count }, (_, i) =>
          i === count - 1 ? { t: 'move', x: fx, y: fy } : { t: 'move', x: i / count, y: 0.9 },
        ),
      );
    const oneChunk = await exchange(`
      await hostile.text(hostile.batch(${moves(5, 0.25, 0.75)}, 16384));`);
    assert.deepEqual(oneChunk, { lines: [], errors: [] });
    await pointerAt(0.25, 0.75);
    const limits = await exchange(`
      await hostile.text(hostile.batch(${moves(300, 0.75, 0.25)}, 65536));
      await hostile.text(hostile.batch(${moves(300, 0.1, 0.1)}, 65537));
      await hostile.text(JSON.stringify({ type: 'input', events: ${moves(301, 0.1, 0.1)} }));
      await hostile.text(hostile.batch([], 16 * 1024 * 1024));`);
    assert.deepEqual(limits, { lines: [], errors: [TOO_LARGE, TOO_LARGE, TOO_LARGE] });
    await pointerAt(0.75, 0.25);

    // Headers that promise a 16 MiB message which never comes: each is evicted by the next.
    // Then input batches at the 64 KiB limit, as fast as the channel takes them; the last
    // move of each goes to the same spot.
    const flood = `
      for (let i = 0; i < 64; i++) {
        const index = i % 2 ? 1023 : 0;
        await hostile.send(hostile.chunk({ index, count: 1024, payload: 16384 }));
      }
      const batch = hostile.batch(${moves(300, 0.6, 0.4)}, 65536);
      for (let i = 0; i < 200; i++) await hostile.text(batch);`;
    const startedAt = Date.now();
    assert.deepEqual(await exchange(flood), { lines: [], errors: [] });
    t.diagnostic(`first flood: ${((Date.now() - startedAt) / 1000).toFixed(1)} s`);
    await pointerAt(0.6, 0.4);
    const afterFirst = memory(pid);

    // The same again: an agent that keeps anything per message grows here.
    await viewer.pointTo(0.5, 0.5);
    await pointerAt(0.5, 0.5);
    assert.deepEqual(await exchange(`${flood}
      await hostile.text(hostile.batch([], 16 * 1024 * 1024));`), {
      lines: [],
      errors: [TOO_LARGE],
    });
    await pointerAt(0.6, 0.4);
    const afterSecond = memory(pid);
    const peak = memory(pid, 'VmHWM');
    t.diagnostic(
      `VmRSS ${(before / MiB).toFixed(1)} MiB before, ${(afterFirst / MiB).toFixed(1)} MiB ` +
        `after the first flood, ${(afterSecond / MiB).toFixed(1)} MiB after the second; ` +
        `VmHWM ${(peak / MiB).toFixed(1)} MiB`,
    );
    // The most a viewer can make the agent hold at once is one message at the framing's limit
    // (16 MiB): while it is put together, once handed to the session and once read there as
    // JSON. With the allocator's slack, four times that bounds the peak, and so everything
    // after it. Nothing is kept per message: a second flood, with the 16 MiB message again,
    // adds nothing.
    assert.ok(peak - before <= 64 * MiB, `peaked ${(peak - before) / MiB} MiB above the start`);
    assert.ok(
      afterSecond - afterFirst <= 8 * MiB,
      `grew by ${(afterSecond - afterFirst) / MiB} MiB more in the second flood`,
    );

    // Still serving: pictures come, the page's own pointer lands, and its stop ends it.
    await morePictures(viewer, 3);
    await viewer.pointTo(0.3, 0.3);
    await pointerAt(0.3, 0.3);
    await viewer.click('stop');
    const result = await agent.ended();
    assert.equal(result.code, 0, agent.tail());
    assert.equal(lastLine(result), 'remote-agent: stop from viewer');
  },
);

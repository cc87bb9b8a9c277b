import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ChunkKind,
  encodeChunks,
  Reassembler,
  pictureFrame,
  parsePicture,
  fromHex,
  toJson,
  parseMessage,
  welcome,
  monitor,
  key,
  InputQueue,
  keyName,
  normalise,
  move,
} from '../public/protocol.mjs';

const hex = (bytes, n = 13) =>
  Buffer.from(bytes.subarray(0, n)).toString('hex').match(/../g).join(' ');
const bytesOf = (n, seed = 0) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff);

// A chunk with the given header fields and payload length, for the reassembler's error paths.
function chunk({ kind = 0, id = 1, index = 0, count = 1, length = 1, magic = 'VRC1' } = {}) {
  const c = new Uint8Array(13 + length);
  const v = new DataView(c.buffer);
  c.set(Buffer.from(magic), 0);
  c[4] = kind;
  v.setUint32(5, id, true);
  v.setUint16(9, index, true);
  v.setUint16(11, count, true);
  c.fill(0x61, 13);
  return c;
}

test('chunk headers match the worked vectors', () => {
  const json = new TextEncoder().encode('{"type":"welcome"}');
  const one = encodeChunks(ChunkKind.Json, 7, json);
  assert.equal(one.length, 1);
  assert.equal(hex(one[0]), '56 52 43 31 00 07 00 00 00 00 00 01 00');

  const two = encodeChunks(ChunkKind.Picture, 8, bytesOf(16400));
  assert.deepEqual(
    two.map((c) => c.length - 13),
    [16384, 16],
  );
  assert.equal(hex(two[0]), '56 52 43 31 01 08 00 00 00 00 00 02 00');
  assert.equal(hex(two[1]), '56 52 43 31 01 08 00 00 00 01 00 02 00');
});

test('message sizes map to part counts and limits', () => {
  for (const [size, parts] of [
    [1, 1],
    [16384, 1],
    [16385, 2],
    [16777216, 1024],
  ]) {
    assert.equal(
      encodeChunks(ChunkKind.Picture, 0, new Uint8Array(size)).length,
      parts,
      `size ${size}`,
    );
  }
  assert.throws(() => encodeChunks(0, 0, new Uint8Array(16777217)), {
    message: 'message needs 1025 parts; the cap is 1024',
  });
  assert.throws(() => encodeChunks(0, 0, new Uint8Array(0)), {
    message: 'a logical message cannot be empty',
  });
});

test('broken chunks give their error texts', () => {
  const cases = [
    [new Uint8Array(12), 'chunk is shorter than 13 bytes'],
    [chunk({ magic: 'VRC2' }), 'chunk magic is not VRC1'],
    [chunk({ kind: 2 }), 'unknown chunk kind 2'],
    [chunk({ length: 0 }), 'chunk payload is empty'],
    [chunk({ length: 16385 }), 'chunk payload is 16385 bytes; the cap is 16384'],
    [chunk({ count: 0 }), 'parts is zero'],
    [chunk({ count: 1025 }), 'message needs 1025 parts; the cap is 1024'],
    [chunk({ index: 3, count: 2 }), 'part 3 is not below parts 2'],
  ];
  for (const [bytes, text] of cases) {
    assert.throws(() => new Reassembler().push(bytes), { message: text });
  }
});

test('reassembly survives reordering, duplicates and interleaved kinds', () => {
  const r = new Reassembler();
  const picture = bytesOf(40000, 3);
  const parts = encodeChunks(ChunkKind.Picture, 4, picture);
  const json = encodeChunks(ChunkKind.Json, 5, new TextEncoder().encode('{"type":"ping"}'));
  assert.equal(r.push(parts[2]), null);
  assert.equal(r.push(parts[2]), null);
  const done = r.push(json[0]);
  assert.equal(new TextDecoder().decode(done.bytes), '{"type":"ping"}');
  assert.equal(r.push(parts[1]), null);
  const whole = r.push(parts[0]);
  assert.deepEqual([whole.kind, whole.id], [ChunkKind.Picture, 4]);
  assert.deepEqual(whole.bytes, picture);
});

test('newer ids evict partial messages, older and poisoned ids are ignored', () => {
  const r = new Reassembler();
  const five = encodeChunks(0, 5, bytesOf(20000));
  assert.equal(r.push(five[0]), null);
  assert.ok(r.push(encodeChunks(0, 6, bytesOf(5))[0]));
  assert.equal(r.push(five[1]), null);

  const wrap = new Reassembler();
  assert.ok(wrap.push(encodeChunks(0, 0xffffffff, bytesOf(3))[0]));
  assert.ok(wrap.push(encodeChunks(0, 0, bytesOf(3))[0]), 'id 0 is newer than 0xFFFFFFFF');

  const poisoned = new Reassembler();
  assert.throws(() => poisoned.push(chunk({ id: 9, index: 3, count: 2 })));
  assert.equal(poisoned.push(chunk({ id: 9, index: 0, count: 1 })), null);
  assert.ok(poisoned.push(chunk({ id: 10, index: 0, count: 1 })));
  assert.ok(
    poisoned.push(chunk({ id: 10, index: 0, count: 1 })),
    'the same id again is a new message',
  );
});

test('a changed part count poisons the message', () => {
  const r = new Reassembler();
  assert.equal(r.push(chunk({ id: 3, index: 0, count: 3 })), null);
  assert.throws(() => r.push(chunk({ id: 3, index: 1, count: 2 })), {
    message: 'parts changed from 3 to 2',
  });
  assert.equal(r.push(chunk({ id: 3, index: 1, count: 3 })), null);
});

test('picture frame header matches the worked vectors and parses back', () => {
  const jpeg = Uint8Array.of(0xff, 0xd8, 0xff, 0xe0);
  const frame = pictureFrame(12.5, 2, jpeg);
  assert.equal(hex(frame, 16), '44 49 56 4d 00 00 00 00 00 00 29 40 02 00 00 00');
  assert.equal(
    hex(pictureFrame(0, 1, jpeg), 16),
    '44 49 56 4d 00 00 00 00 00 00 00 00 01 00 00 00',
  );
  assert.deepEqual(parsePicture(frame), { media: 12.5, seq: 2, jpeg });
  assert.throws(() => parsePicture(new Uint8Array(15)), /header alone is 16/);
  assert.throws(() => parsePicture(pictureFrame(0, 1, jpeg).fill(0, 0, 1)), /magic/);
  assert.deepEqual(parsePicture(fromHex(Buffer.from(frame).toString('hex').toUpperCase())).seq, 2);
  assert.throws(() => fromHex('4G'), /not hex/);
});

test('messages are compact with sorted keys and only typed objects are read', () => {
  assert.equal(
    toJson(welcome({ session: 's', fps: 20, quality: 60 })),
    '{"clipboard":true,"fps":20,"quality":60,"session":"s","type":"welcome","version":1}',
  );
  assert.equal(
    toJson(welcome({ session: 's', extensions: ['monitors', 'control'] })),
    '{"clipboard":true,"extensions":["monitors","control"],"fps":0,"quality":0,"session":"s",' +
      '"type":"welcome","version":1}',
  );
  assert.equal(toJson(monitor(1)), '{"index":1,"type":"monitor"}');
  assert.equal(toJson({ type: 'offer', sdp: 'x', to: undefined }), '{"sdp":"x","type":"offer"}');
  assert.deepEqual(key('ctrl+v'), { t: 'key', k: 'ctrl+v' });
  for (const text of ['[1]', 'nope', '{"type":3}', 'null']) assert.equal(parseMessage(text), null);
  assert.deepEqual(parseMessage('{"type":"stats","fps":1.5}'), { type: 'stats', fps: 1.5 });
});

test('browser keys map to the agent key names', () => {
  const table = {
    KeyA: 'a',
    KeyZ: 'z',
    Digit0: '0',
    F12: 'F12',
    F13: null,
    Enter: 'Return',
    Space: 'space',
    ControlLeft: 'Control_L',
    MetaRight: 'Super_R',
    PageUp: 'Prior',
    ArrowUp: 'Up',
    Numpad7: 'KP_7',
    NumpadEnter: 'KP_Enter',
    Quote: 'apostrophe',
    IntlBackslash: null,
  };
  for (const [code, name] of Object.entries(table)) assert.equal(keyName(code), name, code);
});

test('input queue collapses moves and splits batches at 300 events', () => {
  const q = new InputQueue();
  q.push(move(0.1, 0.1));
  q.push(move(0.2, 0.2));
  q.push({ t: 'button', b: 'left', d: true });
  q.push(move(0.3, 0.3));
  assert.deepEqual(q.take(), [
    [move(0.2, 0.2), { t: 'button', b: 'left', d: true }, move(0.3, 0.3)],
  ]);
  for (let i = 0; i < 301; i++) q.push(key('a', i % 2));
  assert.deepEqual(
    q.take().map((b) => b.length),
    [300, 1],
  );
  assert.deepEqual(q.take(), []);
  assert.deepEqual(normalise(-5, 150, 200, 100), { x: 0, y: 1 });
});

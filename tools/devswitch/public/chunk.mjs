// Chunk framing for the data channel: every logical message (JSON text or picture frame) is cut
// into binary chunks with a 13-byte header, and reassembled on the other side. Works in the
// browser and in Node (Uint8Array only).

export const HEADER_SIZE = 13;
export const MAX_PAYLOAD = 16384;
export const MAX_PARTS = 1024;
export const ChunkKind = Object.freeze({ Json: 0, Picture: 1 });

const MAGIC = [0x56, 0x52, 0x43, 0x31]; // "VRC1"

export class ChunkError extends Error {}

function fail(text) {
  throw new ChunkError(text);
}

// Cuts `bytes` into chunks of message `id`; throws ChunkError for an empty or oversized message.
export function encodeChunks(kind, id, bytes) {
  if (bytes.length === 0) fail('a logical message cannot be empty');
  const parts = Math.ceil(bytes.length / MAX_PAYLOAD);
  if (parts > MAX_PARTS) fail(`message needs ${parts} parts; the cap is ${MAX_PARTS}`);
  const chunks = [];
  for (let i = 0; i < parts; i++) {
    const slice = bytes.subarray(i * MAX_PAYLOAD, Math.min((i + 1) * MAX_PAYLOAD, bytes.length));
    const chunk = new Uint8Array(HEADER_SIZE + slice.length);
    const view = new DataView(chunk.buffer);
    chunk.set(MAGIC, 0);
    view.setUint8(4, kind);
    view.setUint32(5, id >>> 0, true);
    view.setUint16(9, i, true);
    view.setUint16(11, parts, true);
    chunk.set(slice, HEADER_SIZE);
    chunks.push(chunk);
  }
  return chunks;
}

// Per-kind reassembly state: at most one unfinished message; newer ids evict older ones, and a
// message that failed stays ignored ("poisoned") until a newer id arrives.
class KindState {
  constructor() {
    this.partial = null;
    this.current = null;
    this.poisoned = null;
  }
}

export class Reassembler {
  constructor() {
    this.kinds = [new KindState(), new KindState()];
  }

  // Returns {kind, id, bytes} when `chunk` completes a message, null when nothing is complete
  // yet (or the chunk was ignored); throws ChunkError for a broken chunk.
  push(chunk) {
    if (chunk.length < HEADER_SIZE) fail(`chunk is shorter than ${HEADER_SIZE} bytes`);
    if (MAGIC.some((b, i) => chunk[i] !== b)) fail('chunk magic is not VRC1');
    const kind = chunk[4];
    if (kind > 1) fail(`unknown chunk kind ${kind}`);
    const view = new DataView(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    const id = view.getUint32(5, true);
    const index = view.getUint16(9, true);
    const count = view.getUint16(11, true);
    const state = this.kinds[kind];
    const poison = (text) => {
      state.partial = null;
      state.poisoned = id;
      fail(text);
    };
    const length = chunk.length - HEADER_SIZE;
    if (length === 0) poison('chunk payload is empty');
    if (length > MAX_PAYLOAD) poison(`chunk payload is ${length} bytes; the cap is ${MAX_PAYLOAD}`);
    if (count === 0) poison('parts is zero');
    if (count > MAX_PARTS) poison(`message needs ${count} parts; the cap is ${MAX_PARTS}`);
    if (index >= count) poison(`part ${index} is not below parts ${count}`);

    if (state.current === null) {
      state.current = id;
    } else if (id !== state.current) {
      if (((id - state.current) | 0) < 0) return null; // older, with 32-bit wrap-around
      state.partial = null;
      state.current = id;
      if (state.poisoned !== id) state.poisoned = null;
    }
    if (state.poisoned === id) return null;

    if (state.partial === null) {
      state.partial = { parts: new Array(count).fill(null), received: 0, count };
    } else if (state.partial.count !== count) {
      poison(`parts changed from ${state.partial.count} to ${count}`);
    }
    const partial = state.partial;
    if (partial.parts[index] !== null) return null;
    partial.parts[index] = chunk.slice(HEADER_SIZE);
    partial.received++;
    if (partial.received < partial.count) return null;

    const total = partial.parts.reduce((sum, p) => sum + p.length, 0);
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const p of partial.parts) {
      bytes.set(p, at);
      at += p.length;
    }
    state.partial = null;
    return { kind, id, bytes };
  }
}

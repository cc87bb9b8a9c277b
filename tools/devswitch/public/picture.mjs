// Picture frames: a 16-byte header (magic "DIVM", media time as a little-endian float64,
// sequence number as a little-endian uint32) followed by the JPEG file.

export const PICTURE_HEADER_SIZE = 16;
const MAGIC = [0x44, 0x49, 0x56, 0x4d]; // "DIVM"

export function pictureFrame(media, seq, jpeg) {
  const frame = new Uint8Array(PICTURE_HEADER_SIZE + jpeg.length);
  const view = new DataView(frame.buffer);
  frame.set(MAGIC, 0);
  view.setFloat64(4, media, true);
  view.setUint32(12, seq >>> 0, true);
  frame.set(jpeg, PICTURE_HEADER_SIZE);
  return frame;
}

// Returns {media, seq, jpeg}; throws for anything that is not a picture frame.
export function parsePicture(frame) {
  if (frame.length < PICTURE_HEADER_SIZE) {
    throw new Error(`picture frame is ${frame.length} bytes; the header alone is 16`);
  }
  if (MAGIC.some((b, i) => frame[i] !== b)) throw new Error('picture magic is not DIVM');
  const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
  return {
    media: view.getFloat64(4, true),
    seq: view.getUint32(12, true),
    jpeg: frame.subarray(PICTURE_HEADER_SIZE),
  };
}

// The room's data relay carries a picture as upper-case hexadecimal text.
export function fromHex(text) {
  if (text.length % 2 !== 0 || /[^0-9a-fA-F]/.test(text)) throw new Error('payload is not hex');
  const bytes = new Uint8Array(text.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(text.substr(i * 2, 2), 16);
  return bytes;
}

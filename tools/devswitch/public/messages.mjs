// JSON messages of the desktop contract (viewer side) and of the room socket.

// Compact JSON with object keys in ascending order, as the agent writes its own messages.
export function toJson(value) {
  return JSON.stringify(sortKeys(value));
}

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) {
    if (value[key] !== undefined) out[key] = sortKeys(value[key]);
  }
  return out;
}

// A JSON object with a string "type", or null for anything else (such messages are ignored).
export function parseMessage(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  return typeof value.type === 'string' ? value : null;
}

// Viewer to agent.
// `extensions` names the extensions of the contract the viewer speaks; without it the agent
// sends none of their messages.
export const welcome = ({
  session = '',
  fps = 0,
  quality = 0,
  clipboard = true,
  extensions = undefined,
} = {}) => ({
  type: 'welcome',
  version: 1,
  session,
  fps,
  quality,
  clipboard,
  extensions,
});
// Asks to be shown another monitor (extension "monitors").
export const monitor = (index) => ({ type: 'monitor', index });
export const ack = (seq) => ({ type: 'ack', seq });
export const ping = (at) => ({ type: 'ping', at });
export const pause = () => ({ type: 'pause' });
export const resume = () => ({ type: 'resume' });
export const stop = () => ({ type: 'stop' });
export const viewerError = (message) => ({ type: 'error', message });
export const input = (events) => ({ type: 'input', events });

// Input events.
export const move = (x, y) => ({ t: 'move', x, y });
export const moveRel = (dx, dy) => ({ t: 'move_rel', dx, dy });
export const button = (b, d) => ({ t: 'button', b, d });
export const wheel = (dy, dx) => ({ t: 'wheel', dy, dx });
export const key = (k, d) => (d === undefined ? { t: 'key', k } : { t: 'key', k, d });
export const typeText = (s) => ({ t: 'type', s });
export const release = () => ({ t: 'release' });
export const clipboardGet = () => ({ t: 'clipboard_get' });
export const clipboardSet = (s) => ({ t: 'clipboard_set', kind: 'text', s });
export const paste = (s) => ({ t: 'paste', kind: 'text', s });

// Room socket messages (the switch adds "from_jti" when it forwards them).
export const offer = (sdp, to) => ({ type: 'offer', sdp, to });
export const ice = (candidate, to) => ({ type: 'ice', candidate, to });
export const bye = (to) => ({ type: 'bye', to });
export const dataFrame = (payload, to) => ({ type: 'data', encoding: 'text', payload, to });

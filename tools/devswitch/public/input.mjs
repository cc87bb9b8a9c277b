// Turning browser input into the agent's input events.

export const MAX_BATCH_EVENTS = 300;

// KeyboardEvent.code (the physical key) to the agent's key names.
const NAMED = {
  Escape: 'Escape',
  Tab: 'Tab',
  Enter: 'Return',
  Backspace: 'BackSpace',
  Space: 'space',
  Minus: 'minus',
  Equal: 'equal',
  BracketLeft: 'bracketleft',
  BracketRight: 'bracketright',
  Semicolon: 'semicolon',
  Quote: 'apostrophe',
  Backquote: 'grave',
  Backslash: 'backslash',
  Comma: 'comma',
  Period: 'period',
  Slash: 'slash',
  ShiftLeft: 'Shift_L',
  ShiftRight: 'Shift_R',
  ControlLeft: 'Control_L',
  ControlRight: 'Control_R',
  AltLeft: 'Alt_L',
  AltRight: 'Alt_R',
  MetaLeft: 'Super_L',
  MetaRight: 'Super_R',
  Home: 'Home',
  End: 'End',
  PageUp: 'Prior',
  PageDown: 'Next',
  Insert: 'Insert',
  Delete: 'Delete',
  ArrowLeft: 'Left',
  ArrowUp: 'Up',
  ArrowRight: 'Right',
  ArrowDown: 'Down',
  PrintScreen: 'Print',
  ContextMenu: 'Menu',
  NumLock: 'Num_Lock',
  ScrollLock: 'Scroll_Lock',
  CapsLock: 'Caps_Lock',
  Pause: 'Pause',
  NumpadEnter: 'KP_Enter',
  NumpadDivide: 'KP_Divide',
  NumpadMultiply: 'KP_Multiply',
  NumpadSubtract: 'KP_Subtract',
  NumpadAdd: 'KP_Add',
  NumpadDecimal: 'KP_Decimal',
};

// The agent's name for a physical key, or null when it has none.
export function keyName(code) {
  if (NAMED[code]) return NAMED[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return `KP_${m[1]}`;
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return code;
  return null;
}

// DOM mouse button number to the agent's button name.
export function buttonName(button) {
  return ['left', 'middle', 'right'][button] ?? null;
}

// Pointer position on an element of the given size, as 0..1 from the top-left corner.
export function normalise(offsetX, offsetY, width, height) {
  const clamp = (v) => Math.min(1, Math.max(0, v));
  return { x: clamp(offsetX / width), y: clamp(offsetY / height) };
}

// Collects events between flushes. Consecutive absolute moves collapse into the newest one, and
// a flush yields batches of at most 300 events each.
export class InputQueue {
  constructor() {
    this.events = [];
  }

  push(event) {
    const last = this.events[this.events.length - 1];
    if (event.t === 'move' && last?.t === 'move') {
      this.events[this.events.length - 1] = event;
    } else {
      this.events.push(event);
    }
  }

  take() {
    const batches = [];
    for (let i = 0; i < this.events.length; i += MAX_BATCH_EVENTS) {
      batches.push(this.events.slice(i, i + MAX_BATCH_EVENTS));
    }
    this.events = [];
    return batches;
  }
}

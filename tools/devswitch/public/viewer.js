// The viewer page: connects to an agent, draws its pictures, acknowledges them, and sends the
// pointer, keyboard, clipboard and control messages of the desktop contract.
import {
  parseMessage,
  parsePicture,
  welcome,
  monitor,
  ack,
  ping,
  pause,
  resume,
  stop,
  input,
  move,
  button,
  wheel,
  key,
  typeText,
  release,
  clipboardGet,
  clipboardSet,
  paste,
  InputQueue,
  keyName,
  buttonName,
  normalise,
} from './protocol.mjs';
import { openServe, openRoom } from './transports.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const context = canvas.getContext('2d');
const FLUSH_MS = 33;
const PING_MS = 5000;
const LOG_LINES = 500;

// Everything the page knows about the current session; also read by browser-driven tests.
const viewer = {
  state: 'idle',
  transport: null,
  hello: null,
  geometry: null,
  welcomed: false,
  stopSent: false,
  pictures: 0,
  lastSeq: 0,
  bytes: 0,
  agentStats: null,
  rttMs: null,
  clipboard: null,
  // What the extensions told: the desktop's monitors, and whether the local person lets the
  // viewer's input through.
  monitors: null,
  controlAllowed: true,
  log: [],
};
window.devViewer = viewer;

const queue = new InputQueue();
let timers = [];
let rate = { at: performance.now(), pictures: 0, bytes: 0, fps: 0, kbps: 0 };
let drawing = Promise.resolve();

function log(text) {
  const line = `${new Date().toISOString().slice(11, 23)} ${text}`;
  viewer.log.push(line);
  if (viewer.log.length > LOG_LINES) viewer.log.shift();
  const box = $('log');
  box.textContent = viewer.log.join('\n');
  box.scrollTop = box.scrollHeight;
}

function setState(state) {
  viewer.state = state;
  $('state').textContent = state;
  const live = state === 'running' || state === 'paused';
  for (const id of [
    'pause',
    'resume',
    'stop',
    'release',
    'type',
    'clip-get',
    'clip-set',
    'clip-paste',
  ]) {
    $(id).disabled = !live;
  }
  $('disconnect').disabled = state === 'idle' || state === 'ended';
  $('connect-button').disabled = !$('disconnect').disabled;
  showStats();
}

function showStats() {
  const s = viewer.agentStats;
  const rows = [
    ['transport', viewer.transport?.name ?? '-'],
    ['agent', viewer.hello ? `${viewer.hello.agent?.name} (${viewer.hello.agent?.id})` : '-'],
    ['screen', `${canvas.width}x${canvas.height}`],
    ['pictures', viewer.pictures],
    ['last seq', viewer.lastSeq],
    ['received', `${rate.fps.toFixed(1)} fps, ${rate.kbps.toFixed(0)} kbps`],
    ['round trip', viewer.rttMs === null ? '-' : `${viewer.rttMs.toFixed(1)} ms`],
    ['agent fps', s ? s.fps?.toFixed(1) : '-'],
    ['agent kbps', s ? s.kbps?.toFixed(0) : '-'],
    ['capture / encode', s ? `${s.capture_ms?.toFixed(1)} / ${s.encode_ms?.toFixed(1)} ms` : '-'],
    ['agent queue, seq', s ? `${s.queue}, ${s.seq}` : '-'],
  ];
  $('stats').replaceChildren(
    ...rows.map(([name, value]) => {
      const tr = document.createElement('tr');
      for (const text of [name, String(value)]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      return tr;
    }),
  );
}

function send(message) {
  viewer.transport?.sendJson(message);
}

function onJson(text) {
  const message = parseMessage(text);
  if (!message) return;
  switch (message.type) {
    case 'hello': {
      viewer.hello = message;
      if (message.screen?.w && message.screen?.h) resize(message.screen.w, message.screen.h);
      send(
        welcome({
          session: `viewer-${Date.now().toString(36)}`,
          fps: Number($('fps').value) || 0,
          quality: Number($('quality').value) || 0,
          extensions: extensions.length ? extensions : undefined,
        }),
      );
      viewer.welcomed = true;
      log(`agent hello from ${message.agent?.name ?? '?'}; welcome sent`);
      setState('running');
      return;
    }
    case 'geometry':
      viewer.geometry = message.screen ?? null;
      if (message.screen?.w && message.screen?.h) resize(message.screen.w, message.screen.h);
      return;
    case 'stats':
      viewer.agentStats = message;
      showStats();
      return;
    case 'monitors':
      showMonitors(message);
      return;
    case 'monitor-refused':
      log(`the agent has no monitor ${message.index}`);
      return;
    case 'control':
      viewer.controlAllowed = message.allowed !== false;
      $('paused-banner').hidden = viewer.controlAllowed;
      log(viewer.controlAllowed ? 'control allowed again' : 'the local person paused control');
      return;
    case 'pong':
      if (typeof message.at === 'number') viewer.rttMs = performance.now() - message.at;
      return;
    case 'clipboard':
      viewer.clipboard = message;
      if (message.kind === 'text') $('clip').value = message.text ?? '';
      log(message.kind === 'text' ? 'clipboard received' : `clipboard: ${message.error}`);
      return;
    case 'consent':
      setState('waiting for the customer to allow');
      log('the customer has not allowed yet');
      return;
    case 'error':
      log(`agent error ${message.code ?? ''}: ${message.message ?? ''}`);
      return;
    case 'stop':
      finish(viewer.stopSent ? 'stopped' : 'stopped by the agent');
      return;
    default:
  }
}

function showMonitors(message) {
  viewer.monitors = message;
  const chooser = $('monitor');
  chooser.replaceChildren(
    ...(message.list ?? []).map((m) => {
      const option = document.createElement('option');
      option.value = String(m.index);
      const name = m.name ? ` ${m.name}` : '';
      option.textContent = `${m.index}${name} ${m.w}x${m.h}${m.primary ? ' (primary)' : ''}`;
      return option;
    }),
  );
  chooser.value = String(message.current ?? 0);
  chooser.hidden = false;
  log(`${message.list?.length ?? 0} monitors; showing ${message.current}`);
}

function resize(width, height) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    log(`screen ${width}x${height}`);
  }
}

// Pictures are drawn in arrival order; each is acknowledged once shown (or found unreadable, so
// that a broken picture cannot hold up the stream).
function onPicture(bytes) {
  let frame;
  try {
    frame = parsePicture(bytes);
  } catch (error) {
    log(`picture dropped: ${error.message}`);
    return;
  }
  viewer.bytes += bytes.length;
  rate.bytes += bytes.length;
  drawing = drawing.then(async () => {
    try {
      const bitmap = await createImageBitmap(new Blob([frame.jpeg], { type: 'image/jpeg' }));
      if (viewer.pictures === 0 && !viewer.hello?.screen) resize(bitmap.width, bitmap.height);
      context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      bitmap.close();
    } catch (error) {
      log(`picture ${frame.seq} could not be decoded: ${error.message}`);
    }
    viewer.pictures++;
    rate.pictures++;
    viewer.lastSeq = frame.seq;
    send(ack(frame.seq));
  });
}

function tickRate() {
  const now = performance.now();
  const seconds = (now - rate.at) / 1000;
  rate = {
    at: now,
    pictures: 0,
    bytes: 0,
    fps: rate.pictures / seconds,
    kbps: (rate.bytes * 8) / seconds / 1000,
  };
  showStats();
}

function finish(reason) {
  if (viewer.state === 'ended' || viewer.state === 'idle') return;
  for (const t of timers) clearInterval(t);
  timers = [];
  viewer.transport?.close();
  log(`session ended: ${reason}`);
  setState('ended');
}

async function helpRoom(code, name) {
  const res = await fetch('/v1/remote/help/join', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ code, name }),
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`the switch refused the code: ${reply.error?.code ?? res.status}`);
  log(`help code accepted; room ${reply.room}`);
  return reply;
}

async function connect() {
  Object.assign(viewer, {
    hello: null,
    monitors: null,
    controlAllowed: true,
    geometry: null,
    welcomed: false,
    stopSent: false,
    pictures: 0,
    lastSeq: 0,
    bytes: 0,
    agentStats: null,
  });
  $('monitor').hidden = true;
  $('paused-banner').hidden = true;
  setState('connecting');
  const events = {
    json: onJson,
    picture: onPicture,
    log,
    ended: (reason) => finish(reason),
  };
  const mode = $('mode').value;
  try {
    if (mode === 'serve') {
      viewer.transport = openServe($('url').value, $('grant').value, events);
    } else {
      let url = $('url').value;
      let grant = $('grant').value;
      if (mode === 'help')
        ({ room_url: url, grant } = await helpRoom($('code').value, $('name').value));
      viewer.transport = openRoom(url, grant, events, {
        transport: $('transport').value,
        roomIceServers: params.get('ice') !== 'none',
      });
    }
  } catch (error) {
    log(error.message);
    setState('ended');
    return;
  }
  setState('waiting for the agent');
  timers.push(setInterval(flushInput, FLUSH_MS));
  timers.push(setInterval(() => viewer.welcomed && send(ping(performance.now())), PING_MS));
  timers.push(setInterval(tickRate, 1000));
}

function flushInput() {
  if (!viewer.welcomed) {
    queue.take();
    return;
  }
  for (const events of queue.take()) send(input(events));
}

function pointer(e) {
  const box = canvas.getBoundingClientRect();
  const { x, y } = normalise(e.clientX - box.left, e.clientY - box.top, box.width, box.height);
  queue.push(move(x, y));
}

canvas.addEventListener('mousemove', pointer);
canvas.addEventListener('mousedown', (e) => {
  canvas.focus();
  pointer(e);
  const name = buttonName(e.button);
  if (name) queue.push(button(name, true));
  e.preventDefault();
});
canvas.addEventListener('mouseup', (e) => {
  pointer(e);
  const name = buttonName(e.button);
  if (name) queue.push(button(name, false));
  e.preventDefault();
});
canvas.addEventListener('contextmenu', (e) => e.preventDefault());
canvas.addEventListener(
  'wheel',
  (e) => {
    // One notch is about 100 pixels or 3 lines of browser scrolling.
    const scale = e.deltaMode === 1 ? 1 / 3 : e.deltaMode === 2 ? 1 : 1 / 100;
    queue.push(wheel(e.deltaY * scale, e.deltaX * scale));
    e.preventDefault();
  },
  { passive: false },
);
for (const [type, down] of [
  ['keydown', 1],
  ['keyup', 0],
]) {
  canvas.addEventListener(type, (e) => {
    const name = keyName(e.code);
    if (!name) return;
    queue.push(key(name, down));
    e.preventDefault();
  });
}
canvas.addEventListener('blur', () => viewer.welcomed && queue.push(release()));

$('connect').addEventListener('submit', (e) => {
  e.preventDefault();
  connect();
});
$('disconnect').addEventListener('click', () => finish('disconnected by the viewer'));
$('pause').addEventListener('click', () => {
  send(pause());
  setState('paused');
});
$('resume').addEventListener('click', () => {
  send(resume());
  setState('running');
});
$('stop').addEventListener('click', () => {
  send(stop());
  viewer.stopSent = true;
  log('stop sent');
});
$('monitor').addEventListener('change', (e) => send(monitor(Number(e.target.value))));
$('release').addEventListener('click', () => queue.push(release()));
$('type').addEventListener('click', () => queue.push(typeText($('type-text').value)));
$('clip-get').addEventListener('click', () => queue.push(clipboardGet()));
$('clip-set').addEventListener('click', () => queue.push(clipboardSet($('clip').value)));
$('clip-paste').addEventListener('click', () => queue.push(paste($('clip').value)));

// The link's fragment (never sent to any server) may fill the form and connect at once:
// #mode=serve|room|help&url=…&grant=…&code=…&name=…&fps=…&quality=…&transport=…&connect=0
// and ice=none, which keeps the room's ICE servers from the browser (the agent's relay only),
// and ext=…, the contract extensions the page asks for ("monitors,control" unless given; empty
// for none).
const params = new URLSearchParams(location.hash.slice(1));
const extensions = (params.get('ext') ?? 'monitors,control').split(',').filter(Boolean);
for (const id of ['mode', 'url', 'grant', 'code', 'name', 'fps', 'quality', 'transport']) {
  if (params.has(id)) $(id).value = params.get(id);
}
setState('idle');
if (params.has('mode') && params.get('connect') !== '0') connect();

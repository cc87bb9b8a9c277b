// The WebRTC data channel against the TCP relay through the same bad network: for each path
// setting and each browser, a room session (the viewer's WebRTC offer, our data channel) and a
// serve session (one WebSocket through the switch's relay) with the same agent binary and the
// same painted screen, one after the other, each measured for the same time: pictures drawn
// per second and the longest gap between drawn pictures, and their ratios WebRTC / TCP. Also,
// on one setting, the time from the end of a 10-s cut to the first picture drawn after it, and
// at 5% loss and 50 ms each way the room session's start: data channel open after the answer,
// first picture after the offer.
//
// The path: the agent (10.99.44.1) and the viewer (10.99.44.2) meet only through the impair
// forwarder in `mid` (tests/e2e/impair), which impairs IPv4 UDP and TCP alike (tcp=1), with
// segmentation offloads off on every veth so that TCP crosses as MTU-sized frames, as on a
// wire. The switch and its serve relay run in the agent's namespace, where the agent reaches
// them on loopback (unimpaired). What crosses the impaired link:
//   room session   the WebRTC datagrams (ICE, DTLS, SCTP: pictures one way, acks and input the
//                  other), the page's room socket (offer, answer, candidates) and the loading
//                  of the viewer page from the switch;
//   serve session  the page's WebSocket to the relay (hello and pictures one way, welcome and
//                  acks the other) and the loading of the page.
// Firefox loads its page from a page server in its own namespace (hooked_pages.mjs); its
// reports stay there too. The screen: 1920x1080 (--size), repainted 10 times a second as large
// flat rectangles, a new layout each time (painter.c `blocks`); the viewer asks for 15 pictures
// a second at quality 75 (its page's defaults). Each measurement starts 1 s after the first
// picture and lasts --seconds; the painter's own rate over that time is the ceiling.
//
// Run as root (network namespaces), after building the optimised agent and impair with the
// tests on (see README.md), for example with AGENT_BIN=build/rel/src/main/remote-agent:
//   node bench/e2e/impaired.bench.mjs [--seconds 20] [--settings clean,loss5-delay50,...]
//        [--browsers chromium,firefox] [--size 1920x1080] [--cut 10] [--cut-setting clean]
//        [--starts 5] [--seed 1]
// Settings: clean, delay50, loss1-delay50, loss5-delay50, loss5-delay10, loss2-delay150.
// --cut 0 leaves out the cut; --starts is how many extra room starts (to the first picture)
// each browser makes at 5% loss and 50 ms each way. AGENT_BIN overrides the agent binary,
// IMPAIR_BIN the forwarder (else the one built beside the agent).
import { spawnSync } from 'node:child_process';
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, impairedTopology, impairSkipReason, startSwitch, startPaintedDesktop,
  joinAgent, stamped, openHookedPage, stopSession, findFirefox, startHookedPages, firefoxLive,
  until, delay, median, fmt, machineNote, painterRate, serveFragment, startServeAgent, AGENT_BIN,
} from './common.mjs';

const SETTINGS = [
  { name: 'clean', label: 'clean', words: 'loss=0 delay=0' },
  { name: 'delay50', label: '50 ms each way', words: 'loss=0 delay=50' },
  { name: 'loss1-delay50', label: '1% loss, 50 ms each way', words: 'loss=0.01 delay=50' },
  { name: 'loss5-delay50', label: '5% loss, 50 ms each way', words: 'loss=0.05 delay=50' },
  { name: 'loss5-delay10', label: '5% loss, 10 ms each way', words: 'loss=0.05 delay=10' },
  { name: 'loss2-delay150', label: '2% loss, 150 ms each way', words: 'loss=0.02 delay=150' },
];
const START_SETTING = 'loss5-delay50';

const { values: opts } = parseArgs({
  options: {
    seconds: { type: 'string', default: '20' },
    settings: { type: 'string', default: SETTINGS.map((s) => s.name).join(',') },
    browsers: { type: 'string', default: 'chromium,firefox' },
    size: { type: 'string', default: '1920x1080' },
    cut: { type: 'string', default: '10' },
    'cut-setting': { type: 'string', default: 'clean' },
    starts: { type: 'string', default: '5' },
    seed: { type: 'string', default: '1' },
  },
});
const seconds = Number(opts.seconds);
const [w, h] = opts.size.split('x').map(Number);
const cutSeconds = Number(opts.cut);
const starts = Number(opts.starts);
const browsers = opts.browsers.split(',').filter(Boolean);
const settingOf = (name) => {
  const setting = SETTINGS.find((s) => s.name === name);
  if (!setting) {
    const names = SETTINGS.map((s) => s.name).join(', ');
    console.error(`unknown setting ${name}; the settings are ${names}`);
    process.exit(2);
  }
  return setting;
};
const settings = opts.settings.split(',').filter(Boolean).map(settingOf);
const cutSetting = settingOf(opts['cut-setting']);
for (const b of browsers) {
  if (b !== 'chromium' && b !== 'firefox') {
    console.error(`unknown browser ${b}; chromium or firefox`);
    process.exit(2);
  }
}
requireLab();
const missing = [
  impairSkipReason(),
  browsers.includes('firefox') && !findFirefox() && 'firefox-esr is not installed',
  spawnSync('sh', ['-c', 'command -v ethtool']).status !== 0 && 'ethtool is not installed',
].filter(Boolean);
if (missing.length) {
  console.error(`cannot run: ${missing.join('; ')}`);
  process.exit(77);
}

const GRANT = 'bench-serve';
const FPS = 15;
const QUALITY = 75;
const TRANSPORTS = { webrtc: 'WebRTC', tcp: 'TCP relay' };
const wall = () => performance.timeOrigin + performance.now();

console.log(
  `WebRTC data channel against the serve relay over TCP through the impair forwarder; ` +
    `${w}x${h} screen of flat blocks repainted at 10 Hz, viewer asking ${FPS} fps at quality ` +
    `${QUALITY}; ${seconds} s per measurement, from 1 s after the first picture`,
);
console.log(`agent: ${AGENT_BIN}`);
console.log(
  'every room session is checked to run on the WebRTC data channel (the page\'s transport and ' +
    'the agent\'s log), every serve session on the relay',
);
console.log(machineNote());

// Pictures per second and the longest wait for a picture within [from, to], the window's own
// edges counting as waits too.
function pictureRate(draws, from, to) {
  const inside = draws.filter((t) => t > from && t <= to);
  const edges = [from, ...inside, to];
  const longest = Math.max(...edges.slice(1).map((t, i) => t - edges[i]));
  return { fps: (inside.length * 1000) / (to - from), longest, pictures: inside.length };
}

// The impair counters between two of its stats, per direction ("ab" agent to viewer).
function statsDelta(before, after) {
  const out = {};
  for (const way of ['ab', 'ba']) {
    out[way] = {};
    for (const key of Object.keys(after[way])) {
      out[way][key] = key === 'largest' ? after[way][key] : after[way][key] - before[way][key];
    }
  }
  return out;
}

const lab = new Lab('bimpair');
const rows = []; // { setting, browser, webrtc, tcp }
const cuts = []; // { browser, transport, resumeMs }
const startups = new Map(); // browser -> [{ offerToOpen, answerToOpen, ... }]
const largest = { ab: 0, ba: 0 };
try {
  const hosts = await impairedTopology(lab, { seed: Number(opts.seed), tcp: 1 });
  const { impair } = hosts;
  // Without these a sender's TCP segment of up to 64 KiB would cross (and be lost) as one frame.
  for (const [ns, iface] of [
    [hosts.agent.ns, 'to-mid'],
    [hosts.viewer.ns, 'to-mid'],
    [hosts.mid.ns, 'to-agent'],
    [hosts.mid.ns, 'to-viewer'],
  ]) {
    const off = ['tso', 'off', 'gso', 'off', 'gro', 'off'];
    const r = spawnSync('ip', ['netns', 'exec', ns, 'ethtool', '-K', iface, ...off], {
      encoding: 'utf8',
    });
    if (r.status !== 0) throw new Error(`ethtool on ${iface} in ${ns}: ${r.stderr.trim()}`);
  }
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'blocks', hz: 10 });
  const sw = await startSwitch(lab, hosts.agent.ns, [], ['--serve-grant', GRANT]);
  const rig = { hosts, sw };
  const chromium = browsers.includes('chromium') ? await lab.browser(hosts.viewer.ns) : null;
  const pages = browsers.includes('firefox') ? await startHookedPages(lab, hosts.viewer.ns) : null;

  const fragment = (transport) => {
    const common = `&fps=${FPS}&quality=${QUALITY}`;
    if (transport === 'webrtc') return sw.viewerPage(hosts.agent.ip, common).split('#')[1];
    return `${serveFragment(sw, hosts.agent.ip, GRANT)}${common}`;
  };

  // A viewer of either browser behind one face: draws(), meta(), log(), stop(), close().
  async function openPage(browser, transport) {
    if (browser === 'firefox') {
      const where = { ns: hosts.viewer.ns, pages, host: hosts.viewer.ip };
      return firefoxLive(lab, { ...where, fragment: fragment(transport) });
    }
    const url = `http://${hosts.agent.ip}:${sw.port}/viewer.html#${fragment(transport)}&connect=0`;
    const page = await openHookedPage(chromium, url);
    await page.click('connect-button');
    return {
      page,
      draws: () => page.eval('bench.draws.map((d) => d[0])'),
      meta: () =>
        page.eval(`({ offer: bench.offer, answer: bench.answer, open: bench.open,
          first: bench.firstMessage, state: devViewer.state,
          transport: devViewer.transport?.name ?? null, pictures: devViewer.pictures,
          bytes: devViewer.bytes })`),
      log: () => page.eval('devViewer.log'),
      stop: () => page.click('stop').catch(() => {}),
      close: () => page.page.call('Page.close').catch(() => {}),
    };
  }

  // A session up to its first picture drawn. The room agent joins before the page offers; the
  // serve agent must have the welcome within 10 s of its hello, so the page is at the relay
  // first (the relay keeps the hello for it either way).
  async function startSession(browser, transport) {
    let agent;
    let viewer;
    if (transport === 'webrtc') {
      agent = await joinAgent(lab, rig, desktop);
      viewer = await openPage(browser, transport);
    } else {
      viewer = await openPage(browser, transport);
      await until(
        async () => (await viewer.log()).some((l) => l.includes('serve relay connected')),
        'the page at the serve relay',
        60000,
      );
      agent = stamped(
        startServeAgent(lab, { sw, ns: hosts.agent.ns, env: desktop.env, grant: GRANT }),
      );
    }
    try {
      await until(async () => (await viewer.draws()).length > 0, 'the first picture', 60000);
    } catch (error) {
      const page = (await viewer.log()).slice(-15).join('\n');
      error.message += `\nagent:\n${agent.tail(15)}\npage:\n${page}`;
      await endSession({ agent, viewer });
      throw error;
    }
    const meta = await viewer.meta();
    const first = (await viewer.draws())[0];
    return { agent, viewer, meta, first };
  }

  async function endSession({ agent, viewer }) {
    await viewer.stop();
    await Promise.race([agent.ended(10000).catch(() => {}), delay(10000)]);
    await agent.stop();
    await viewer.close();
  }

  // The WebRTC set-up as the page and the agent saw it; instants on the one wall clock.
  function startup(s) {
    const at = (pattern) => s.agent.stamped.find(([, line]) => pattern.test(line))?.[0] ?? NaN;
    const answered = at(/^remote-agent: answered WebRTC offer/);
    const agentOpen = at(/^remote-agent: `veskos-remote` open/);
    return {
      offerToOpen: s.meta.open - s.meta.offer,
      answerToOpen: s.meta.open - answered,
      appliedToOpen: s.meta.open - s.meta.answer,
      agentAnswerToOpen: agentOpen - answered,
      offerToPicture: s.first - s.meta.offer,
    };
  }
  const startupText = (u) =>
    `offer->channel open ${fmt(u.offerToOpen, 0)} ms, agent's answer->open ` +
    `${fmt(u.answerToOpen, 0)} ms (page applied answer->open ${fmt(u.appliedToOpen, 0)}, ` +
    `agent's own answer->open ${fmt(u.agentAnswerToOpen, 0)}), offer->first picture ` +
    `${fmt(u.offerToPicture, 0)} ms`;

  // Checks that the session ran over the transport asked for: a room page on the data channel
  // (the room relays no data), a serve page on the relay.
  function checkTransport(s, transport) {
    const want = transport === 'webrtc' ? 'WebRTC data channel' : 'serve relay';
    if (s.meta.transport !== want) {
      throw new Error(`the page used ${s.meta.transport}, not ${want}`);
    }
    const channel = / open; contract hello sent over the data channel$/;
    if (transport === 'webrtc' && !s.agent.lines.some((l) => channel.test(l))) {
      throw new Error(`the agent ran no contract on the data channel:\n${s.agent.tail(15)}`);
    }
  }

  async function measure(setting, browser, transport) {
    const before = await impair.stats();
    const s = await startSession(browser, transport);
    checkTransport(s, transport);
    const from = s.first + 1000;
    const to = from + seconds * 1000;
    await delay(to - wall() + 300);
    const draws = await s.viewer.draws();
    const meta = await s.viewer.meta();
    const stats = statsDelta(before, await impair.stats());
    await endSession(s);
    const r = {
      ...pictureRate(draws, from, to),
      painted: painterRate(desktop.painter, from, to, 1000),
      bytesPerPicture: meta.bytes / meta.pictures,
      stats,
      startup: transport === 'webrtc' ? startup(s) : null,
    };
    for (const way of ['ab', 'ba']) largest[way] = Math.max(largest[way], stats[way].largest);
    console.log(
      `  ${browser.padEnd(8)} ${TRANSPORTS[transport].padEnd(9)} ` +
        `${fmt(r.fps).padStart(5)} pictures/s, ` +
        `longest gap ${fmt(r.longest, 0).padStart(5)} ms (painter ${fmt(r.painted)}/s, ` +
        `${fmt(r.bytesPerPicture / 1024)} KiB per picture; on the link agent->viewer ` +
        `${stats.ab.sent} frames sent, ${stats.ab.lost} lost; ` +
        `viewer->agent ${stats.ba.sent} sent, ` +
        `${stats.ba.lost} lost)`,
    );
    if (r.startup) console.log(`    start: ${startupText(r.startup)}`);
    return r;
  }

  for (const [index, setting] of settings.entries()) {
    console.log(`\n${setting.label} (impair: ${setting.words} tcp=1)`);
    await impair.command(`set ${setting.words}`);
    for (const browser of browsers) {
      // Which transport goes first alternates, so that a drift in the machine's load falls on
      // both alike.
      const order = index % 2 ? ['tcp', 'webrtc'] : ['webrtc', 'tcp'];
      const row = { setting, browser };
      for (const transport of order) row[transport] = await measure(setting, browser, transport);
      rows.push(row);
      if (row.webrtc.startup && setting.name === START_SETTING) {
        if (!startups.has(browser)) startups.set(browser, []);
        startups.get(browser).push(row.webrtc.startup);
      }
      console.log(
        `  ${browser.padEnd(8)} WebRTC / TCP: ` +
          `pictures/s ${fmt(row.webrtc.fps / row.tcp.fps, 2)}, ` +
          `longest gap ${fmt(row.webrtc.longest / row.tcp.longest, 2)}`,
      );
    }
  }

  if (starts > 0) {
    const setting = settingOf(START_SETTING);
    console.log(`\nroom session starts, ${setting.label}: ${starts} more per browser`);
    await impair.command(`set ${setting.words}`);
    for (const browser of browsers) {
      for (let i = 0; i < starts; ++i) {
        const s = await startSession(browser, 'webrtc');
        checkTransport(s, 'webrtc');
        await endSession(s);
        const u = startup(s);
        if (!startups.has(browser)) startups.set(browser, []);
        startups.get(browser).push(u);
        console.log(`  ${browser.padEnd(8)} ${startupText(u)}`);
      }
    }
  }

  if (cutSeconds > 0) {
    console.log(`\na ${cutSeconds}-s cut of a running session, ${cutSetting.label} otherwise`);
    await impair.command(`set ${cutSetting.words}`);
    for (const browser of browsers) {
      for (const transport of ['webrtc', 'tcp']) {
        const s = await startSession(browser, transport);
        checkTransport(s, transport);
        await delay(3000);
        const cutAt = wall();
        await impair.command(`cut ${cutSeconds * 1000}`);
        const restoreAt = cutAt + cutSeconds * 1000;
        const after = async () => (await s.viewer.draws()).find((t) => t > restoreAt);
        let resumed;
        try {
          resumed = await until(after, 'a picture after the cut', cutSeconds * 1000 + 30000);
        } catch {
          resumed = NaN;
        }
        const draws = await s.viewer.draws();
        const during = draws.filter((t) => t > cutAt && t <= restoreAt).length;
        await endSession(s);
        const resumeMs = resumed - restoreAt;
        cuts.push({ browser, transport, resumeMs });
        console.log(
          `  ${browser.padEnd(8)} ${TRANSPORTS[transport].padEnd(9)} first picture ` +
            `${fmt(resumeMs, 0)} ms after the path came back (${during} drawn after the cut began)`,
        );
      }
    }
  }
} finally {
  await lab.close();
}

// A veth's MTU is 1500 bytes: 1514 with the Ethernet header.
const mtuSized = Math.max(largest.ab, largest.ba) <= 1514;
console.log(
  `\nlargest frame that crossed the link (Ethernet bytes): agent->viewer ${largest.ab}, ` +
    `viewer->agent ${largest.ba} (${mtuSized ? 'MTU-sized' : 'LARGER THAN THE MTU: offloads on'})`,
);
console.log(machineNote().replace('at the start', 'at the end'));

console.log(
  '\n| path setting | browser | WebRTC pictures/s (longest gap) | ' +
    'serve relay over TCP pictures/s (longest gap) | ratio pictures/s | ratio longest gap |',
);
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  const cell = (x) => `${fmt(x.fps)} (${fmt(x.longest, 0)} ms)`;
  console.log(
    `| ${r.setting.label} | ${r.browser} | ${cell(r.webrtc)} | ${cell(r.tcp)} | ` +
      `${fmt(r.webrtc.fps / r.tcp.fps, 2)} | ${fmt(r.webrtc.longest / r.tcp.longest, 2)} |`,
  );
}
console.log('(ratios are WebRTC / TCP: pictures/s below 1 and longest gap above 1 favour TCP)');
for (const [browser, list] of startups) {
  const col = (k) => list.map((u) => u[k]);
  const span = (k) =>
    `median ${fmt(median(col(k)), 0)} ms (${col(k).map((v) => fmt(v, 0)).join(', ')})`;
  const label = settingOf(START_SETTING).label;
  console.log(`\n${browser}, room session start at ${label}, ${list.length} starts:`);
  console.log(`  channel open after the agent's answer: ${span('answerToOpen')}`);
  console.log(`  channel open after the offer:          ${span('offerToOpen')}`);
  console.log(`  first picture after the offer:         ${span('offerToPicture')}`);
}
for (const c of cuts) {
  console.log(
    `${c.browser}, ${TRANSPORTS[c.transport]}: first picture ${fmt(c.resumeMs, 0)} ms after ` +
      `a ${cutSeconds}-s cut ended`,
  );
}

// Time to first picture on the direct path: from the viewer page sending its WebRTC offer to
// the first picture drawn on its canvas, over many sessions, each with a fresh agent (a fresh
// viewer page too), with Chromium and with Firefox ESR as the viewer. Two references are
// measured in the same sessions: offer -> data channel open, which splits the figure into
// WebRTC setup and what the agent does once the channel is up, and, with --reference, another
// build of the agent whose sessions alternate with those of the agent under test.
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/first_picture.bench.mjs [--sessions 20] [--size 1280x720]
//        [--browser chromium|firefox|both] [--stun-answers] [--reference OTHER_AGENT_BIN]
// AGENT_BIN overrides the agent binary.
import { spawnSync } from 'node:child_process';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, stopSession,
  findFirefox, startHookedPages, firefoxSession, median, quantile, fmt, machineNote, AGENT_BIN,
  delay,
} from './common.mjs';

const STUN = fileURLToPath(new URL('./stun_responder.mjs', import.meta.url));

const { values: opts } = parseArgs({
  options: {
    sessions: { type: 'string', default: '20' },
    size: { type: 'string', default: '1280x720' },
    browser: { type: 'string', default: 'both' },
    // As in the e2e tests, the agent is given a STUN address on the viewer's side that nothing
    // answers; --stun-answers puts a responder there, as a reachable STUN server would be.
    'stun-answers': { type: 'boolean', default: false },
    reference: { type: 'string' },
  },
});
const sessions = Number(opts.sessions);
const [w, h] = opts.size.split('x').map(Number);
const browsers = opts.browser === 'both' ? ['chromium', 'firefox'] : [opts.browser];
if (browsers.includes('firefox') && !findFirefox()) {
  console.error('cannot run: firefox-esr is not installed');
  process.exit(77);
}
requireLab();
const agents = [{ name: 'agent', bin: AGENT_BIN }];
if (opts.reference) agents.push({ name: 'reference agent', bin: opts.reference });
console.log(
  `time to first picture, direct path, ${w}x${h} static desktop, ${sessions} sessions per ` +
    `browser and agent, STUN ${opts['stun-answers'] ? 'answered' : 'unanswered (as in the e2e tests)'}`,
);
for (const a of agents) console.log(`${a.name}: ${a.bin}`);
console.log(machineNote());

// The page's instants as the parts of the figure.
// Datagrams a kernel dropped for a full receive buffer, losses no link caused, with the rest of
// the namespace's UDP counters.
function udpCounters(host) {
  const snmp = spawnSync('ip', ['netns', 'exec', host.ns, 'cat', '/proc/net/snmp'], {
    encoding: 'utf8',
  }).stdout;
  const [names, values] = snmp.split('\n').filter((l) => l.startsWith('Udp:'));
  return Object.fromEntries(
    names.split(/\s+/).slice(1).map((n, k) => [n, Number(values.split(/\s+/)[k + 1])]),
  );
}

const rowOf = (b) => ({
  total: b.draw - b.offer,
  setup: b.open - b.offer,
  hello: b.first - b.open,
  picture: b.decode - b.first,
  decode: b.draw - b.decode,
});

async function chromiumSession(rig, agent, verbose) {
  const viewer = await openHookedViewer(rig);
  await viewer.click('connect-button');
  await viewer.until('window.bench.draws.length > 0', 30000);
  const b = await viewer.eval(
    '({ offer: bench.offer, open: bench.open, first: bench.firstMessage, ' +
      'decode: bench.decodes[0], draw: bench.draws[0][0] })',
  );
  if (verbose) {
    // The page's own log: when the agent's candidates came in.
    for (const text of await viewer.log()) {
      if (/candidate|offer|answer|WebRTC|open/.test(text)) console.log(`    page ${text}`);
    }
  }
  await stopSession(viewer, agent);
  await viewer.page.call('Page.close').catch(() => {});
  return b;
}

const rows = new Map(); // "browser/agent" -> rows
const lab = new Lab('bfirst');
let rig;
try {
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'static' });
  rig = await directRig(lab);
  if (opts['stun-answers']) {
    const stun = lab.spawn('stun', [process.execPath, STUN, rig.hosts.viewer.ip, '3478'], {
      ns: rig.hosts.viewer.ns,
    });
    await stun.waitFor(/^\d+$/, 10000);
  }
  const pages = browsers.includes('firefox') ? await startHookedPages(lab, rig.hosts.agent.ns) : null;
  for (const browser of browsers) {
    // One session first that counts for nothing: the first page a fresh browser shows, and
    // the first grab of a fresh screen, are slower than any after them.
    for (let i = -1; i < sessions; ++i) {
      // Interleaved, in turns, so that the load of the machine falls on all alike.
      const order = i < 0 ? agents.slice(0, 1) : i % 2 ? [...agents].reverse() : agents;
      for (const a of order) {
        const dropsBefore = udpCounters(rig.hosts.viewer).RcvbufErrors;
        const agent = await joinAgent(lab, rig, desktop, [], a.bin);
        const verbose = i === 0 || Boolean(process.env.BENCH_VERBOSE);
        let b;
        if (browser === 'chromium') {
          b = await chromiumSession(rig, agent, verbose);
        } else {
          b = await firefoxSession(lab, rig, pages);
          await Promise.race([agent.ended(10000).catch(() => {}), delay(10000)]);
          await agent.stop();
        }
        const row = rowOf(b);
        row.drops = udpCounters(rig.hosts.viewer).RcvbufErrors - dropsBefore;
        if (i < 0) {
          console.log(`${browser} warm-up session: offer->picture ${fmt(row.total)} ms`);
          continue;
        }
        const key = `${browser}/${a.name}`;
        if (!rows.has(key)) rows.set(key, []);
        rows.get(key).push(row);
        if (verbose) {
          // The agent's log, placed on the same time line (whole milliseconds, pipe delay included).
          for (const [at, text] of agent.stamped) {
            if (at >= b.offer - 5) console.log(`    +${fmt(at - b.offer, 0).padStart(5)} ms agent: ${text}`);
          }
        }
        console.log(
          `${browser} ${a.name} session ${String(i + 1).padStart(2)}: offer->picture ${fmt(row.total)} ms ` +
            `(offer->open ${fmt(row.setup)}, open->hello ${fmt(row.hello)}, ` +
            `hello->picture in ${fmt(row.picture)}, decode+draw ${fmt(row.decode)}; ` +
            `viewer dropped ${row.drops} datagrams)`,
        );
      }
    }
  }
  for (const [side, host] of Object.entries(rig.hosts)) {
    const counters = udpCounters(host);
    console.log(`${side}: UDP receive-buffer drops ${counters.RcvbufErrors}, in ${counters.InDatagrams}`);
  }
} finally {
  await lab.close();
}

const goal = (ok) => (ok ? 'met' : 'not met');
for (const [key, list] of rows) {
  const col = (k) => list.map((r) => r[k]);
  const p50 = (k) => median(col(k));
  const p90 = (k) => quantile(col(k), 0.9);
  const line = (name, k) =>
    `${name.padEnd(34)} p50 ${fmt(p50(k)).padStart(7)} ms  p90 ${fmt(p90(k)).padStart(7)} ms`;
  console.log('');
  console.log(`${key}, ${list.length} sessions:`);
  console.log(line('offer -> first picture drawn', 'total'));
  console.log(line('  reference: offer -> channel open', 'setup'));
  console.log(line('  channel open -> agent hello', 'hello'));
  console.log(line('  hello -> picture received', 'picture'));
  console.log(line('  picture received -> drawn', 'decode'));
  const dropped = list.filter((r) => r.drops > 0).length;
  console.log(
    `viewer's kernel dropped datagrams in ${dropped} of ${list.length} sessions, ` +
      `${list.reduce((n, r) => n + r.drops, 0)} in all`,
  );
  console.log(`ratio (p50 first picture / p50 WebRTC setup): ${fmt(p50('total') / p50('setup'), 2)}`);
  const [p50Goal, p90Goal] = opts['stun-answers'] ? [100, 250] : [null, 400];
  console.log(
    `goals: first picture ${p50Goal ? `p50 under ${p50Goal} ms -> ${goal(p50('total') < p50Goal)}, ` : ''}` +
      `p90 under ${p90Goal} ms -> ${goal(p90('total') < p90Goal)}; hello -> picture p90 under 60 ms ` +
      `-> ${goal(p90('picture') < 60)}`,
  );
}
for (const browser of browsers) {
  const mine = rows.get(`${browser}/agent`);
  const theirs = rows.get(`${browser}/reference agent`);
  if (!mine || !theirs) continue;
  const ratio = (q) =>
    quantile(mine.map((r) => r.total), q) / quantile(theirs.map((r) => r.total), q);
  console.log(
    `${browser}: agent / reference agent, offer -> first picture: p50 ${fmt(ratio(0.5), 2)}, ` +
      `p90 ${fmt(ratio(0.9), 2)}`,
  );
}

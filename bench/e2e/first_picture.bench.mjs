// Time to first picture on the direct path: from the viewer page sending its WebRTC offer to
// the first picture drawn on its canvas, over many sessions, each with a fresh agent (a fresh
// viewer page too). The reference, measured in the same sessions, is offer -> data channel
// open, so the figure splits into WebRTC setup and what the agent does once the channel is up.
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/first_picture.bench.mjs [--sessions 20] [--size 1280x720]
// AGENT_BIN overrides the agent binary.
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, stopSession,
  median, quantile, fmt, machineNote, AGENT_BIN,
} from './common.mjs';

const STUN = fileURLToPath(new URL('./stun_responder.mjs', import.meta.url));

const { values: opts } = parseArgs({
  options: {
    sessions: { type: 'string', default: '20' },
    size: { type: 'string', default: '1280x720' },
    // As in the e2e tests, the agent is given a STUN address on the viewer's side that nothing
    // answers; --stun-answers puts a responder there, as a reachable STUN server would be.
    'stun-answers': { type: 'boolean', default: false },
  },
});
const sessions = Number(opts.sessions);
const [w, h] = opts.size.split('x').map(Number);
requireLab();
console.log(
  `time to first picture, direct path, ${w}x${h} static desktop, ${sessions} sessions, ` +
    `STUN ${opts['stun-answers'] ? 'answered' : 'unanswered (as in the e2e tests)'}`,
);
console.log(`agent: ${AGENT_BIN}`);
console.log(machineNote());

const lab = new Lab('bfirst');
const rows = [];
try {
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'static' });
  const rig = await directRig(lab);
  if (opts['stun-answers']) {
    const stun = lab.spawn('stun', [process.execPath, STUN, rig.hosts.viewer.ip, '3478'], {
      ns: rig.hosts.viewer.ns,
    });
    await stun.waitFor(/^\d+$/, 10000);
  }
  for (let i = 0; i < sessions; ++i) {
    const agent = await joinAgent(lab, rig, desktop);
    const viewer = await openHookedViewer(rig);
    await viewer.click('connect-button');
    await viewer.until('window.bench.draws.length > 0', 30000);
    const b = await viewer.eval(
      '({ offer: bench.offer, open: bench.open, first: bench.firstMessage, ' +
        'decode: bench.decodes[0], draw: bench.draws[0][0] })',
    );
    const row = {
      total: b.draw - b.offer,
      setup: b.open - b.offer,
      hello: b.first - b.open,
      picture: b.decode - b.first,
      decode: b.draw - b.decode,
    };
    rows.push(row);
    // The agent's log, placed on the same time line (whole milliseconds, pipe delay included).
    if (i === 0 || process.env.BENCH_VERBOSE) {
      for (const [at, text] of agent.stamped) {
        if (at >= b.offer - 5) console.log(`    +${fmt(at - b.offer, 0).padStart(5)} ms agent: ${text}`);
      }
      // The page's own log: when the agent's candidates came in.
      for (const text of await viewer.log()) {
        if (/candidate|offer|answer|WebRTC|open/.test(text)) console.log(`    page ${text}`);
      }
    }
    console.log(
      `session ${String(i + 1).padStart(2)}: offer->picture ${fmt(row.total)} ms ` +
        `(offer->open ${fmt(row.setup)}, open->hello ${fmt(row.hello)}, ` +
        `hello->picture in ${fmt(row.picture)}, decode+draw ${fmt(row.decode)})`,
    );
    await stopSession(viewer, agent);
    await viewer.page.call('Page.close').catch(() => {});
  }
} finally {
  await lab.close();
}

const col = (k) => rows.map((r) => r[k]);
const line = (name, k) =>
  `${name.padEnd(34)} p50 ${fmt(median(col(k))).padStart(7)} ms  p90 ${fmt(quantile(col(k), 0.9)).padStart(7)} ms`;
console.log('');
console.log(line('offer -> first picture drawn', 'total'));
console.log(line('  reference: offer -> channel open', 'setup'));
console.log(line('  channel open -> agent hello', 'hello'));
console.log(line('  hello -> picture received', 'picture'));
console.log(line('  picture received -> drawn', 'decode'));
const ratio = median(col('total')) / median(col('setup'));
console.log(
  `ratio (p50 first picture / p50 WebRTC setup): ${fmt(ratio, 2)}  ` +
    `(goal: p50 under 500 ms -> ${median(col('total')) < 500 ? 'met' : 'not met'})`,
);

// Glass-to-glass latency: the painter fills the agent's screen with a new colour and prints the
// instant the X server had it; the viewer page watches one canvas pixel on every animation frame
// and notes when the colour shows. Both clocks are this machine's wall clock. One change at a
// time, with a random pause between changes so that they do not line up with the capture rate.
// The reference, measured in the same session, is the data-channel round trip (the viewer's
// ping to the agent and its pong), i.e. what the network path alone costs there and back.
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/latency.bench.mjs [--sizes 1280x720,1920x1080] [--changes 100]
// AGENT_BIN overrides the agent binary.
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, watchPixel,
  stopSession, median, quantile, fmt, machineNote, delay, AGENT_BIN,
} from './common.mjs';

const { values: opts } = parseArgs({
  options: {
    sizes: { type: 'string', default: '1280x720,1920x1080' },
    changes: { type: 'string', default: '100' },
    quality: { type: 'string', default: '75' },
  },
});
const changes = Number(opts.changes);
requireLab();
console.log(`glass-to-glass latency, direct path, ${changes} colour changes per size, viewer at 60 fps`);
console.log(`agent: ${AGENT_BIN}`);
console.log(machineNote());

// Far apart from each other, so that JPEG's error never makes one look like another.
const PALETTE = [
  [230, 30, 30], [30, 200, 60], [40, 60, 230], [240, 240, 40], [240, 40, 240], [40, 230, 230],
  [250, 250, 250], [120, 60, 10],
];
const near = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 40);

async function rtt(viewer, samples) {
  const out = [];
  for (let i = 0; i < samples; ++i) {
    const ms = await viewer.eval(`new Promise((resolve) => {
      devViewer.rttMs = null;
      devViewer.transport.sendJson({ type: 'ping', at: performance.now() });
      const poll = () => (devViewer.rttMs !== null ? resolve(devViewer.rttMs) : setTimeout(poll, 1));
      poll();
    })`);
    out.push(ms);
    await delay(50);
  }
  return out;
}

const results = [];
for (const size of opts.sizes.split(',')) {
  const [w, h] = size.split('x').map(Number);
  const lab = new Lab('blat');
  try {
    const desktop = await startPaintedDesktop(lab, { w, h, mode: 'colours' });
    const painter = desktop.painter;
    const rig = await directRig(lab);
    const agent = await joinAgent(lab, rig, desktop);
    const viewer = await openHookedViewer(rig, { fps: 60, quality: Number(opts.quality) });
    await viewer.click('connect-button');
    await viewer.until('window.bench.draws.length > 0', 30000);
    await viewer.until('devViewer.state === "running"');
    const [px, py] = [Math.floor(w / 2), Math.floor(h / 2)];
    await watchPixel(viewer, px, py);
    await delay(500);

    const rows = [];
    let misses = 0;
    let previous = -1;
    for (let i = 0; i < changes; ++i) {
      let k;
      do k = Math.floor(Math.random() * PALETTE.length);
      while (k === previous);
      previous = k;
      const colour = PALETTE[k];
      const seenBefore = painter.lines.length;
      painter.child.stdin.write(`${colour.join(' ')}\n`);
      const line = await painter.waitFor(
        (() => {
          const re = /^painted /;
          return { test: (l) => re.test(l) && painter.lines.indexOf(l, seenBefore) >= seenBefore };
        })(),
        10000,
      );
      const painted = Number(line.split(' ')[4]);
      const shown = await viewer
        .until(
          `bench.seen.find((s) => s[0] >= ${painted} && ${JSON.stringify(colour)}.every((v, k) => Math.abs(v - s[k + 1]) <= 40))`,
          3000,
        )
        .catch(() => null);
      if (!shown) {
        ++misses;
        continue;
      }
      const drawn = await viewer.eval(
        `bench.draws.find((d) => d[0] >= ${painted} && d.length === 4 && ${JSON.stringify(colour)}.every((v, k) => Math.abs(v - d[k + 1]) <= 40))?.[0] ?? null`,
      );
      const received =
        drawn === null
          ? null
          : await viewer.eval(`bench.decodes.filter((t) => t <= ${drawn}).pop() ?? null`);
      rows.push({ visible: shown[0] - painted, drawn: drawn - painted, received: received - painted });
      await delay(60 + Math.random() * 120);
    }
    const ping = await rtt(viewer, 30);
    await stopSession(viewer, agent);

    const col = (key) => rows.map((r) => r[key]).filter(Number.isFinite);
    const r = {
      size,
      n: rows.length,
      misses,
      p50: median(col('visible')),
      p95: quantile(col('visible'), 0.95),
      drawnP50: median(col('drawn')),
      receivedP50: median(col('received')),
      rttP50: median(ping),
    };
    results.push(r);
    console.log(`${size}: ${r.n} changes measured, ${misses} not seen within 3 s`);
    console.log(`  painted -> visible on the canvas (next animation frame): p50 ${fmt(r.p50)} ms, p95 ${fmt(r.p95)} ms`);
    console.log(
      `  stages, p50: painted -> picture received by the page ${fmt(r.receivedP50)} ms, ` +
        `-> decoded and drawn ${fmt(r.drawnP50)} ms, -> seen by the animation-frame poll ${fmt(r.p50)} ms`,
    );
    console.log(
      `  reference: data-channel ping round trip p50 ${fmt(r.rttP50, 2)} ms (p95 ${fmt(quantile(ping, 0.95), 2)}); ` +
        `ratio latency / round trip ${fmt(r.p50 / r.rttP50, 1)}`,
    );
  } finally {
    await lab.close();
  }
}
console.log('');
for (const r of results) {
  console.log(
    `${r.size.padEnd(10)} p50 ${fmt(r.p50).padStart(6)} ms  p95 ${fmt(r.p95).padStart(6)} ms  ` +
      `round trip ${fmt(r.rttP50, 2)} ms  ratio ${fmt(r.p50 / r.rttP50, 1)}  ` +
      `(goal at 1920x1080: p50 under 35 ms)`,
  );
}

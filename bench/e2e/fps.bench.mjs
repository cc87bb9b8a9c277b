// Pictures per second delivered to an acking Chromium viewer (the switch's viewer page) on a
// screen that changes every frame: the painter scrolls a detailed full-screen pattern at 60 Hz
// and the viewer asks for 60 fps. The reference, measured in the same run, is what the picture
// stream could at best carry: min(60, the rate the painter really achieved, 1000 / the
// encoder's median milliseconds per picture from the agent's self-test on the same screen).
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/fps.bench.mjs [--sizes 1280x720,1920x1080] [--seconds 10] [--quality 75]
// AGENT_BIN overrides the agent binary.
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, stopSession,
  selftestEncode, median, quantile, fmt, machineNote, painterRate, delay, AGENT_BIN,
} from './common.mjs';

const { values: opts } = parseArgs({
  options: {
    sizes: { type: 'string', default: '1280x720,1920x1080' },
    seconds: { type: 'string', default: '10' },
    quality: { type: 'string', default: '75' },
  },
});
const seconds = Number(opts.seconds);
requireLab();
console.log(`pictures per second to an acking Chromium viewer, screen changing at 60 Hz, ${seconds} s`);
console.log(`agent: ${AGENT_BIN}`);
console.log(machineNote());

const results = [];
for (const size of opts.sizes.split(',')) {
  const [w, h] = size.split('x').map(Number);
  const lab = new Lab('bfps');
  try {
    const desktop = await startPaintedDesktop(lab, { w, h, mode: 'scroll', hz: 60 });
    // The encoder's own rate on this very screen, before the session (same binary).
    const before = selftestEncode(desktop.display, 60);
    const rig = await directRig(lab);
    const agent = await joinAgent(lab, rig, desktop);
    const viewer = await openHookedViewer(rig, { fps: 60, quality: Number(opts.quality) });
    await viewer.click('connect-button');
    await viewer.until('window.bench.draws.length > 0', 30000);
    await delay(3000); // past the first pictures and any start-up
    const start = await viewer.eval('({ at: performance.timeOrigin + performance.now(), n: devViewer.pictures, bytes: devViewer.bytes })');
    const stats = [];
    for (let s = 0; s < seconds; ++s) {
      await delay(1000);
      const st = await viewer.eval('devViewer.agentStats');
      if (st) stats.push(st);
    }
    const end = await viewer.eval('({ at: performance.timeOrigin + performance.now(), n: devViewer.pictures, bytes: devViewer.bytes })');
    const draws = await viewer.eval(
      `bench.draws.map((d) => d[0]).filter((t) => t >= ${start.at} && t <= ${end.at})`,
    );
    const gaps = draws.slice(1).map((t, i) => t - draws[i]);
    await stopSession(viewer, agent);
    const after = selftestEncode(desktop.display, 60);
    const fps = ((end.n - start.n) * 1000) / (end.at - start.at);
    const painted = painterRate(desktop.painter, start.at, end.at);
    const encodeMs = median([before.encodeMs, after.encodeMs]);
    const encoderFps = 1000 / encodeMs;
    const reference = Math.min(60, painted, encoderFps);
    const r = {
      size,
      fps,
      reference,
      painted,
      encoderFps,
      encodeMs,
      kbps: ((end.bytes - start.bytes) * 8) / (end.at - start.at),
      gapP50: median(gaps),
      gapP95: quantile(gaps, 0.95),
      agentFps: median(stats.map((s) => s.fps)),
      agentCaptureMs: median(stats.map((s) => s.capture_ms)),
      agentEncodeMs: median(stats.map((s) => s.encode_ms)),
    };
    results.push(r);
    console.log(
      `${size}: delivered ${fmt(fps)} fps (${fmt(r.kbps / 1000, 1)} Mbit/s; ` +
        `gap between drawn pictures p50 ${fmt(r.gapP50)} ms, p95 ${fmt(r.gapP95)} ms)`,
    );
    console.log(
      `  reference ${fmt(reference)} fps = min(60, painter ${fmt(painted)} fps, ` +
        `encoder ${fmt(encoderFps)} fps: self-test median ${fmt(before.encodeMs, 2)} / ${fmt(after.encodeMs, 2)} ms per picture before / after)`,
    );
    console.log(
      `  agent's own stats during the run (medians of its reports): ${fmt(r.agentFps)} fps, ` +
        `capture interval ${fmt(r.agentCaptureMs)} ms, encode ${fmt(r.agentEncodeMs)} ms`,
    );
    console.log(`  ratio delivered / reference: ${fmt(fps / reference, 2)} (goal >= 0.9)`);
  } finally {
    await lab.close();
  }
}
console.log('');
for (const r of results) {
  console.log(
    `${r.size.padEnd(10)} delivered ${fmt(r.fps).padStart(5)} fps  reference ${fmt(r.reference).padStart(5)} fps  ratio ${fmt(r.fps / r.reference, 2)}`,
  );
}

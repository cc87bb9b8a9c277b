// A long live session, to see whether the agent holds its resources steady:
//   a changing screen (the painter scrolling at 30 Hz), a connected, acking viewer asking for
//   15 fps, for 10 minutes. Every 10 s it samples the agent's resident memory (VmRSS), its open
//   file descriptors (/proc/PID/fd) and the pictures the page has drawn, and at the end it counts
//   the agent's log lines that report a failure.
// The reference is the first minute: growth is VmRSS at the end against VmRSS at 60 s (goal:
// under 2 MiB), descriptors at the end against those at 60 s (goal: the same).
//
// Run as root (network namespaces), after building the optimised agent (see README.md):
//   node bench/e2e/soak.bench.mjs [--size 1920x1080] [--minutes 10] [--every 10] [--hz 30]
// AGENT_BIN overrides the agent binary.
import { readdirSync } from 'node:fs';
import { parseArgs } from 'node:util';
import {
  Lab, requireLab, directRig, startPaintedDesktop, joinAgent, openHookedViewer, stopSession,
  memoryKiB, agentPid, fmt, machineNote, delay, AGENT_BIN,
} from './common.mjs';

const { values: opts } = parseArgs({
  options: {
    size: { type: 'string', default: '1920x1080' },
    minutes: { type: 'string', default: '10' },
    every: { type: 'string', default: '10' },
    hz: { type: 'string', default: '30' },
    fps: { type: 'string', default: '15' },
  },
});
const [w, h] = opts.size.split('x').map(Number);
const every = Number(opts.every) * 1000;
const length = Number(opts.minutes) * 60000;
requireLab();
console.log(`a ${opts.minutes}-minute live session, ${opts.size} scrolling at ${opts.hz} Hz, viewer asking for ${opts.fps} fps`);
console.log(`agent: ${AGENT_BIN}`);
console.log(machineNote());

const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
// Lines the agent writes when something went wrong; an ordinary session writes none of them.
const FAILURE = /fail|error|could not|unavailable|refused/i;

const lab = new Lab('bsoak');
try {
  const desktop = await startPaintedDesktop(lab, { w, h, mode: 'scroll', hz: Number(opts.hz) });
  const rig = await directRig(lab);
  const agent = await joinAgent(lab, rig, desktop);
  const pid = agentPid(agent);
  const viewer = await openHookedViewer(rig, { fps: Number(opts.fps) });
  await viewer.click('connect-button');
  await viewer.until('window.bench.draws.length > 0', 30000);
  const started = performance.now();

  const samples = [];
  console.log('');
  console.log('     s   VmRSS MiB   fds   pictures/s');
  let lastPictures = await viewer.pictures();
  let lastAt = started;
  for (let next = started + every; next <= started + length; next += every) {
    await delay(Math.max(0, next - performance.now()));
    const at = performance.now();
    const pictures = await viewer.pictures();
    const sample = {
      s: (at - started) / 1000,
      rss: memoryKiB(pid).rss / 1024,
      fds: descriptors(pid),
      fps: ((pictures - lastPictures) * 1000) / (at - lastAt),
    };
    [lastPictures, lastAt] = [pictures, at];
    samples.push(sample);
    console.log(
      `${fmt(sample.s, 0).padStart(6)}   ${fmt(sample.rss).padStart(9)}   ${String(sample.fds).padStart(3)}   ${fmt(sample.fps).padStart(10)}`,
    );
  }
  const failures = agent.lines.filter((l) => FAILURE.test(l));
  await stopSession(viewer, agent);

  const minute = samples.find((s) => s.s >= 60) ?? samples[0];
  const end = samples.at(-1);
  const growth = end.rss - minute.rss;
  const rssAfterMinute = samples.filter((s) => s.s >= 60).map((s) => s.rss);
  console.log('');
  console.log(
    `VmRSS growth after the first minute: ${fmt(growth, 2)} MiB (${fmt(minute.rss)} at ${fmt(minute.s, 0)} s -> ${fmt(end.rss)} at ${fmt(end.s, 0)} s; range ${fmt(Math.min(...rssAfterMinute))}-${fmt(Math.max(...rssAfterMinute))})  goal under 2 MiB: ${growth < 2 ? 'met' : 'not met'}`,
  );
  console.log(`  ratio end / first minute: ${fmt(end.rss / minute.rss, 3)}`);
  console.log(
    `open descriptors: ${minute.fds} at ${fmt(minute.s, 0)} s, ${end.fds} at the end  goal constant: ${samples.every((s) => s.s < 60 || s.fds === minute.fds) ? 'met' : 'not met'}`,
  );
  console.log(`failure lines from the agent: ${failures.length}${failures.length ? `\n  ${failures.slice(0, 5).join('\n  ')}` : ''}`);
} finally {
  await lab.close();
}

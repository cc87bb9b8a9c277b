#!/usr/bin/env node
// Development switch for remote-agent: session tokens, help codes, signalling rooms, a serve
// relay and the viewer page. `node server.mjs --help` lists the options, endpoints and messages.
import { createSwitch } from './src/app.mjs';
import { parseOptions, USAGE } from './src/options.mjs';

let options;
try {
  options = parseOptions(process.argv.slice(2), process.env);
} catch (e) {
  process.stderr.write(`devswitch: ${e.message}\n`);
  process.exit(2);
}
if (options.help) {
  process.stdout.write(USAGE);
  process.exit(0);
}

const log = options.quiet ? () => {} : (text) => process.stderr.write(`devswitch: ${text}\n`);
const announce = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);
const sw = createSwitch({ ...options, log, announce });
try {
  const url = await sw.listen();
  const stun = sw.stunUrl ?? undefined;
  process.stdout.write(`${JSON.stringify({ event: 'listening', url, stun })}\n`);
  for (const line of sw.sessionLines()) {
    const event = line.token ? 'session' : 'serve';
    process.stdout.write(`${JSON.stringify({ event, ...line, ok: undefined })}\n`);
  }
} catch (e) {
  process.stderr.write(`devswitch: listen ${options.host}:${options.port}: ${e.message}\n`);
  process.exit(2);
}

const stop = () => sw.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

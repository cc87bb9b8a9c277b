// A TCP forwarder on 127.0.0.1 inside the agent's namespace, so that the agent reaches a switch
// in another namespace over ws:// (which it allows only on a loopback host).
// Usage: node forward.mjs TARGET_HOST TARGET_PORT; prints the listening port on one line.
import net from 'node:net';

const [host, port] = process.argv.slice(2);
const server = net.createServer((inbound) => {
  const outbound = net.connect(Number(port), host);
  inbound.pipe(outbound);
  outbound.pipe(inbound);
  // Either side's end or failure ends the pair, as a direct connection would.
  for (const [a, b] of [
    [inbound, outbound],
    [outbound, inbound],
  ]) {
    a.on('error', () => b.destroy());
    a.on('close', () => b.destroy());
  }
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.on('SIGTERM', () => process.exit(0));

// A STUN responder on the switch's own port (UDP), so that an agent and a viewer page started
// against the switch find their server-reflexive address without any STUN server outside the
// machine. It answers Binding requests (RFC 5389) with the sender's address and nothing else.
import dgram from 'node:dgram';
import { isIPv4 } from 'node:net';
import { networkInterfaces } from 'node:os';

const MAGIC = 0x2112a442;
const BINDING_REQUEST = 0x0001;
const BINDING_SUCCESS = 0x0101;
const XOR_MAPPED_ADDRESS = 0x0020;

function ipv4Bytes(address) {
  return Buffer.from(address.split('.').map(Number));
}

// The success answer to a Binding request from `from` ({address, port}), or null for anything
// that is not one.
export function bindingAnswer(request, from) {
  if (request.length < 20 || request.readUInt16BE(0) !== BINDING_REQUEST) return null;
  if (request.readUInt32BE(4) !== MAGIC || request.readUInt16BE(2) !== request.length - 20) {
    return null;
  }
  const address = from.address.replace(/^::ffff:/, '');
  if (!isIPv4(address)) return null;
  const reply = Buffer.alloc(32);
  reply.writeUInt16BE(BINDING_SUCCESS, 0);
  reply.writeUInt16BE(12, 2);
  request.copy(reply, 4, 4, 20); // magic cookie and transaction id
  reply.writeUInt16BE(XOR_MAPPED_ADDRESS, 20);
  reply.writeUInt16BE(8, 22);
  reply.writeUInt16BE(0x0001, 24); // IPv4
  reply.writeUInt16BE(from.port ^ (MAGIC >>> 16), 26);
  const magic = Buffer.alloc(4);
  magic.writeUInt32BE(MAGIC);
  const ip = ipv4Bytes(address);
  for (let i = 0; i < 4; ++i) reply[28 + i] = ip[i] ^ magic[i];
  return reply;
}

const LOOPBACK_OR_ANY = new Set(['127.0.0.1', 'localhost', '0.0.0.0', '::', '::1']);

// The address members are told to use: the listen address when it is one they can reach,
// else this machine's first IPv4 address that is not loopback (an agent takes its host address
// from the way to its first STUN server, so loopback would leave it unreachable to a browser).
export function announcedAddress(listenHost) {
  if (!LOOPBACK_OR_ANY.has(listenHost) && isIPv4(listenHost)) return listenHost;
  for (const addresses of Object.values(networkInterfaces())) {
    for (const a of addresses ?? []) {
      if (a.family === 'IPv4' && !a.internal) return a.address;
    }
  }
  return '127.0.0.1';
}

// Listens on `port` of the listen address, or of every address when that is loopback or any
// (the announced address must answer too). Resolves with the socket once it is bound.
export function startStun({ host, port, log = () => {} }) {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (request, from) => {
    const reply = bindingAnswer(request, from);
    if (reply) socket.send(reply, from.port, from.address);
  });
  socket.on('error', (error) => log(`stun: ${error.message}`));
  const bindHost = LOOPBACK_OR_ANY.has(host) || !isIPv4(host) ? '0.0.0.0' : host;
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(port, bindHost, () => {
      socket.off('error', reject);
      resolve(socket);
    });
  });
}

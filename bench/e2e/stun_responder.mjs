// A STUN server of the least kind: answers every Binding request with the sender's address
// (XOR-MAPPED-ADDRESS), so that the agent's STUN phase ends on an answer instead of waiting
// out its timeout. Prints the port once listening.
//   node stun_responder.mjs HOST [PORT]
import dgram from 'node:dgram';

const [host, port = '3478'] = process.argv.slice(2);
const MAGIC = 0x2112a442;
const socket = dgram.createSocket('udp4');
socket.on('message', (request, from) => {
  if (request.length < 20 || request.readUInt16BE(0) !== 0x0001) return;
  if (request.readUInt32BE(4) !== MAGIC) return;
  const reply = Buffer.alloc(32);
  reply.writeUInt16BE(0x0101, 0); // Binding success
  reply.writeUInt16BE(12, 2);
  request.copy(reply, 4, 4, 20); // magic cookie and transaction id
  reply.writeUInt16BE(0x0020, 20); // XOR-MAPPED-ADDRESS
  reply.writeUInt16BE(8, 22);
  reply.writeUInt16BE(0x0001, 24);
  reply.writeUInt16BE(from.port ^ (MAGIC >>> 16), 26);
  const ip = from.address.split('.').reduce((a, b) => a * 256 + Number(b), 0);
  reply.writeUInt32BE((ip ^ MAGIC) >>> 0, 28);
  socket.send(reply, from.port, from.address);
});
socket.bind(Number(port), host, () => console.log(socket.address().port));

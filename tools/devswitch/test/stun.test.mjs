import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { randomBytes } from 'node:crypto';
import { startSwitch, connect } from './helpers.mjs';
import { bindingAnswer } from '../src/stun.mjs';

const ICE = [{ urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'p' }];
const { sw, url, ws } = await startSwitch([
  '--stun',
  '--ice-servers',
  JSON.stringify(ICE),
  '--session',
  'a=acme/plain',
]);
after(() => sw.close());
const port = Number(new URL(url).port);

function request(id = randomBytes(12)) {
  const r = Buffer.alloc(20);
  r.writeUInt16BE(0x0001, 0);
  r.writeUInt32BE(0x2112a442, 4);
  id.copy(r, 8);
  return r;
}

// Sends `bytes` to the switch's port from a fresh socket; the first answer, or null when none
// comes within `limitMs` (a bound, for the case where nothing should come).
function exchange(bytes, limitMs = 5000) {
  const socket = dgram.createSocket('udp4');
  return new Promise((resolve) => {
    const timer = setTimeout(() => finish(null), limitMs);
    const finish = (value) => {
      clearTimeout(timer);
      socket.close();
      resolve(value);
    };
    socket.on('message', (answer) => finish({ answer, local: socket.address() }));
    socket.bind(0, '127.0.0.1', () => socket.send(bytes, port, '127.0.0.1'));
  });
}

test('a Binding request on the switch port is answered with the sender address', async () => {
  const id = randomBytes(12);
  const { answer, local } = await exchange(request(id));
  assert.equal(answer.readUInt16BE(0), 0x0101);
  assert.equal(answer.readUInt32BE(4), 0x2112a442);
  assert.deepEqual(answer.subarray(8, 20), id);
  assert.equal(answer.readUInt16BE(20), 0x0020);
  const mappedPort = answer.readUInt16BE(26) ^ 0x2112;
  const mapped = [...answer.subarray(28, 32)].map((b, i) => b ^ [0x21, 0x12, 0xa4, 0x42][i]);
  assert.equal(mappedPort, local.port);
  assert.equal(mapped.join('.'), '127.0.0.1');
});

test('anything but a well-formed Binding request gets no answer', () => {
  const from = { address: '127.0.0.1', port: 5000 };
  const wrongType = request();
  wrongType.writeUInt16BE(0x0101, 0);
  const noCookie = request();
  noCookie.writeUInt32BE(0, 4);
  const badLength = request();
  badLength.writeUInt16BE(8, 2);
  for (const bytes of [Buffer.from('GET / HTTP/1.1'), wrongType, noCookie, badLength]) {
    assert.equal(bindingAnswer(bytes, from), null);
  }
  assert.equal(bindingAnswer(request(), { address: '::1', port: 5000 }), null);
});

test('the room hello names the switch as its first STUN server', async () => {
  const { agentPass } = sw.grants.redeemSession('a');
  const agent = await connect(`${ws}/v1/rooms/acme/plain/ws?grant=${agentPass}`);
  const hello = await agent.next();
  assert.equal(hello.ice_servers[0], sw.stunUrl);
  assert.match(sw.stunUrl, new RegExp(`^stun:\\d+\\.\\d+\\.\\d+\\.\\d+:${port}$`));
  assert.deepEqual(hello.ice_servers.slice(1), ICE);
  agent.ws.close();
});

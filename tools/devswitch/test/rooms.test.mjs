import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSwitch, connect } from './helpers.mjs';

const ICE = [{ urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'u', credential: 'p' }];
const { sw, ws } = await startSwitch([
  '--dev-pass',
  'dev-secret',
  '--ice-servers',
  JSON.stringify(ICE),
  '--session',
  'a=acme/plain',
  '--session',
  'b=acme/relayed+data',
]);
after(() => sw.close());

const passes = (token) => sw.grants.redeemSession(token);
const roomUrl = (house, room, grant) => `${ws}/v1/rooms/${house}/${room}/ws?grant=${grant}`;

// The agent joins first, then the viewer; both hellos and the join notice are read.
async function pair(room, token) {
  const { agentPass, viewerPass } = passes(token);
  const agent = await connect(roomUrl('acme', room, agentPass));
  const agentHello = await agent.next();
  const viewer = await connect(roomUrl('acme', room, viewerPass));
  const viewerHello = await viewer.next();
  const join = await agent.next();
  return { agent, viewer, agentHello, viewerHello, join };
}

test('the room hello names the member, the room, its peers and the ICE servers', async () => {
  const { agent, viewer, agentHello, viewerHello, join } = await pair('plain', 'a');
  assert.match(agentHello.jti, /^j-[0-9a-f]{12}$/);
  assert.deepEqual(
    { ...agentHello, jti: undefined },
    {
      type: 'hello',
      jti: undefined,
      room: 'acme/plain',
      subject: 'agent:plain',
      role: 'agent',
      peers: 0,
      members: [],
      media: { mode: 'webrtc' },
      ice_servers: ICE,
      data: false,
      caps: ['signal'],
    },
  );
  assert.equal(viewerHello.peers, 1);
  assert.deepEqual(viewerHello.members, [
    { jti: agentHello.jti, role: 'agent', subject: 'agent:plain' },
  ]);
  assert.notEqual(viewerHello.jti, agentHello.jti);
  assert.deepEqual(join, {
    type: 'join',
    from_jti: viewerHello.jti,
    subject: 'house:acme',
    role: 'viewer',
  });
  await viewer.close();
  assert.deepEqual(await agent.next(), {
    type: 'leave',
    from_jti: viewerHello.jti,
    subject: 'house:acme',
    role: 'viewer',
  });
  await agent.close();
});

test('signalling is forwarded with the sender jti, which cannot be forged', async () => {
  const { agent, viewer, agentHello, viewerHello } = await pair('plain', 'a');
  viewer.send({ type: 'offer', sdp: 'v=0', from_jti: 'forged' });
  assert.deepEqual(await agent.next(), { type: 'offer', sdp: 'v=0', from_jti: viewerHello.jti });
  agent.send({ type: 'answer', to: viewerHello.jti, sdp: 'v=0 a' });
  assert.deepEqual(await viewer.next(), {
    type: 'answer',
    to: viewerHello.jti,
    sdp: 'v=0 a',
    from_jti: agentHello.jti,
  });
  const candidate = { candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', sdpMid: '0' };
  agent.send({ type: 'ice', to: viewerHello.jti, candidate });
  assert.deepEqual((await viewer.next()).candidate, candidate);
  viewer.send({ type: 'bye' });
  assert.deepEqual(await agent.next(), { type: 'bye', from_jti: viewerHello.jti });
  await viewer.close();
  await agent.close();
});

test('"to" reaches only the named member; a missing member is reported', async () => {
  const { agent, viewer, agentHello, viewerHello } = await pair('plain', 'a');
  const third = await connect(roomUrl('acme', 'plain', 'dev-secret'));
  const thirdHello = await third.next();
  assert.deepEqual([thirdHello.role, thirdHello.subject, thirdHello.peers], ['member', 'dev', 2]);
  await agent.next();
  await viewer.next();

  third.send({ type: 'ice', to: agentHello.jti, candidate: null });
  assert.deepEqual(await agent.next(), {
    type: 'ice',
    to: agentHello.jti,
    candidate: null,
    from_jti: thirdHello.jti,
  });
  third.send({ type: 'bye', to: 'j-000000000000' });
  assert.deepEqual(await third.next(), {
    type: 'error',
    error: 'no member j-000000000000 in the room',
  });
  viewer.send({ type: 'bye' });
  assert.equal((await agent.next()).from_jti, viewerHello.jti);
  assert.equal((await third.next()).from_jti, viewerHello.jti);
  assert.equal(agent.queue.length + viewer.queue.length + third.queue.length, 0);
  for (const c of [third, viewer, agent]) await c.close();
});

test('bad messages are answered with an error and not forwarded', async () => {
  const { agent, viewer } = await pair('plain', 'a');
  const cases = [
    ['not json', 'message is not JSON'],
    ['[1,2]', 'message has no type'],
    [JSON.stringify({ type: 'join' }), 'unknown message type join'],
    [
      JSON.stringify({ type: 'data', encoding: 'text', payload: '{}' }),
      'this room does not relay data',
    ],
    [Uint8Array.of(1, 2, 3), 'binary messages are not relayed'],
  ];
  for (const [message, error] of cases) {
    viewer.send(message);
    assert.deepEqual(await viewer.next(), { type: 'error', error });
  }
  viewer.send({ type: 'bye' });
  assert.equal((await agent.next()).type, 'bye', 'the first message the agent sees');
  await viewer.close();
  await agent.close();
});

test('a member sending a broken frame is dropped and the room goes on', async () => {
  const { agent, viewer, viewerHello } = await pair('plain', 'a');
  viewer.ws.send(Buffer.from([0xc3, 0x28]), { binary: false });
  assert.equal((await viewer.closed).code, 1007);
  assert.deepEqual((await agent.next()).type, 'leave');
  const again = await connect(roomUrl('acme', 'plain', passes('a').viewerPass));
  assert.equal((await again.next()).peers, 1);
  assert.notEqual((await agent.next()).from_jti, viewerHello.jti);
  await again.close();
  await agent.close();
});

test('a relay room says so in its hello and forwards data frames', async () => {
  const { agent, viewer, agentHello, viewerHello } = await pair('relayed', 'b');
  assert.deepEqual(
    [agentHello.data, agentHello.caps, agentHello.media],
    [true, ['signal', 'data'], { mode: 'relay' }],
  );
  agent.send({ type: 'data', encoding: 'text', payload: '{"type":"hello"}' });
  assert.deepEqual(await viewer.next(), {
    type: 'data',
    encoding: 'text',
    payload: '{"type":"hello"}',
    from_jti: agentHello.jti,
  });
  const picture = 'AB'.repeat(40016);
  agent.send({ type: 'data', encoding: 'hex', payload: picture, to: viewerHello.jti });
  assert.equal((await viewer.next()).payload, picture);
  await viewer.close();
  await agent.close();
});

test('grants are checked against the room', async () => {
  const { agentPass } = passes('a');
  const refused = [
    [roomUrl('acme', 'other', agentPass), 403],
    [roomUrl('acme', 'plain', 'wrong'), 403],
    [`${ws}/v1/rooms/acme/plain/ws`, 403],
    [roomUrl('acme', 'plain', 'dev-secretX'), 403],
    [`${ws}/v1/rooms/acme/ws?grant=dev-secret`, 404],
  ];
  for (const [url, status] of refused) await assert.rejects(connect(url), { status }, url);
});

test('without a development pass only issued passes open rooms', async () => {
  const plain = await startSwitch([]);
  await assert.rejects(connect(`${plain.ws}/v1/rooms/a/b/ws?grant=`), { status: 403 });
  await plain.sw.close();
});

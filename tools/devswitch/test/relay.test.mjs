import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSwitch, connect } from './helpers.mjs';

const { sw, ws } = await startSwitch([
  '--serve-grant',
  'g-1',
  '--serve-grant',
  'g-2',
  '--dev-pass',
  'dp',
]);
after(() => sw.close());

const side = (name, grant) => connect(`${ws}/serve/${name}?grant=${encodeURIComponent(grant)}`);

test('agent and viewer with one grant exchange text as text and binary as binary', async () => {
  const agent = await side('agent', 'g-1');
  agent.send('{"type":"hello","version":1}');
  const frame = Uint8Array.of(0x44, 0x49, 0x56, 0x4d, 1, 2, 3);
  agent.send(frame);
  const viewer = await side('viewer', 'g-1');
  assert.deepEqual(
    await viewer.next(),
    { type: 'hello', version: 1 },
    'what came before the viewer',
  );
  assert.deepEqual(await viewer.next(), { binary: frame });
  viewer.send({ type: 'welcome', version: 1 });
  assert.deepEqual(await agent.next(), { type: 'welcome', version: 1 });
  viewer.send(Uint8Array.of(9));
  assert.deepEqual(await agent.next(), { binary: Uint8Array.of(9) });
  agent.send('{"type":"stop"}');
  assert.deepEqual(await viewer.next(), { type: 'stop' });
  await agent.close(1000, 'stop');
  assert.deepEqual(await viewer.closed, { code: 1000, reason: 'stop' });
});

test('a broken frame from one side closes both and the relay goes on', async () => {
  const agent = await side('agent', 'g-2');
  const viewer = await side('viewer', 'g-2');
  viewer.ws.send(Buffer.from([0xc3, 0x28]), { binary: false });
  assert.equal((await viewer.closed).code, 1007);
  assert.equal((await agent.closed).code, 1000, 'the other side hears a normal close');
  const next = await side('agent', 'g-2');
  await next.close();
});

test('pairs with different grants do not meet', async () => {
  const a1 = await side('agent', 'g-1');
  const a2 = await side('agent', 'g-2');
  const v2 = await side('viewer', 'g-2');
  const v1 = await side('viewer', 'g-1');
  a1.send('{"type":"hello","n":1}');
  a2.send('{"type":"hello","n":2}');
  assert.equal((await v1.next()).n, 1);
  assert.equal((await v2.next()).n, 2);
  await v2.close();
  assert.equal((await a2.closed).code, 1000);
  a1.send('{"type":"ping"}');
  assert.equal((await v1.next()).type, 'ping', 'the other pair is untouched');
  await v1.close(4001, 'gone');
  assert.deepEqual(await a1.closed, { code: 4001, reason: 'gone' });
});

test('a second agent or viewer for a grant, or an unknown grant, is refused', async () => {
  const agent = await side('agent', 'dp');
  await assert.rejects(side('agent', 'dp'), { status: 409 });
  const viewer = await side('viewer', 'dp');
  await assert.rejects(side('viewer', 'dp'), { status: 409 });
  for (const grant of ['nope', '']) {
    await assert.rejects(side('viewer', grant), { status: 403 });
  }
  await assert.rejects(connect(`${ws}/serve/other?grant=dp`), { status: 404 });
  await viewer.close();
  await agent.closed;
  const again = await side('agent', 'dp');
  await again.close();
});

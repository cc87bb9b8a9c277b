import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSwitch, connect, postJson } from './helpers.mjs';

const { sw, url, ws } = await startSwitch([
  '--session',
  'tok-1=acme/desk',
  '--admin-key',
  'k3y',
  '--help-ttl',
  '120',
]);
after(() => sw.close());

test('a session token redeems to the handle, room and a pass that opens that room', async () => {
  const reply = await (await fetch(`${url}/v1/remote/session?t=tok-1`)).json();
  assert.equal(reply.ok, true);
  assert.equal(reply.handle, 'acme');
  assert.equal(reply.room, 'desk');
  assert.ok(reply.pass.length >= 16);
  const member = await connect(`${ws}/v1/rooms/acme/desk/ws?grant=${reply.pass}`);
  const hello = await member.next();
  assert.deepEqual([hello.type, hello.role], ['hello', 'agent']);
  await member.close();
});

test('an unknown or missing token is refused with a code', async () => {
  for (const query of ['?t=nope', '']) {
    const res = await fetch(`${url}/v1/remote/session${query}`);
    assert.equal(res.status, 200);
    assert.deepEqual((await res.json()).error.code, 'unknown_session');
  }
});

test('a help code is minted with a room, an origin and a one-time agent pass', async () => {
  const before = Math.floor(Date.now() / 1000);
  const { status, body } = await postJson(`${url}/v1/remote/help`, {});
  assert.equal(status, 200);
  assert.equal(body.ok, true);
  assert.match(body.code, /^[A-Z0-9]{8}$/);
  assert.match(body.room, /^help\/r-[0-9a-f]+$/);
  assert.equal(body.handle, 'help');
  assert.equal(body.agent_ws, url);
  assert.ok(body.expires >= before + 120 && body.expires <= before + 121);

  const room = `${ws}/v1/rooms/${body.room}/ws`;
  const agent = await connect(`${room}?grant=${body.agent_pass}`);
  assert.equal((await agent.next()).role, 'agent');
  await assert.rejects(connect(`${room}?grant=${body.agent_pass}`), { status: 410 });

  const house = await postJson(`${url}/v1/remote/help/join`, {
    code: body.code.toLowerCase(),
    name: 'Ann',
  });
  assert.equal(house.body.ok, true);
  assert.equal(house.body.room_url, room);
  const viewer = await connect(`${house.body.room_url}?grant=${house.body.grant}`);
  const hello = await viewer.next();
  assert.equal(hello.role, 'house');
  assert.deepEqual(await agent.next(), {
    type: 'join',
    from_jti: hello.jti,
    subject: 'house:help',
    role: 'house',
    name: 'Ann',
  });
  const again = await postJson(`${url}/v1/remote/help/join`, { code: body.code });
  assert.equal(again.body.error.code, 'code_used');
  const unknown = await postJson(`${url}/v1/remote/help/join`, { code: 'ZZZZ' });
  assert.equal(unknown.body.error.code, 'unknown_code');
  await viewer.close();
  await agent.close();
});

test('admin endpoints need the admin key', async () => {
  const bad = await postJson(`${url}/v1/admin/serve`, {}, { authorization: 'Bearer wrong' });
  assert.equal(bad.status, 403);
  const none = await postJson(`${url}/v1/admin/sessions`, {});
  assert.equal(none.status, 403);
});

test('an admin session describes both passes and the viewer link', async () => {
  const auth = { authorization: 'Bearer k3y' };
  const { body } = await postJson(
    `${url}/v1/admin/sessions`,
    { house: 'h', room: 'r', token: 't9' },
    auth,
  );
  assert.equal(body.room_url, `${ws}/v1/rooms/h/r/ws`);
  const link = new URL(body.viewer_url);
  assert.equal(link.pathname, '/viewer.html');
  const params = new URLSearchParams(link.hash.slice(1));
  assert.deepEqual(
    [params.get('mode'), params.get('url'), params.get('grant')],
    ['room', body.room_url, body.viewer_pass],
  );
  const redeemed = await (await fetch(`${url}/v1/remote/session?t=t9`)).json();
  assert.equal(redeemed.pass, body.agent_pass);

  const bad = await postJson(`${url}/v1/admin/sessions`, { house: 'a/b' }, auth);
  assert.equal(bad.status, 400);
});

test('the viewer page is served and nothing outside its folder is', async () => {
  const page = await fetch(`${url}/viewer.html`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /text\/html/);
  const module = await fetch(`${url}/protocol.mjs`);
  assert.match(module.headers.get('content-type'), /javascript/);
  for (const path of ['/../package.json', '/%2e%2e/server.mjs', '/src/app.mjs']) {
    assert.equal((await fetch(`${url}${path}`)).status, 404, path);
  }
});

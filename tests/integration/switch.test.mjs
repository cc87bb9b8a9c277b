// The real binary against a switch on 127.0.0.1: the exact request it sends, the
// session and help lines it writes, and how it treats the switch's certificate.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { createServer as createTlsServer } from 'node:tls';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const bin = process.env.AGENT_BIN;

// Runs the agent until it exits or its stderr holds `enough` lines; later stages
// (room session, help windows) are not what these tests look at.
function run(args, enough = Infinity) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args);
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
      if (stderr.split('\n').length - 1 >= enough) child.kill();
    });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stderr }));
  });
}

// A switch that records the raw request and answers with one JSON reply, then closes.
async function startSwitch(t, reply, tlsOptions) {
  const requests = [];
  const onConnection = (socket) => {
    let data = '';
    socket.on('data', (d) => {
      data += d.toString('latin1');
      const head = data.indexOf('\r\n\r\n');
      if (head < 0) return;
      const length = Number(/\r\nContent-Length: (\d+)/.exec(data)?.[1] ?? 0);
      if (data.length < head + 4 + length) return;
      requests.push(data);
      const body = JSON.stringify(reply);
      socket.end(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    });
    socket.on('error', () => {});
  };
  const server = tlsOptions ? createTlsServer(tlsOptions, onConnection)
    : createServer(onConnection);
  server.on('tlsClientError', () => {});
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  return { port: server.address().port, requests };
}

const session = { ok: true, handle: 'acme', room: 'desk 7', pass: 'p1' };

test('a session token is redeemed with the exact request', async (t) => {
  const sw = await startSwitch(t, session);
  const r = await run(['--session', 'a/b c', '--switch', `http://127.0.0.1:${sw.port}/`,
    '--consent', 'none'], 1);
  // The room lives on this same server, so the agent's join of it may come in as a second
  // request before the agent is stopped; only the redemption is looked at here.
  assert.equal(sw.requests[0],
    'GET /v1/remote/session?t=a%2Fb%20c HTTP/1.1\r\n' +
    `Host: 127.0.0.1:${sw.port}\r\n` +
    'Accept: application/json\r\nConnection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n');
  assert.ok(r.stderr.startsWith('remote-agent: session acme -> ' +
    `ws://127.0.0.1:${sw.port}/v1/rooms/acme/desk%207/ws\n`), r.stderr);
});

test('a refusal ends the program with the switch\'s own code', async (t) => {
  const sw = await startSwitch(t, { ok: false, error: { code: 'token_used' } });
  const r = await run(['--session', 'tok', '--switch', `http://127.0.0.1:${sw.port}`]);
  assert.equal(r.code, 2);
  assert.equal(r.stderr, 'remote-agent: token_used\n');
});

test('a help code is minted with a POST', async (t) => {
  const sw = await startSwitch(t, {
    ok: true, code: 'K7Q2', room: 'acme/r1', agent_ws: 'ws://127.0.0.1:9/v1/rooms/acme/r1/ws',
    agent_pass: 'ap', expires: Math.floor(Date.now() / 1000) + 1,
  });
  const r = await run(['--help', '--switch', `http://127.0.0.1:${sw.port}`], 1);
  assert.deepEqual(sw.requests, [
    'POST /v1/remote/help HTTP/1.1\r\n' +
    `Host: 127.0.0.1:${sw.port}\r\n` +
    'Accept: application/json\r\nContent-Type: application/json\r\nContent-Length: 2\r\n' +
    'Connection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n{}',
  ]);
  assert.ok(r.stderr.startsWith('remote-agent: help code minted; waiting for the House\n'),
    r.stderr);
});

test('the switch certificate is checked unless --session-insecure', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'agent-switch-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt',
    'ec_paramgen_curve:P-256', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'),
    '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const sw = await startSwitch(t, session, {
    key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')),
  });
  const args = ['--session', 'tok', '--switch', `https://127.0.0.1:${sw.port}`,
    '--consent', 'none'];

  const refused = await run(args);
  assert.equal(refused.code, 2);
  assert.match(refused.stderr,
    /^remote-agent: cannot secure the connection to 127\.0\.0\.1: .*certificate verify failed.*\n$/);
  assert.equal(sw.requests.length, 0);

  const accepted = await run([...args, '--session-insecure'], 1);
  assert.equal(sw.requests.length, 1);
  assert.ok(accepted.stderr.startsWith('remote-agent: session acme -> ' +
    `wss://127.0.0.1:${sw.port}/v1/rooms/acme/desk%207/ws\n`), accepted.stderr);
});

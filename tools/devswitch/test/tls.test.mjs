import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import https from 'node:https';
import { startSwitch, connect } from './helpers.mjs';

let dir;
let ca;
let running;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'devswitch-tls-'));
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'ec',
      '-pkeyopt',
      'ec_paramgen_curve:prime256v1',
      '-nodes',
      '-keyout',
      join(dir, 'key.pem'),
      '-out',
      join(dir, 'cert.pem'),
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
    ],
    { stdio: 'ignore' },
  );
  ca = readFileSync(join(dir, 'cert.pem'));
  running = await startSwitch([
    '--cert',
    join(dir, 'cert.pem'),
    '--key',
    join(dir, 'key.pem'),
    '--session',
    's=acme/desk',
  ]);
});
after(async () => {
  await running?.sw.close();
  rmSync(dir, { recursive: true, force: true });
});

function get(url) {
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca, headers: { connection: 'close' } }, (res) => {
        let body = '';
        res.on('data', (part) => {
          body += part;
        });
        res.on('end', () => resolve(JSON.parse(body)));
      })
      .on('error', reject);
  });
}

test('with a certificate the switch speaks HTTPS and WSS', async () => {
  assert.match(running.url, /^https:\/\/127\.0\.0\.1:\d+$/);
  const session = await get(`${running.url}/v1/remote/session?t=s`);
  assert.equal(session.ok, true);
  const member = await connect(`${running.ws}/v1/rooms/acme/desk/ws?grant=${session.pass}`, { ca });
  assert.equal((await member.next()).type, 'hello');
  await member.close();
  await assert.rejects(connect(`${running.ws}/v1/rooms/acme/desk/ws?grant=${session.pass}`));
});

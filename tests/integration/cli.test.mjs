// The command line of the real binary: output streams, exit codes and the session
// token carried in the executable's own file name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const bin = process.env.AGENT_BIN;

function run(exe, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env: { ...process.env, ...env } });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (code) => resolve({
      code, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString(),
    }));
  });
}

test('usage goes to stdout, 869 bytes, exit 0', async () => {
  for (const flag of ['--usage', '-h', '-?']) {
    const r = await run(bin, [flag, '--check']);
    assert.equal(r.code, 0);
    assert.equal(r.stdout.length, 869);
    assert.ok(r.stdout.toString().startsWith('usage:\n  remote-agent --help\n'));
    assert.equal(r.stderr, '');
  }
});

test('failures are one stderr line and exit 2', async () => {
  const cases = [
    [['--bogus'], 'unknown argument --bogus'],
    [['--url'], '--url needs a value'],
    [['--frames', '-1'], '--frames needs a number, got "-1"'],
    [['--selftest', '--frames', '0'], '--frames must be at least 1'],
    [['--serve', '--pass', 'x'], 'choose --serve or a room, not both'],
    [['--room', 'ws://10.0.0.1:8080/v1/rooms/a/b', '--pass', 'p'],
      'wss:// is required beyond loopback'],
    [['--turn-pin', 'ab'.repeat(31)], '--turn-pin: needs 32 bytes (64 hex digits), got 62'],
  ];
  for (const [args, message] of cases) {
    const r = await run(bin, args);
    assert.equal(r.code, 2, args.join(' '));
    assert.equal(r.stderr, `remote-agent: ${message}\n`);
    assert.equal(r.stdout.length, 0);
  }
});

test('no mode prints the usage, then fails', async () => {
  const r = await run(bin, ['--consent', 'none']);
  assert.equal(r.code, 2);
  assert.equal(r.stdout.length, 869);
  assert.equal(r.stderr, 'remote-agent: no mode given: use --check, --serve or --room\n');
});

test('an argument that is not UTF-8 is refused', async () => {
  // Node passes strings; a lone surrogate cannot reach argv, so go through a shell.
  const r = await run('/bin/sh', ['-c', `"${bin}" --url "$(printf 'a\\377')"`]);
  assert.equal(r.code, 2);
  assert.match(r.stderr, /^remote-agent: argument 2 is not valid UTF-8: "a\uFFFD"\n$/);
});

test('the token in the file name is redeemed at the switch', async (t) => {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res.end(JSON.stringify({ ok: true, handle: 'acme', room: 'desk', pass: 'p1' }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const dir = mkdtempSync(join(tmpdir(), 'agent-cli-'));
  t.after(() => {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });
  const named = join(dir, 'VeskOS-Remote-Agent-Ab_3.EXE');
  copyFileSync(bin, named);
  const { port } = server.address();
  const r = await run(named, ['--switch', `http://127.0.0.1:${port}`, '--headless']);
  // The redeemed session's room and pass are what the agent then joins.
  assert.deepEqual(seen, ['/v1/remote/session?t=Ab_3', '/v1/rooms/acme/desk/ws?grant=p1']);
  assert.equal(r.code, 2);
  assert.ok(r.stderr.startsWith(
    `remote-agent: session acme -> ws://127.0.0.1:${port}/v1/rooms/acme/desk/ws\n`), r.stderr);
});

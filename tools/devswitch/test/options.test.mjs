import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseOptions } from '../src/options.mjs';

test('defaults, environment and flags', () => {
  const defaults = parseOptions([]);
  assert.deepEqual(
    [defaults.host, defaults.port, defaults.devPass, defaults.adminKey],
    ['127.0.0.1', 8090, '', ''],
  );
  const env = { DEVSWITCH_DEV_PASS: 'dp', DEVSWITCH_ICE_SERVERS: '["stun:127.0.0.1:3478"]' };
  const o = parseOptions(
    ['--port', '0', '--session', 'T-1=acme/desk+data', '--session', 'h/r', '--data-relay'],
    env,
  );
  assert.equal(o.devPass, 'dp');
  assert.deepEqual(o.iceServers, ['stun:127.0.0.1:3478']);
  assert.deepEqual(o.sessions, [
    { token: 'T-1', house: 'acme', room: 'desk', data: true },
    { token: undefined, house: 'h', room: 'r', data: false },
  ]);
  assert.equal(o.dataRelay, true);
  assert.deepEqual(parseOptions(['--port', '1', '--help']), { help: true });
});

test('bad command lines give one-line errors', () => {
  const table = [
    [['--port', '70000'], 'bad port 70000'],
    [['--port'], '--port needs a value'],
    [['--bogus'], 'unknown option --bogus (see --help)'],
    [['--session', 'desk'], '--session desk: expected [TOKEN=]HOUSE/ROOM[+data]'],
    [['--ice-servers', '{}'], '--ice-servers: expected a JSON array'],
    [['--help-ttl', '1.5'], '--help-ttl 1.5: expected whole seconds'],
    [['--cert', 'c.pem'], '--cert and --key go together'],
  ];
  for (const [argv, message] of table) assert.throws(() => parseOptions(argv), { message });
});

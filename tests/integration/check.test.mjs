// Check mode of the real binary: the same three lines on every host and every run. On
// Linux the hello names "linux"; everything else matches the Windows build byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const bin = process.env.AGENT_BIN;

const expected = (os) =>
  'hello {"type":"hello","version":1,"agent":{"id":"e9df58341676eed1","name":"check-agent",' +
  `"os":"${os}","arch":"x86_64"},"screen":{"w":1920,"h":1080,"scale":1.0,"dpi":96,` +
  '"monitor":0},"caps":["jpeg","input","clipboard"],"fps":15}\n' +
  'header 44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00\n' +
  'input 5 events ok [{"t":"move","x":0.5,"y":0.25},{"t":"button","b":"left","d":1},' +
  '{"t":"button","b":"left","d":0},{"t":"type","s":"hello"},{"t":"key","k":"ctrl+v"}]\n';

test('--check prints the canonical lines whatever the host is called', () => {
  for (const env of [{}, { COMPUTERNAME: 'OTHER-PC', HOSTNAME: 'elsewhere' }]) {
    const r = spawnSync(bin, ['--check'], { env: { ...process.env, ...env } });
    assert.equal(r.status, 0);
    assert.equal(r.stderr.toString(), '');
    assert.equal(r.stdout.toString(), expected('linux'));
  }
});

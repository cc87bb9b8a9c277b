// A network namespace made for one test: Chromium gathers host candidates only on an interface
// with an address and a default route, so the namespace gets a veth pair whose other end sits
// in a second, otherwise empty namespace. Nothing leaves the two namespaces.
import { spawnSync } from 'node:child_process';

function ip(...args) {
  const r = spawnSync('ip', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.stderr.trim()}`);
}

export function canMakeNamespaces() {
  return process.getuid?.() === 0 && spawnSync('ip', ['-V']).status === 0;
}

export function makeHost(tag) {
  const name = `ds-${tag}-${process.pid}`;
  const peer = `${name}-gw`;
  ip('netns', 'add', name);
  try {
    ip('netns', 'add', peer);
    ip(
      'link',
      'add',
      'veth0',
      'netns',
      name,
      'type',
      'veth',
      'peer',
      'name',
      'veth1',
      'netns',
      peer,
    );
    ip('-n', name, 'addr', 'add', '10.99.77.1/24', 'dev', 'veth0');
    ip('-n', peer, 'addr', 'add', '10.99.77.2/24', 'dev', 'veth1');
    for (const [ns, dev] of [
      [name, 'veth0'],
      [peer, 'veth1'],
      [name, 'lo'],
      [peer, 'lo'],
    ]) {
      ip('-n', ns, 'link', 'set', dev, 'up');
    }
    ip('-n', name, 'route', 'add', 'default', 'via', '10.99.77.2');
  } catch (error) {
    spawnSync('ip', ['netns', 'del', peer]);
    spawnSync('ip', ['netns', 'del', name]);
    throw error;
  }
  return {
    name,
    prefix: ['ip', 'netns', 'exec', name],
    remove() {
      spawnSync('ip', ['netns', 'del', name]);
      spawnSync('ip', ['netns', 'del', peer]);
    },
  };
}

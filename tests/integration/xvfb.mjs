// An Xvfb of the test's own, on a display number the server picks itself. -noreset: a server
// resets when its last client leaves and refuses the clients that connect meanwhile, so an
// agent starting while a window search (xdotool) leaves would fail to open the display now and
// then.
import { spawn, execFileSync } from 'node:child_process';

export function startXvfb(size = '1280x720x24') {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', [
      '-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp', '-noreset',
    ], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    server.on('error', reject);
    server.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) {
        resolve({ display: `:${text.trim()}`, stop: () => server.kill() });
      }
    });
  });
}

// A server that resets when its last client leaves releases every key: a test that looks at the
// keys an agent left held keeps this client connected meanwhile, so that the check holds
// whatever the server's options. Resolves, with a function that lets it go, once the client is
// connected (it lists the devices first thing).
export function stayConnected(display) {
  return new Promise((resolve, reject) => {
    const client = spawn('xinput', ['test-xi2', '--root'], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    client.on('error', reject);
    client.stdout.on('data', () => resolve(() => client.kill()));
  });
}

// The keys held down through XTest, where the agent's input comes from, as X key codes.
export function xtestKeysDown(display) {
  const state = execFileSync('xinput', ['query-state', 'Virtual core XTEST keyboard'], {
    env: { ...process.env, DISPLAY: display },
  }).toString();
  return [...state.matchAll(/key\[(\d+)\]=down/g)].map((m) => Number(m[1]));
}

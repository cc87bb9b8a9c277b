// An Xvfb of the test's own, on a display number the server picks itself.
import { spawn } from 'node:child_process';

export function startXvfb(size = '1280x720x24') {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', size, '-nolisten', 'tcp'], {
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

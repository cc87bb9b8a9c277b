// A switch on a free loopback port and a WebSocket client that queues what it receives.
import WebSocket from 'ws';
import { createSwitch } from '../src/app.mjs';
import { parseOptions } from '../src/options.mjs';

export async function startSwitch(argv = []) {
  const sw = createSwitch(parseOptions(['--port', '0', ...argv], {}));
  const url = await sw.listen();
  return { sw, url, ws: url.replace(/^http/, 'ws') };
}

// Resolves with the open client, or rejects with the HTTP status of a refused upgrade.
export function connect(url, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, options);
    const client = new Client(ws);
    ws.once('open', () => resolve(client));
    ws.once('unexpected-response', (req, res) => {
      reject(
        Object.assign(new Error(`refused with ${res.statusCode}`), { status: res.statusCode }),
      );
      req.destroy();
    });
    ws.once('error', reject);
  });
}

class Client {
  constructor(ws) {
    this.ws = ws;
    this.queue = [];
    this.waiters = [];
    ws.on('message', (data, isBinary) => {
      const item = isBinary ? { binary: new Uint8Array(data) } : JSON.parse(data.toString());
      const waiter = this.waiters.shift();
      if (waiter) waiter(item);
      else this.queue.push(item);
    });
    this.closed = new Promise((resolve) => {
      ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() }));
    });
  }

  next() {
    if (this.queue.length) return Promise.resolve(this.queue.shift());
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  send(value) {
    this.ws.send(
      typeof value === 'string' || value instanceof Uint8Array ? value : JSON.stringify(value),
    );
  }

  close(code, reason) {
    this.ws.close(code, reason);
    return this.closed;
  }
}

export async function postJson(url, body, headers = {}) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

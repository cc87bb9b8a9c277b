// Headless Chromium driven over its DevTools protocol (with `ws`), for tests of the viewer page.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

export function findChromium() {
  for (const name of [process.env.CHROMIUM, 'chromium', 'chromium-browser']) {
    if (name && spawnSync('sh', ['-c', `command -v "${name}"`]).status === 0) return name;
  }
  return null;
}

export async function launchChromium(binary, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'devswitch-chromium-'));
  const child = spawn(binary, [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-features=WebRtcHideLocalIpsWithMdns', `--user-data-dir=${profile}`,
    '--remote-debugging-port=0', ...extraArgs, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const endpoint = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (part) => {
      text += part;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`chromium exited (${code}): ${text}`)));
  });
  const browser = await Cdp.open(endpoint);
  return {
    browser,
    async newPage(url) {
      const { targetId } = await browser.call('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await browser.call('Target.attachToTarget', { targetId, flatten: true });
      const page = new Page(browser, sessionId);
      await page.call('Runtime.enable');
      await page.call('Page.enable');
      const loaded = browser.once('Page.loadEventFired', sessionId);
      await page.call('Page.navigate', { url });
      await loaded;
      return page;
    },
    async close() {
      browser.ws.close();
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

class Cdp {
  static open(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url, { perMessageDeflate: false });
      ws.once('open', () => resolve(new Cdp(ws)));
      ws.once('error', reject);
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = [];
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      const call = this.calls.get(message.id);
      if (call) {
        this.calls.delete(message.id);
        if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
        else call.resolve(message.result);
        return;
      }
      for (const listener of [...this.listeners]) listener(message);
    });
  }

  call(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((resolve, reject) => this.calls.set(id, { resolve, reject, method }));
  }

  once(method, sessionId) {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.method !== method || message.sessionId !== sessionId) return;
        this.listeners.splice(this.listeners.indexOf(listener), 1);
        resolve(message.params);
      };
      this.listeners.push(listener);
    });
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  call(method, params) {
    return this.browser.call(method, params, this.sessionId);
  }

  // Evaluates an expression in the page (awaiting a promise) and returns its JSON value.
  async eval(expression) {
    const { result, exceptionDetails } = await this.call('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(`page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value;
  }

  // Polls an expression until it is truthy; the limit is a generous upper bound.
  async until(expression, limitMs = 15000) {
    const end = Date.now() + limitMs;
    for (;;) {
      const value = await this.eval(expression);
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async click(selector) {
    await this.eval(`document.querySelector(${JSON.stringify(selector)}).click()`);
  }

  async mouse(type, x, y, button = 'none') {
    await this.call('Input.dispatchMouseEvent', { type, x, y, button, clickCount: 1 });
  }

  async key(type, code, key) {
    await this.call('Input.dispatchKeyEvent', { type, code, key });
  }
}

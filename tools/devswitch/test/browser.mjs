// Headless Chromium driven over its DevTools protocol, for tests of the viewer page.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function findChromium() {
  for (const name of [process.env.CHROMIUM, 'chromium', 'chromium-browser']) {
    if (name && spawnSync('sh', ['-c', `command -v "${name}"`]).status === 0) return name;
  }
  return null;
}

// `prefix` runs the browser through another command (e.g. `ip netns exec NAME`); the
// DevTools protocol then travels over a pipe, which works across network namespaces.
export async function launchChromium(binary, { args = [], prefix = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'devswitch-chromium-'));
  const command = [
    ...prefix,
    binary,
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    `--user-data-dir=${profile}`,
    '--remote-debugging-pipe',
    ...args,
    'about:blank',
  ];
  const child = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
  });
  const browser = new Cdp(child.stdio[3], child.stdio[4]);
  await browser.call('Target.setDiscoverTargets', { discover: true });
  return {
    browser,
    async newPage(url) {
      const { targetId } = await browser.call('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await browser.call('Target.attachToTarget', {
        targetId,
        flatten: true,
      });
      const page = new Page(browser, sessionId);
      await page.call('Runtime.enable');
      await page.call('Page.enable');
      const loaded = browser.once('Page.loadEventFired', sessionId);
      await page.call('Page.navigate', { url });
      await loaded;
      return page;
    },
    async close() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      await browser.call('Browser.close').catch(() => child.kill('SIGTERM'));
      await exited;
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// DevTools protocol messages over the pipe: JSON texts each ended by a NUL byte.
class Cdp {
  constructor(input, output) {
    this.input = input;
    this.nextId = 1;
    this.calls = new Map();
    this.listeners = [];
    let pending = '';
    output.on('data', (part) => {
      pending += part.toString('utf8');
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
  }

  receive(message) {
    const call = this.calls.get(message.id);
    if (call) {
      this.calls.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of [...this.listeners]) listener(message);
  }

  call(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.input.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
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

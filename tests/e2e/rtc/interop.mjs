// Headless Chromium offers the session channel to our stack across a veth pair between two
// network namespaces; the stack (driver.cpp) echoes binary messages back. It also prints the
// throughput each way as a ratio to two connections inside the same page (not pass/fail).
// Usage: node interop.mjs <path to rtc_interop_driver>. Exit 77 when it cannot run here.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const CHROMIUM = '/usr/bin/chromium';
const driverPath = process.argv[2];

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (run scripts/setup)');
  process.exit(77);
}
if (process.getuid() !== 0 || !fs.existsSync(CHROMIUM) || !driverPath) {
  console.log('skipped: needs root, chromium and the driver');
  process.exit(77);
}

const tag = String(process.pid % 100000);
const viewerNs = `rtcv${tag}`;
const agentNs = `rtca${tag}`;
const agentIp = '10.99.7.1';
const viewerIp = '10.99.7.2';
const ip = (...args) => execFileSync('ip', args, { stdio: 'pipe' });

function makeHosts() {
  ip('netns', 'add', viewerNs);
  ip('netns', 'add', agentNs);
  ip('link', 'add', `ra${tag}`, 'type', 'veth', 'peer', 'name', `rv${tag}`);
  ip('link', 'set', `ra${tag}`, 'netns', agentNs);
  ip('link', 'set', `rv${tag}`, 'netns', viewerNs);
  for (const [ns, dev, own, peer] of [
    [agentNs, `ra${tag}`, agentIp, viewerIp],
    [viewerNs, `rv${tag}`, viewerIp, agentIp],
  ]) {
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    ip('-n', ns, 'addr', 'add', `${own}/24`, 'dev', dev);
    ip('-n', ns, 'link', 'set', dev, 'up');
    ip('-n', ns, 'route', 'add', 'default', 'via', peer);
  }
}

function removeHosts() {
  for (const ns of [viewerNs, agentNs]) {
    try { ip('netns', 'del', ns); } catch { /* already gone */ }
  }
}

// Chromium honours only its last --disable-features switch and Playwright passes its own:
// the wrapper merges them, adds ours, and starts Chromium inside the viewer's namespace.
function chromiumWrapper(dir) {
  const file = path.join(dir, 'chromium');
  fs.writeFileSync(file, `#!/bin/bash
args=(); features=WebRtcHideLocalIpsWithMdns
for a in "$@"; do
  case "$a" in
    --disable-features=*) features="$features,\${a#--disable-features=}" ;;
    *) args+=("$a") ;;
  esac
done
exec ip netns exec ${viewerNs} ${CHROMIUM} "\${args[@]}" "--disable-features=$features"
`, { mode: 0o755 });
  return file;
}

class Driver {
  constructor() {
    this.lines = [];
    this.waiters = [];
    this.child = spawn('ip', ['netns', 'exec', agentNs, driverPath, agentIp], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      if (!line.startsWith('answer ')) console.log(`stack: ${line}`);
      this.lines.push(line);
      for (const w of [...this.waiters]) w();
    });
  }
  send(verb, value) { this.child.stdin.write(`${verb} ${encodeURIComponent(value)}\n`); }
  waitFor(test, ms, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const line = this.lines.find(test);
        if (line === undefined) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve(line);
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`stack did not report ${what} within ${ms} ms`));
      }, ms);
      this.waiters.push(check);
      check();
    });
  }
  stop() { this.child.kill(); }
}

// Opens the channel from a fresh page; with `hide`, none of the browser's candidates reach
// the stack, which must then learn the browser's address from its checks.
async function connect(browser, driver, hide) {
  const page = await browser.newPage();
  const offer = await page.evaluate(async () => {
    window.pc = new RTCPeerConnection();
    window.candidates = [];
    pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) candidates.push(e.candidate.candidate); };
    window.dc = pc.createDataChannel('veskos-remote');
    dc.binaryType = 'arraybuffer';
    window.received = [];
    window.texts = [];
    dc.onmessage = (e) => (typeof e.data === 'string' ? texts.push(e.data) : received.push(new Uint8Array(e.data)));
    window.opened = new Promise((resolve) => { dc.onopen = resolve; });
    const o = await pc.createOffer();
    await pc.setLocalDescription(o);
    return o.sdp;
  });
  driver.send('offer', hide ? offer.replace(/a=candidate:[^\r\n]*\r\n/g, '') : offer);
  const answer = decodeURIComponent((await driver.waitFor((l) => l.startsWith('answer '), 5000, 'an answer')).slice(7));
  await page.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer);
  let forwarded = 0;
  const trickle = setInterval(async () => {
    const all = await page.evaluate(() => candidates).catch(() => []);
    for (; forwarded < all.length; forwarded++) if (!hide) driver.send('candidate', all[forwarded]);
  }, 100);
  try {
    await page.evaluate(() => Promise.race([opened, new Promise((_, no) => setTimeout(() => no(new Error('channel did not open')), 20000))]));
    await driver.waitFor((l) => l.startsWith('open '), 5000, 'the channel open');
  } finally {
    clearInterval(trickle);
  }
  return page;
}

// Sends `count` messages of `size` bytes with back-pressure and waits for every echo; throws
// on the first difference.
const echoRun = async (page, count, size) => page.evaluate(async ([count, size]) => {
  const make = (i) => { const b = new Uint8Array(size); for (let k = 0; k < size; k++) b[k] = (i * 7 + k * 13) & 255; return b; };
  const base = received.length;
  dc.bufferedAmountLowThreshold = 1 << 20;
  for (let i = 0; i < count; i++) {
    if (dc.bufferedAmount > (4 << 20)) await new Promise((r) => { dc.onbufferedamountlow = r; });
    dc.send(make(i));
  }
  while (received.length < base + count) await new Promise((r) => setTimeout(r, 5));
  for (let i = 0; i < count; i++) {
    const got = received[base + i], want = make(i);
    if (got.length !== want.length || got.some((v, k) => v !== want[k])) throw new Error(`echo ${i} differs`);
  }
}, [count, size]);

// Bytes per second from the page to the peer ('up': the peer counts them) or back ('down':
// the peer sends them), over the page's channel `dc`.
const throughput = async (page, direction, count, size) => page.evaluate(async ([direction, count, size]) => {
  const start = performance.now();
  if (direction === 'up') {
    const base = texts.length;
    dc.send(`count ${count}`);
    const payload = new Uint8Array(size);
    dc.bufferedAmountLowThreshold = 1 << 20;
    for (let i = 0; i < count; i++) {
      if (dc.bufferedAmount > (4 << 20)) await new Promise((r) => { dc.onbufferedamountlow = r; });
      dc.send(payload);
    }
    while (texts.length === base) await new Promise((r) => setTimeout(r, 5));
    if (texts[base] !== `counted ${count * size}`) throw new Error(`the peer counted: ${texts[base]}`);
  } else {
    const base = received.length;
    dc.send(`send ${count} ${size}`);
    while (received.length < base + count) await new Promise((r) => setTimeout(r, 5));
  }
  return (count * size) / ((performance.now() - start) / 1000);
}, [direction, count, size]);

// A second connection inside the page plays the stack's part (the same echo, count and send
// commands): the reference the stack's throughput is measured against.
const referencePage = async (browser) => {
  const page = await browser.newPage();
  await page.evaluate(async () => {
    const a = new RTCPeerConnection(), b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    b.ondatachannel = (e) => {
      const ch = e.channel;
      ch.binaryType = 'arraybuffer';
      let toCount = 0, counted = 0;
      ch.onmessage = async (m) => {
        if (typeof m.data !== 'string') {
          if (toCount === 0) return ch.send(m.data);
          counted += m.data.byteLength;
          if (--toCount === 0) ch.send(`counted ${counted}`);
          return;
        }
        const [verb, n, size] = m.data.split(' ');
        if (verb === 'count') { toCount = +n; counted = 0; }
        if (verb !== 'send') return;
        const payload = new Uint8Array(+size);
        ch.bufferedAmountLowThreshold = 1 << 20;
        for (let i = 0; i < +n; i++) {
          if (ch.bufferedAmount > (4 << 20)) await new Promise((r) => { ch.onbufferedamountlow = r; });
          ch.send(payload);
        }
      };
    };
    window.dc = a.createDataChannel('veskos-remote');
    dc.binaryType = 'arraybuffer';
    window.received = [];
    window.texts = [];
    dc.onmessage = (e) => (typeof e.data === 'string' ? texts.push(e.data) : received.push(new Uint8Array(e.data)));
    const opened = new Promise((r) => { dc.onopen = r; });
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    await opened;
  });
  return page;
};

const failures = [];
const check = async (name, fn) => {
  try {
    await fn();
    console.log(`ok: ${name}`);
  } catch (e) {
    console.log(`FAILED: ${name}: ${e.message}`);
    failures.push(name);
  }
};

removeHosts();
makeHosts();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'rtc-interop-'));
let browser;
try {
  browser = await chromium.launch({
    executablePath: chromiumWrapper(dir),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });

  const driver = new Driver();
  let page;
  await check('the channel opens with the browser\'s candidates', async () => {
    page = await connect(browser, driver, false);
  });
  if (page) {
    await check('the stack\'s first message reaches the page', async () => {
      await page.waitForFunction(() => received.length > 0 && new TextDecoder().decode(received[0]) === 'stack-hello', null, { timeout: 5000 });
    });
    await check('1000 messages of 16397 bytes echo back intact', async () => {
      await echoRun(page, 1000, 16397);
    });
    const rates = {};
    await check('16 MiB flow each way', async () => {
      rates.up = await throughput(page, 'up', 1024, 16384);
      rates.down = await throughput(page, 'down', 1024, 16384);
    });
    await check('the page closing the channel is reported', async () => {
      await page.evaluate(() => dc.close());
      await driver.waitFor((l) => l.startsWith('close '), 10000, 'the channel close');
    });
    await check('closing the page leads to the disconnected state', async () => {
      await page.close();
      await driver.waitFor((l) => l === 'ice disconnected', 20000, 'disconnected');
    });
    if (rates.up && rates.down) {
      // Not pass/fail: a measurement, printed for the record.
      const reference = await referencePage(browser);
      const mb = (v) => `${(v / 1e6).toFixed(1)} MB/s`;
      for (const [direction, name] of [['up', 'browser to stack'], ['down', 'stack to browser']]) {
        const ref = await throughput(reference, direction, 1024, 16384);
        console.log(`throughput ${name}: ${mb(rates[direction])}; browser to browser ${mb(ref)}; ratio ${(rates[direction] / ref).toFixed(2)}`);
      }
      await reference.close();
    }
  }
  driver.stop();

  const hidden = new Driver();
  await check('without the browser\'s candidates the stack connects through peer-reflexive ones', async () => {
    const p = await connect(browser, hidden, true);
    await p.waitForFunction(() => received.length > 0, null, { timeout: 5000 });
    await echoRun(p, 10, 1000);
    await p.close();
  });
  hidden.stop();
} finally {
  if (browser) await browser.close();
  removeHosts();
  fs.rmSync(dir, { recursive: true, force: true });
}
if (failures.length) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('all checks passed');

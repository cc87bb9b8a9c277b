// Serves the switch's viewer page with the benchmarks' timing hooks already in it, for a
// browser that cannot be driven from outside the way Chromium is (Firefox ESR). The page
// connects by itself, posts its figures to /report once the first picture is drawn and then
// stops the session; each report is printed as one JSON line. Prints its port once listening.
//
// Opened as viewer.html?live=ID, the page instead posts to /live every 200 ms what it drew
// since (the instant of each picture), its new log lines and its session figures, printed as
// {"live":{"id","draws","log","meta"}}, and goes on until a line "stop ID" on stdin: the
// answer to its next post tells it to click Stop.
//   node hooked_pages.mjs HOOKS_FILE
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { loadStatic } from '../../tools/devswitch/src/http.mjs';

const PUBLIC_DIR = fileURLToPath(new URL('../../tools/devswitch/public', import.meta.url));
const hooks = readFileSync(process.argv[2], 'utf8');
const REPORT = `(() => {
  const live = new URLSearchParams(location.search).get('live');
  if (live !== null) {
    let drawn = 0;
    let logged = 0;
    const post = () => {
      const B = window.bench;
      const V = window.devViewer;
      const draws = B.draws.slice(drawn).map((d) => d[0]);
      const log = V ? V.log.slice(logged) : [];
      const meta = {
        offer: B.offer, answer: B.answer, open: B.open, first: B.firstMessage,
        state: V?.state, transport: V?.transport?.name ?? null, pictures: V?.pictures,
        bytes: V?.bytes,
      };
      fetch('/live', { method: 'POST', body: JSON.stringify({ id: live, draws, log, meta }) })
        .then((res) => res.json())
        .then((answer) => {
          // What did not get through goes again with the next post.
          drawn += draws.length;
          logged += log.length;
          if (answer.stop) document.getElementById('stop').click();
        })
        .catch(() => {})
        .finally(() => setTimeout(post, 200));
    };
    setTimeout(post, 200);
    return;
  }
  const report = () => {
    const B = window.bench;
    if (B.draws.length === 0) return setTimeout(report, 10);
    const figures = {
      offer: B.offer, open: B.open, first: B.firstMessage, decode: B.decodes[0], draw: B.draws[0][0],
    };
    fetch('/report', { method: 'POST', body: JSON.stringify(figures) })
      .finally(() => document.getElementById('stop').click());
  };
  setTimeout(report, 10);
})();`;

const files = loadStatic(PUBLIC_DIR);
const page = files.get('/viewer.html');
const hooked = page.body
  .toString('utf8')
  .replace('<script type="module"', `<script>${hooks};\n${REPORT}</script>\n    <script type="module"`);
files.set('/viewer.html', { type: page.type, body: Buffer.from(hooked) });

// Pages told to stop, by their live id.
const stopping = new Set();
createInterface({ input: process.stdin }).on('line', (line) => {
  const [verb, id] = line.split(' ');
  if (verb === 'stop' && id) stopping.add(id);
});

const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://pages').pathname;
  if (req.method === 'POST' && path === '/live') {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      const live = JSON.parse(Buffer.concat(parts).toString('utf8'));
      console.log(JSON.stringify({ live }));
      const stop = stopping.delete(live.id);
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ stop }));
    });
    return;
  }
  if (req.method === 'POST' && path === '/report') {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      console.log(JSON.stringify({ report: JSON.parse(Buffer.concat(parts).toString('utf8')) }));
      res.writeHead(204).end();
    });
    return;
  }
  const file = files.get(path);
  if (!file) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': file.type, 'cache-control': 'no-store' }).end(file.body);
});
server.listen(0, '0.0.0.0', () => console.log(server.address().port));

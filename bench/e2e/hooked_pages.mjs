// Serves the switch's viewer page with the benchmarks' timing hooks already in it, for a
// browser that cannot be driven from outside the way Chromium is (Firefox ESR). The page
// connects by itself, posts its figures to /report once the first picture is drawn and then
// stops the session; each report is printed as one JSON line. Prints its port once listening.
//   node hooked_pages.mjs HOOKS_FILE
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { loadStatic } from '../../tools/devswitch/src/http.mjs';

const PUBLIC_DIR = fileURLToPath(new URL('../../tools/devswitch/public', import.meta.url));
const hooks = readFileSync(process.argv[2], 'utf8');
const REPORT = `(() => {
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

const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://pages').pathname;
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

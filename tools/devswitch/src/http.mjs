// The switch's HTTP side: session redemption, help codes, the admin calls that prepare rooms and
// serve pairings, and the viewer page's static files.
import { readdirSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { timingSafeEqual } from 'node:crypto';

const MAX_BODY = 64 * 1024;
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// Only files present at start-up are served, so no request path can reach outside the folder.
export function loadStatic(dir) {
  const files = new Map();
  for (const name of readdirSync(dir)) {
    const type = TYPES[extname(name)];
    if (type) files.set(`/${name}`, { type, body: readFileSync(join(dir, name)) });
  }
  return files;
}

function reply(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'content-type': 'application/json',
    'content-length': Buffer.byteLength(text),
    'cache-control': 'no-store',
  });
  res.end(text);
}

const refused = (code, message) => ({ ok: false, error: { code, message } });

function readJson(req) {
  return new Promise((resolve) => {
    const parts = [];
    let size = 0;
    req.on('data', (part) => {
      size += part.length;
      if (size <= MAX_BODY) parts.push(part);
    });
    req.on('end', () => {
      if (size > MAX_BODY) return resolve(null);
      const text = Buffer.concat(parts).toString('utf8').trim();
      if (text === '') return resolve({});
      try {
        const value = JSON.parse(text);
        resolve(
          value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null,
        );
      } catch {
        resolve(null);
      }
    });
  });
}

function sameText(a, b) {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

const wsOrigin = (base) => base.replace(/^http/, 'ws');
const roomUrl = (base, house, room) =>
  `${wsOrigin(base)}/v1/rooms/${encodeURIComponent(house)}/${encodeURIComponent(room)}/ws`;
// Passes travel in the fragment, which the browser never sends to a server.
const viewerUrl = (base, params) => `${base}/viewer.html#${new URLSearchParams(params)}`;

// What the switch tells whoever prepared a room session (admin reply and start-up lines).
export function sessionReply(base, s) {
  const url = roomUrl(base, s.handle, s.room);
  return {
    ok: true,
    token: s.token,
    handle: s.handle,
    room: s.room,
    room_url: url,
    agent_pass: s.agentPass,
    viewer_pass: s.viewerPass,
    viewer_url: viewerUrl(base, { mode: 'room', url, grant: s.viewerPass }),
  };
}

export function serveReply(base, grant) {
  return {
    ok: true,
    grant,
    agent_url: `${wsOrigin(base)}/serve/agent`,
    viewer_url: viewerUrl(base, { mode: 'serve', url: `${wsOrigin(base)}/serve/viewer`, grant }),
  };
}

const ROOM_PART = /^[A-Za-z0-9._~-]{1,64}$/;

// `announce` hears of each minted help code, so that whoever runs the switch can play the House.
export function createHandler({ grants, rooms, files, adminKey, origin, announce = () => {} }) {
  const routes = {
    'GET /v1/remote/session': (req, res, url) => {
      const session = grants.redeemSession(url.searchParams.get('t') ?? '');
      if (!session) return reply(res, 200, refused('unknown_session', 'no such session token'));
      const { handle, room, agentPass: pass } = session;
      reply(res, 200, { ok: true, handle, room, pass });
    },

    'POST /v1/remote/help': (req, res) => {
      const t = grants.mintHelp();
      announce({
        event: 'help',
        code: t.code,
        viewer_url: viewerUrl(origin(req), { mode: 'help', code: t.code }),
      });
      reply(res, 200, {
        ok: true,
        code: t.code,
        room: `${t.house}/${t.room}`,
        agent_ws: origin(req),
        agent_pass: t.agentPass,
        expires: t.expires,
        handle: t.house,
      });
    },

    'POST /v1/remote/help/join': async (req, res) => {
      const body = await readJson(req);
      if (!body || typeof body.code !== 'string') {
        return reply(res, 400, refused('bad_request', 'expected {"code": "...", "name": "..."}'));
      }
      const name = typeof body.name === 'string' ? body.name : undefined;
      const result = grants.redeemHelp(body.code, name);
      if (result.error)
        return reply(res, 200, refused(result.error, 'the help code cannot be used'));
      const { ticket, viewerPass } = result;
      reply(res, 200, {
        ok: true,
        room: `${ticket.house}/${ticket.room}`,
        room_url: roomUrl(origin(req), ticket.house, ticket.room),
        grant: viewerPass,
      });
    },

    'POST /v1/admin/sessions': async (req, res) => {
      const body = await readJson(req);
      if (!body) return reply(res, 400, refused('bad_request', 'the body is not a JSON object'));
      const house = body.house ?? 'dev';
      const room = body.room ?? `desk-${Date.now().toString(36)}`;
      if (!ROOM_PART.test(house) || !ROOM_PART.test(room)) {
        return reply(
          res,
          400,
          refused('bad_request', 'house and room are 1-64 of A-Z a-z 0-9 . _ ~ -'),
        );
      }
      if (
        body.token !== undefined &&
        (typeof body.token !== 'string' || !/^[A-Za-z0-9_-]+$/.test(body.token))
      ) {
        return reply(res, 400, refused('bad_request', 'token is letters, digits, - and _'));
      }
      if (body.data === true) rooms.enableData(house, room);
      reply(
        res,
        200,
        sessionReply(origin(req), grants.createSession({ token: body.token, house, room })),
      );
    },

    'POST /v1/admin/serve': (req, res) => {
      reply(res, 200, serveReply(origin(req), grants.issueServe()));
    },

    'GET /healthz': (req, res) => reply(res, 200, { ok: true }),
  };

  const handler = async (req, res) => {
    const url = new URL(req.url, 'http://switch');
    const route = routes[`${req.method} ${url.pathname}`];
    if (route) {
      if (url.pathname.startsWith('/v1/admin/')) {
        const given = (req.headers.authorization ?? '').replace(/^Bearer /, '');
        if (!adminKey)
          return reply(res, 403, refused('forbidden', 'start the switch with --admin-key'));
        if (!sameText(given, adminKey))
          return reply(res, 403, refused('forbidden', 'wrong admin key'));
      }
      return route(req, res, url);
    }
    if (req.method === 'GET' && url.pathname === '/') {
      res.writeHead(302, { location: '/viewer.html' });
      return res.end();
    }
    const file = req.method === 'GET' ? files.get(url.pathname) : undefined;
    if (file) {
      res.writeHead(200, { 'content-type': file.type, 'content-length': file.body.length });
      return res.end(file.body);
    }
    reply(res, 404, refused('not_found', `${req.method} ${url.pathname} is not served here`));
  };
  return handler;
}

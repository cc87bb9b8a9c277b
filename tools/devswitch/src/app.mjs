// Puts the switch together: one HTTP(S) server for the JSON endpoints, the static viewer page,
// the room sockets and the serve relay.
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { Grants } from './grants.mjs';
import { Rooms } from './rooms.mjs';
import { ServeRelay } from './relay.mjs';
import { announcedAddress, startStun } from './stun.mjs';
import { createHandler, loadStatic, sessionReply, serveReply } from './http.mjs';

const PUBLIC_DIR = fileURLToPath(new URL('../public', import.meta.url));
const ROOM_PATH = /^\/v1\/rooms\/([^/]+)\/([^/]+)\/ws$/;
const SERVE_PATH = /^\/serve\/(agent|viewer)$/;
const MAX_MESSAGE = 64 * 1024 * 1024;
const STATUS_TEXT = {
  400: 'Bad Request',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  410: 'Gone',
  425: 'Too Early',
};

function refuseUpgrade(socket, status) {
  socket.end(
    `HTTP/1.1 ${status} ${STATUS_TEXT[status]}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`,
  );
}

function decode(part) {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

export function createSwitch(options) {
  const log = options.log ?? (() => {});
  const tls = Boolean(options.cert);
  const grants = new Grants({
    devPass: options.devPass,
    helpHouse: options.helpHouse,
    helpTtl: options.helpTtl,
    helpDelay: options.helpDelay,
  });
  const rooms = new Rooms({ iceServers: options.iceServers, dataRelay: options.dataRelay, log });
  const relay = new ServeRelay({ log });
  let listening = '';
  const origin = (req) =>
    options.publicUrl || (req ? `${tls ? 'https' : 'http'}://${req.headers.host}` : listening);

  const handler = createHandler({
    grants,
    rooms,
    files: loadStatic(PUBLIC_DIR),
    adminKey: options.adminKey,
    origin,
    announce: options.announce,
  });
  const server = tls
    ? https.createServer(
        { cert: readFileSync(options.cert), key: readFileSync(options.key) },
        handler,
      )
    : http.createServer(handler);
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE });

  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://switch');
    const grant = url.searchParams.get('grant') ?? '';
    const accept = (join) => wss.handleUpgrade(req, socket, head, join);

    const roomMatch = ROOM_PATH.exec(url.pathname);
    if (roomMatch) {
      const house = decode(roomMatch[1]);
      const room = decode(roomMatch[2]);
      if (house === null || room === null) return refuseUpgrade(socket, 400);
      const check = grants.checkRoom(grant, house, room);
      if (!check.ok) {
        log(`room ${house}/${room}: refused (${check.reason})`);
        return refuseUpgrade(socket, check.status);
      }
      return accept((ws) => rooms.join(ws, house, room, check.member));
    }

    const serveMatch = SERVE_PATH.exec(url.pathname);
    if (serveMatch) {
      const side = serveMatch[1];
      if (!grants.checkServe(grant)) {
        log(`serve: ${side} refused (unknown grant)`);
        return refuseUpgrade(socket, 403);
      }
      if (relay.isTaken(side, grant)) return refuseUpgrade(socket, 409);
      return accept((ws) => relay.attach(side, grant, ws));
    }
    refuseUpgrade(socket, 404);
  });

  for (const { token, house, room, data } of options.sessions ?? []) {
    grants.createSession({ token, house, room });
    if (data) rooms.enableData(house, room);
  }
  for (const grant of options.serveGrants ?? []) grants.issueServe(grant);

  let stun = null;
  return {
    grants,
    rooms,
    // With --stun, the STUN server's URL once the switch listens.
    stunUrl: null,
    // Resolves with the switch's http(s) origin once it listens (and answers STUN, if asked).
    async listen() {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(options.port, options.host, resolve);
      });
      const { address, port } = server.address();
      const host = address.includes(':') ? `[${address}]` : address;
      listening = `${tls ? 'https' : 'http'}://${host}:${port}`;
      if (options.stun) {
        stun = await startStun({ host: options.host, port, log });
        this.stunUrl = `stun:${announcedAddress(options.host)}:${port}`;
        rooms.iceServers = [this.stunUrl, ...rooms.iceServers];
      }
      return listening;
    },
    // The prepared sessions and serve grants, as the admin endpoints would describe them.
    sessionLines() {
      const base = origin(null);
      return [
        ...[...grants.sessions.values()].map((s) => sessionReply(base, s)),
        ...[...grants.servePasses].map((g) => serveReply(base, g)),
      ];
    },
    close() {
      stun?.close();
      for (const ws of wss.clients) ws.terminate();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

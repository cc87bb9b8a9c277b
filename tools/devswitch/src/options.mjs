// Command line and environment of the development switch.

export const USAGE = `devswitch: development switch, serve relay and viewer page for remote-agent

usage: node server.mjs [options]

  --host H               listen address (default 127.0.0.1; env DEVSWITCH_HOST)
  --port N               listen port, 0 for any free port (default 8090; env DEVSWITCH_PORT)
  --cert FILE --key FILE serve HTTPS and WSS with this PEM certificate and key
  --public-url URL       origin announced in replies (default: from the request's Host header)
  --dev-pass PASS        a pass that opens every room and serve pairing (env DEVSWITCH_DEV_PASS;
                         default: none, only passes issued by the switch are accepted)
  --admin-key KEY        enables the admin endpoints, called with "Authorization: Bearer KEY"
                         (env DEVSWITCH_ADMIN_KEY; default: admin endpoints disabled)
  --ice-servers JSON     the room hello's "ice_servers" array, e.g.
                         '[{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"p"}]'
                         (env DEVSWITCH_ICE_SERVERS; default [])
  --stun                 answer STUN Binding requests on the listen port (UDP; on every address
                         when listening on loopback) and name that server first in the room
                         hello's "ice_servers" as stun:ADDRESS:PORT, ADDRESS being the listen
                         address or else this machine's first IPv4 address that is not loopback
  --data-relay           every room relays "data" frames (hello "data": true)
  --session [TOKEN=]HOUSE/ROOM[+data]
                         prepare a session token for that room (random token when omitted;
                         "+data" makes that room relay data frames); repeatable
  --serve-grant GRANT    accept GRANT for one serve pairing; repeatable
  --help-house NAME      house of help rooms (default help)
  --help-ttl SECONDS     lifetime of help codes (default 300)
  --help-delay SECONDS   a help room refuses the agent with 425 until this long after the code
                         was minted, as a switch whose room is not ready yet (default 0)
  --quiet                no log lines on standard error
  --help                 this text

On start the switch writes one JSON line to standard output:
  {"event":"listening","url":"http://127.0.0.1:8090"}     (with --stun also "stun":"stun:…")
then one line per prepared session ({"event":"session",...}) or serve grant
({"event":"serve",...}) with the agent's pass and the viewer's URL, and one line per minted
help code ({"event":"help","code","viewer_url"}). Log lines go to standard
error and never contain passes.

HTTP endpoints
  GET  /v1/remote/session?t=TOKEN  -> {"ok":true,"handle":H,"room":R,"pass":AGENT_PASS}
                                      or {"ok":false,"error":{"code":"unknown_session",...}}
  POST /v1/remote/help             -> {"ok":true,"code":C,"room":"help/R","agent_ws":ORIGIN,
                                      "agent_pass":P,"expires":UNIX_SECONDS,"handle":"help"}
  POST /v1/remote/help/join {"code":C,"name":N}
                                   -> {"ok":true,"room":"help/R","room_url":WS_URL,"grant":P}
                                      (the House's side; one use per code)
  POST /v1/admin/sessions {"house":H,"room":R,"token":T,"data":bool}   (all optional)
                                   -> {"ok":true,"token","handle","room","room_url",
                                       "agent_pass","viewer_pass","viewer_url"}
  POST /v1/admin/serve             -> {"ok":true,"grant","agent_url","viewer_url"}
  GET  /healthz                    -> {"ok":true}
  GET  /viewer.html                   the viewer page

WebSockets
  /v1/rooms/HOUSE/ROOM/ws?grant=P  room socket; 403 for a pass of another room, 410 for a
                                   used or expired one-time pass, 425 for a help room that is
                                   not ready (--help-delay). First message: {"type":"hello","jti",
                                   "room","subject","role","peers","members","media":{"mode"},
                                   "ice_servers","data","caps"}; then "join"/"leave" with
                                   "from_jti", "subject", "role" (and "name"). Members send
                                   "offer", "answer", "ice", "bye" and (relay rooms) "data";
                                   the switch adds "from_jti" and delivers to "to" when given,
                                   else to every other member.
  /serve/agent?grant=G             serve relay, agent side
  /serve/viewer?grant=G            serve relay, viewer side: text and binary messages pass
                                   through unchanged; closing one side closes the other.

Viewer page: /viewer.html#mode=serve&url=WS_URL&grant=G
             /viewer.html#mode=room&url=ROOM_WS_URL&grant=P
             /viewer.html#mode=help&code=C
`;

function parseSession(text) {
  const m = /^(?:([A-Za-z0-9_-]+)=)?([A-Za-z0-9._~-]+)\/([A-Za-z0-9._~-]+?)(\+data)?$/.exec(text);
  if (!m) throw new Error(`--session ${text}: expected [TOKEN=]HOUSE/ROOM[+data]`);
  return { token: m[1], house: m[2], room: m[3], data: Boolean(m[4]) };
}

function parseIceServers(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new Error(`--ice-servers: ${e.message}`);
  }
  if (!Array.isArray(value)) throw new Error('--ice-servers: expected a JSON array');
  return value;
}

function parseSeconds(flag, text) {
  const seconds = Number(text);
  if (!Number.isInteger(seconds) || seconds < 0)
    throw new Error(`${flag} ${text}: expected whole seconds`);
  return seconds;
}

function parsePort(text) {
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port ${text}`);
  return port;
}

const SWITCHES = {
  '--data-relay': (o) => (o.dataRelay = true),
  '--stun': (o) => (o.stun = true),
  '--quiet': (o) => (o.quiet = true),
};

const WITH_VALUE = {
  '--host': (o, v) => (o.host = v),
  '--port': (o, v) => (o.port = parsePort(v)),
  '--cert': (o, v) => (o.cert = v),
  '--key': (o, v) => (o.key = v),
  '--public-url': (o, v) => (o.publicUrl = v.replace(/\/+$/, '')),
  '--dev-pass': (o, v) => (o.devPass = v),
  '--admin-key': (o, v) => (o.adminKey = v),
  '--ice-servers': (o, v) => (o.iceServers = parseIceServers(v)),
  '--session': (o, v) => o.sessions.push(parseSession(v)),
  '--serve-grant': (o, v) => o.serveGrants.push(v),
  '--help-house': (o, v) => (o.helpHouse = v),
  '--help-ttl': (o, v, flag) => (o.helpTtl = parseSeconds(flag, v)),
  '--help-delay': (o, v, flag) => (o.helpDelay = parseSeconds(flag, v)),
};

// Returns the options, or {help: true}; throws an Error with a one-line message.
export function parseOptions(argv, env = {}) {
  const options = {
    host: env.DEVSWITCH_HOST || '127.0.0.1',
    port: parsePort(env.DEVSWITCH_PORT || '8090'),
    cert: '',
    key: '',
    publicUrl: '',
    devPass: env.DEVSWITCH_DEV_PASS || '',
    adminKey: env.DEVSWITCH_ADMIN_KEY || '',
    iceServers: env.DEVSWITCH_ICE_SERVERS ? parseIceServers(env.DEVSWITCH_ICE_SERVERS) : [],
    dataRelay: false,
    stun: false,
    sessions: [],
    serveGrants: [],
    helpHouse: 'help',
    helpTtl: 300,
    helpDelay: 0,
    quiet: false,
  };
  const args = [...argv];
  while (args.length) {
    const flag = args.shift();
    if (flag === '--help') return { help: true };
    if (SWITCHES[flag]) {
      SWITCHES[flag](options);
    } else if (WITH_VALUE[flag]) {
      if (!args.length) throw new Error(`${flag} needs a value`);
      WITH_VALUE[flag](options, args.shift(), flag);
    } else {
      throw new Error(`unknown option ${flag} (see --help)`);
    }
  }
  if (Boolean(options.cert) !== Boolean(options.key)) {
    throw new Error('--cert and --key go together');
  }
  return options;
}

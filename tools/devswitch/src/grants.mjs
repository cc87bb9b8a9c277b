// Every pass the switch hands out, and the checks made when one is presented. Passes are random
// and unguessable; the optional development pass opens any room and any serve pairing.
import { randomBytes, randomInt, timingSafeEqual } from 'node:crypto';

const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

export const newSecret = () => randomBytes(18).toString('base64url');
export const newJti = () => `j-${randomBytes(6).toString('hex')}`;

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

export class Grants {
  constructor({
    devPass = '',
    helpHouse = 'help',
    helpTtl = 300,
    helpDelay = 0,
    now = () => Date.now(),
  } = {}) {
    this.devPass = devPass;
    this.helpHouse = helpHouse;
    this.helpTtl = helpTtl;
    this.helpDelay = helpDelay;
    this.now = now;
    this.roomPasses = new Map(); // pass -> {house, room, role, subject, name, once, used, expires}
    this.servePasses = new Set();
    this.sessions = new Map(); // token -> {handle, room, agentPass, viewerPass}
    this.helpCodes = new Map(); // code -> {house, room, agentPass, expires, redeemed}
  }

  isDevPass(pass) {
    return this.devPass !== '' && sameText(pass, this.devPass);
  }

  // `expires` is in seconds since 1970, `notBefore` in milliseconds of the switch's clock.
  issueRoom({ house, room, role, subject, name, once = false, expires = null, notBefore = 0 }) {
    const pass = newSecret();
    this.roomPasses.set(pass, {
      house,
      room,
      role,
      subject,
      name,
      once,
      used: false,
      expires,
      notBefore,
    });
    return pass;
  }

  // {ok, status, member} where member carries the identity the room announces.
  checkRoom(pass, house, room) {
    if (this.isDevPass(pass)) return { ok: true, member: { role: 'member', subject: 'dev' } };
    const grant = this.roomPasses.get(pass);
    if (!grant || grant.house !== house || grant.room !== room) {
      return { ok: false, status: 403, reason: 'the grant does not open this room' };
    }
    if (grant.used || (grant.expires !== null && this.now() >= grant.expires * 1000)) {
      return { ok: false, status: 410, reason: 'the grant was already used or has expired' };
    }
    if (this.now() < grant.notBefore) {
      return { ok: false, status: 425, reason: 'the room is not ready yet' };
    }
    if (grant.once) grant.used = true;
    const { role, subject, name } = grant;
    return { ok: true, member: { role, subject, name } };
  }

  issueServe(pass = newSecret()) {
    this.servePasses.add(pass);
    return pass;
  }

  checkServe(pass) {
    return this.isDevPass(pass) || this.servePasses.has(pass);
  }

  createSession({ token = newSecret(), house, room }) {
    const session = {
      token,
      handle: house,
      room,
      agentPass: this.issueRoom({ house, room, role: 'agent', subject: `agent:${room}` }),
      viewerPass: this.issueRoom({ house, room, role: 'viewer', subject: `house:${house}` }),
    };
    this.sessions.set(token, session);
    return session;
  }

  redeemSession(token) {
    return this.sessions.get(token) ?? null;
  }

  mintHelp() {
    let code;
    do {
      code = Array.from({ length: 8 }, () => CODE_ALPHABET[randomInt(CODE_ALPHABET.length)]).join(
        '',
      );
    } while (this.helpCodes.has(code));
    const house = this.helpHouse;
    const room = `r-${randomBytes(5).toString('hex')}`;
    const expires = Math.floor(this.now() / 1000) + this.helpTtl;
    const agentPass = this.issueRoom({
      house,
      room,
      role: 'agent',
      subject: `customer:${code}`,
      once: true,
      expires,
      notBefore: this.now() + this.helpDelay * 1000,
    });
    const ticket = { code, house, room, agentPass, expires, redeemed: false };
    this.helpCodes.set(code, ticket);
    return ticket;
  }

  // The House's side of a help code: one use, before it expires.
  redeemHelp(code, name) {
    const ticket = this.helpCodes.get(String(code).trim().toUpperCase());
    if (!ticket) return { error: 'unknown_code' };
    if (ticket.redeemed) return { error: 'code_used' };
    if (this.now() >= ticket.expires * 1000) return { error: 'code_expired' };
    ticket.redeemed = true;
    const subject = `house:${ticket.house}`;
    const viewerPass = this.issueRoom({
      house: ticket.house,
      room: ticket.room,
      role: 'house',
      subject,
      name,
    });
    return { ticket, viewerPass };
  }
}

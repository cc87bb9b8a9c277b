// Signalling rooms: members join with a checked grant, get the room hello, hear about each
// other's arrival and departure, and exchange offer/answer/ice/bye (and, in rooms that relay
// data, data frames). The switch stamps every forwarded message with the sender's jti so that
// no member can speak for another.
import WebSocket from 'ws';
import { newJti } from './grants.mjs';

const FORWARDED = new Set(['offer', 'answer', 'ice', 'bye', 'data']);

function send(ws, message) {
  if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}

export class Rooms {
  constructor({ iceServers = [], dataRelay = false, log = () => {} } = {}) {
    this.iceServers = iceServers;
    this.dataRelay = dataRelay;
    this.log = log;
    this.rooms = new Map(); // "house/room" -> {data, members: Map(jti -> member)}
    this.dataRooms = new Set();
  }

  // Makes one room relay data frames even when the switch does not do so for every room.
  enableData(house, room) {
    this.dataRooms.add(`${house}/${room}`);
  }

  members(house, room) {
    return [...(this.rooms.get(`${house}/${room}`)?.members.values() ?? [])];
  }

  join(ws, house, room, identity) {
    const name = `${house}/${room}`;
    let entry = this.rooms.get(name);
    if (!entry) {
      entry = { data: this.dataRelay || this.dataRooms.has(name), members: new Map() };
      this.rooms.set(name, entry);
    }
    const member = { jti: newJti(), ws, ...identity };
    const others = [...entry.members.values()];
    entry.members.set(member.jti, member);
    this.log(`room ${name}: ${member.jti} joined (${member.role}, ${member.subject})`);

    send(ws, {
      type: 'hello',
      jti: member.jti,
      room: name,
      subject: member.subject,
      role: member.role,
      peers: others.length,
      members: others.map(({ jti, role, subject, name: n }) => ({ jti, role, subject, name: n })),
      media: { mode: entry.data ? 'relay' : 'webrtc' },
      ice_servers: this.iceServers,
      data: entry.data,
      caps: entry.data ? ['signal', 'data'] : ['signal'],
    });
    const notice = { from_jti: member.jti, subject: member.subject, role: member.role };
    if (member.name) notice.name = member.name;
    for (const other of others) send(other.ws, { type: 'join', ...notice });

    ws.on('message', (data, isBinary) => this.receive(entry, member, data, isBinary));
    // A broken frame (bad UTF-8, oversized) closes only this member's socket.
    ws.on('error', (error) => this.log(`room ${name}: ${member.jti}: ${error.message}`));
    ws.on('close', () => {
      entry.members.delete(member.jti);
      this.log(`room ${name}: ${member.jti} left`);
      for (const other of entry.members.values()) send(other.ws, { type: 'leave', ...notice });
      if (entry.members.size === 0) this.rooms.delete(name);
    });
    return member;
  }

  receive(entry, member, data, isBinary) {
    const refuse = (error) => send(member.ws, { type: 'error', error });
    if (isBinary) return refuse('binary messages are not relayed');
    let message;
    try {
      message = JSON.parse(data.toString('utf8'));
    } catch {
      return refuse('message is not JSON');
    }
    if (message === null || typeof message !== 'object' || typeof message.type !== 'string') {
      return refuse('message has no type');
    }
    if (!FORWARDED.has(message.type)) return refuse(`unknown message type ${message.type}`);
    if (message.type === 'data' && !entry.data) return refuse('this room does not relay data');

    const forwarded = { ...message, from_jti: member.jti };
    if (typeof message.to === 'string') {
      const target = entry.members.get(message.to);
      if (!target) return refuse(`no member ${message.to} in the room`);
      return send(target.ws, forwarded);
    }
    for (const other of entry.members.values()) {
      if (other !== member) send(other.ws, forwarded);
    }
  }
}

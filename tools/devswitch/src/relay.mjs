// The serve relay: pairs one agent and one viewer that present the same grant and passes their
// messages through unchanged (text stays text, binary stays binary). Messages sent before the
// other side arrives wait for it, up to a cap; when one side leaves, the other is closed.
import WebSocket from 'ws';

const MAX_WAITING_BYTES = 32 * 1024 * 1024;
const OTHER = { agent: 'viewer', viewer: 'agent' };

// Close codes that may be sent on the wire (1005, 1006 and 1015 only describe a local event).
function sendableCode(code) {
  return (code >= 1000 && code <= 1014 && ![1004, 1005, 1006].includes(code)) ||
    (code >= 3000 && code <= 4999)
    ? code
    : 1000;
}

export class ServeRelay {
  constructor({ log = () => {} } = {}) {
    this.log = log;
    this.pairs = new Map(); // grant -> {agent, viewer, waiting: [{data, isBinary}], waitingBytes}
  }

  isTaken(side, grant) {
    return Boolean(this.pairs.get(grant)?.[side]);
  }

  attach(side, grant, ws) {
    let pair = this.pairs.get(grant);
    if (!pair) {
      pair = { agent: null, viewer: null, waiting: [], waitingBytes: 0 };
      this.pairs.set(grant, pair);
    }
    pair[side] = ws;
    this.log(`serve: ${side} connected${pair[OTHER[side]] ? '; pair complete' : ''}`);
    const other = pair[OTHER[side]];
    if (other) {
      for (const { data, isBinary } of pair.waiting) ws.send(data, { binary: isBinary });
      pair.waiting = [];
      pair.waitingBytes = 0;
    }

    ws.on('message', (data, isBinary) => {
      const peer = pair[OTHER[side]];
      if (peer) {
        if (peer.readyState === WebSocket.OPEN) peer.send(data, { binary: isBinary });
        return;
      }
      pair.waitingBytes += data.length;
      if (pair.waitingBytes > MAX_WAITING_BYTES) {
        ws.close(1009, 'the other side has not connected');
        return;
      }
      pair.waiting.push({ data, isBinary });
    });
    ws.on('error', (error) => this.log(`serve: ${side}: ${error.message}`));
    ws.on('close', (code, reason) => {
      this.log(`serve: ${side} closed (${code})`);
      if (this.pairs.get(grant) === pair) this.pairs.delete(grant);
      const peer = pair[OTHER[side]];
      if (peer && peer.readyState === WebSocket.OPEN) peer.close(sendableCode(code), reason);
    });
  }
}

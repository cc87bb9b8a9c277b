// The three ways the viewer reaches the agent. Each gives the same interface:
//   sendJson(object), close(), and calls events.json(text), events.picture(bytes),
//   events.log(text), events.ended(reason).
import {
  ChunkKind,
  encodeChunks,
  Reassembler,
  fromHex,
  toJson,
  parseMessage,
  offer,
  ice,
  bye,
  dataFrame,
} from './protocol.mjs';

const LABEL = 'veskos-remote';
const encoder = new TextEncoder();
const decoder = new TextDecoder();

function withGrant(url, grant) {
  return `${url}${url.includes('?') ? '&' : '?'}grant=${encodeURIComponent(grant)}`;
}

// Serve relay: one WebSocket, JSON as text messages and pictures as binary messages.
export function openServe(url, grant, events) {
  const ws = new WebSocket(withGrant(url, grant));
  ws.binaryType = 'arraybuffer';
  let ended = false;
  const end = (reason) => {
    if (!ended) events.ended(reason);
    ended = true;
  };
  ws.onopen = () => events.log('serve relay connected; waiting for the agent hello');
  ws.onmessage = (e) => {
    if (typeof e.data === 'string') events.json(e.data);
    else events.picture(new Uint8Array(e.data));
  };
  ws.onerror = () => events.log('serve relay error');
  ws.onclose = (e) => end(`serve relay closed (${e.code}${e.reason ? ` ${e.reason}` : ''})`);
  return {
    name: 'serve relay',
    sendJson: (message) => ws.readyState === WebSocket.OPEN && ws.send(toJson(message)),
    close: () => {
      ended = true;
      ws.close(1000, 'stop');
    },
  };
}

// Room: joins the room socket, then talks to the agent over WebRTC (the viewer offers) or, when
// the room relays data and WebRTC is not forced, over the room's data frames. Without
// `roomIceServers` the browser gets none of the room's ICE servers, so only the agent's own
// relay can bridge networks that do not route to each other.
export function openRoom(url, grant, events, { transport = 'auto', roomIceServers = true } = {}) {
  const ws = new WebSocket(withGrant(url, grant));
  let ended = false;
  let agentJti = null;
  let link = null; // the WebRTC or data-relay half, once the room hello has arrived
  const end = (reason) => {
    if (!ended) events.ended(reason);
    ended = true;
    link?.close();
  };
  const signal = (message) => ws.readyState === WebSocket.OPEN && ws.send(toJson(message));

  ws.onopen = () => events.log('room socket open; waiting for the room hello');
  ws.onerror = () => events.log('room socket error');
  ws.onclose = (e) => {
    if (link?.carriesSession())
      events.log(`room socket closed (${e.code}); the data channel goes on`);
    else end(`room socket closed (${e.code}${e.reason ? ` ${e.reason}` : ''})`);
  };
  ws.onmessage = (e) => {
    const message = typeof e.data === 'string' ? parseMessage(e.data) : null;
    if (!message) return;
    switch (message.type) {
      case 'hello': {
        if (link) return;
        events.log(
          `joined ${message.room} as ${message.jti} (${message.role}), ` +
            `${message.peers} peer(s), data relay ${message.data}`,
        );
        agentJti = message.members?.find((m) => m.role === 'agent')?.jti ?? null;
        const relay = message.data === true && transport !== 'webrtc';
        const iceServers = roomIceServers ? (message.ice_servers ?? []) : [];
        link = relay ? relayLink() : rtcLink(iceServers);
        if (message.peers > 0) link.peerPresent();
        else if (!relay) events.log('waiting for the agent to join the room');
        return;
      }
      case 'join':
        events.log(
          `peer joined ${message.from_jti} (${message.role ?? '?'}, ${message.subject ?? '?'})`,
        );
        if (message.role === 'agent' || !agentJti) agentJti = message.from_jti;
        if (message.role === 'agent') events.log('the agent joined; offering WebRTC');
        link?.peerPresent();
        return;
      case 'leave':
        events.log(`peer left ${message.from_jti}`);
        return;
      case 'answer':
        agentJti = message.from_jti;
        link?.answer(message.sdp);
        return;
      case 'ice':
        link?.candidate(message.candidate);
        return;
      case 'data':
        if (!agentJti) agentJti = message.from_jti ?? null;
        link?.data(message);
        return;
      case 'bye':
        end('the agent said bye');
        return;
      case 'error':
        events.log(`switch: ${message.error ?? 'error'}`);
        return;
      default:
    }
  };

  function rtcLink(iceServers) {
    const pc = new RTCPeerConnection({ iceServers });
    const channel = pc.createDataChannel(LABEL, { ordered: true });
    channel.binaryType = 'arraybuffer';
    const reassembler = new Reassembler();
    let messageId = 0;
    let offered = false;
    let answered = false;
    let open = false;
    const pending = []; // local candidates found before the agent is known
    let remoteSet; // remote candidates wait until the answer is applied
    const remoteReady = new Promise((resolve) => {
      remoteSet = resolve;
    });

    pc.onicecandidate = (e) => {
      if (!e.candidate) return;
      if (answered) signal(ice(e.candidate.toJSON(), agentJti));
      else pending.push(e.candidate.toJSON());
    };
    pc.onconnectionstatechange = () => events.log(`WebRTC ${pc.connectionState}`);
    channel.onopen = () => {
      open = true;
      events.log(`data channel "${LABEL}" open`);
    };
    channel.onclose = () => {
      open = false;
      end('data channel closed');
    };
    channel.onmessage = (e) => {
      if (typeof e.data === 'string') return;
      let message;
      try {
        message = reassembler.push(new Uint8Array(e.data));
      } catch (error) {
        events.log(`dropped chunk: ${error.message}`);
        return;
      }
      if (!message) return;
      if (message.kind === ChunkKind.Json) events.json(decoder.decode(message.bytes));
      else events.picture(message.bytes);
    };

    return {
      name: 'WebRTC data channel',
      carriesSession: () => open,
      async peerPresent() {
        if (offered) return;
        offered = true;
        await pc.setLocalDescription(await pc.createOffer());
        signal(offer(pc.localDescription.sdp, agentJti ?? undefined));
        events.log('WebRTC offer sent');
      },
      async answer(sdp) {
        if (answered) return;
        answered = true;
        await pc.setRemoteDescription({ type: 'answer', sdp });
        remoteSet();
        events.log(`answer from ${agentJti}`);
        for (const candidate of pending.splice(0)) signal(ice(candidate, agentJti));
      },
      async candidate(value) {
        if (!value || typeof value.candidate !== 'string' || value.candidate === '') return;
        events.log(`agent candidate ${value.candidate}`);
        await remoteReady;
        try {
          await pc.addIceCandidate({ sdpMLineIndex: 0, ...value, sdpMid: value.sdpMid ?? null });
        } catch (error) {
          events.log(`remote candidate refused: ${error.message}`);
        }
      },
      data() {},
      sendJson(message) {
        if (!open) return;
        for (const chunk of encodeChunks(
          ChunkKind.Json,
          messageId,
          encoder.encode(toJson(message)),
        )) {
          channel.send(chunk);
        }
        messageId = (messageId + 1) >>> 0;
      },
      close() {
        channel.close();
        pc.close();
      },
    };
  }

  function relayLink() {
    events.log('the room relays data: the session runs over the room socket');
    return {
      name: 'room data relay',
      carriesSession: () => false,
      peerPresent() {},
      answer() {},
      candidate() {},
      data(frame) {
        if (typeof frame.payload !== 'string') return;
        if ((frame.encoding ?? 'text') === 'text') {
          events.json(frame.payload);
        } else if (frame.encoding === 'hex') {
          try {
            events.picture(fromHex(frame.payload));
          } catch (error) {
            events.log(`relay picture dropped: ${error.message}`);
          }
        }
      },
      sendJson(message) {
        signal(dataFrame(toJson(message), agentJti ?? undefined));
      },
      close() {},
    };
  }

  return {
    get name() {
      return link?.name ?? 'room';
    },
    sendJson: (message) => link?.sendJson(message),
    close() {
      ended = true;
      signal(bye(agentJti ?? undefined));
      link?.close();
      ws.close(1000, 'stop');
    },
  };
}

'use strict';
// The ingest client of a worker runtime: registers a worker with the companion's ingest
// gateway, posts its frames and receives the companion's frames over an event stream (with
// the frames route for its own) or over one WebSocket. Plain JavaScript for Node 20, no
// dependencies.
//
// The ingest token travels only in the Authorization header. Nothing here prints it, the
// session token or the environment.

const crypto = require('node:crypto');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const tls = require('node:tls');

const relay = require('./relay');

const SDK_VERSION = 3;
// A single request body the gateway takes (256 KiB).
const MAX_BODY_BYTES = 256 * 1024;

class IngestError extends Error {
  // `status`: the HTTP status (0 when the gateway could not be reached); `code`: the error
  // frame's code when the gateway sent one; `retryable`: worth trying again later.
  constructor(message, { status = 0, code = '', retryable = false } = {}) {
    super(message);
    this.name = 'IngestError';
    this.status = status;
    this.code = code;
    this.retryable = retryable;
  }
}

function now() {
  // "2025-03-01T09:15:00.250Z": the wire's date form, milliseconds included.
  return new Date().toISOString();
}

// --- Event kinds: one member named after the case, holding its payload.
const kinds = {
  startedTask: (title) => ({ startedTask: { title: String(title) } }),
  finishedTask: (success, summary, extra = {}) => {
    const payload = { success: Boolean(success) };
    if (summary !== undefined && summary !== null) payload.summary = String(summary);
    for (const key of ['retryable', 'failureKind', 'failureResetHint']) {
      if (extra[key] !== undefined) payload[key] = extra[key];
    }
    return { finishedTask: payload };
  },
  needsClarification: (question) => ({ needsClarification: { question: String(question) } }),
  paused: () => ({ paused: {} }),
  resumed: () => ({ resumed: {} }),
  searching: (query) => ({ searching: query === undefined ? {} : { query: String(query) } }),
  progress: (percent, label) => {
    const payload = { percent: Number(percent) };
    if (label !== undefined && label !== null && label !== '') payload.label = String(label);
    return { progress: payload };
  },
  error: (message) => ({ error: { message: String(message) } }),
  idle: () => ({ idle: {} }),
  unknown: (label) => ({ unknown: { label: String(label) } }),
  toolInvoked: (toolUseID, tool, inputSummary) => {
    const payload = { toolUseID: String(toolUseID), tool: String(tool) };
    if (inputSummary !== undefined && inputSummary !== null) payload.inputSummary = String(inputSummary);
    return { toolInvoked: payload };
  },
  toolFinished: (toolUseID, tool, success, outputSummary) => {
    const payload = { toolUseID: String(toolUseID), success: Boolean(success) };
    if (tool !== undefined && tool !== null) payload.tool = String(tool);
    if (outputSummary !== undefined && outputSummary !== null) payload.outputSummary = String(outputSummary);
    return { toolFinished: payload };
  },
};

// --- Worker frames.
const frames = {
  register: (workerName, manifest) => ({ type: 'register', workerName, manifest }),
  event: (workerID, kind, { output, timestamp } = {}) => {
    const event = { kind, timestamp: timestamp || now() };
    if (output !== undefined && output !== null) event.output = String(output);
    return { type: 'event', workerID, event };
  },
  chat: (workerID, text, { kind = 'text', reference } = {}) => {
    const chat = { kind, text: String(text) };
    if (reference !== undefined) chat.reference = String(reference);
    return { type: 'chat', workerID, chat, timestamp: now() };
  },
  requestApproval: (workerID, { requestID, title, detail, risk = 'caution', expiresInSeconds }) => {
    const frame = { type: 'requestApproval', workerID, requestID, title: String(title), detail: String(detail), risk };
    if (expiresInSeconds !== undefined) frame.expiresInSeconds = expiresInSeconds;
    return frame;
  },
  detach: (workerID) => ({ type: 'detach', workerID }),
  ping: () => ({ type: 'ping' }),
  authorityPinned: (workerID, tenure) => ({ type: 'authorityPinned', workerID, tenure: String(tenure) }),
};

// A manifest the gateway accepts.
function manifest({ id, name, provider = 'external', vendor, runtimeVersion, capabilities = [], protocols } = {}) {
  const out = {
    id: id || 'io.quillmar.worker',
    name: name || 'Quillmar worker',
    provider,
    sdkVersion: SDK_VERSION,
    capabilities,
    supportedProtocols: protocols || [{ id: 'sdk-wire', version: String(SDK_VERSION) }],
  };
  if (vendor) out.vendor = vendor;
  if (runtimeVersion) out.runtimeVersion = runtimeVersion;
  return out;
}

// A server frame from its JSON text; null when it is no JSON object with a text "type".
function decodeServerFrame(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value) || typeof value.type !== 'string') return null;
  return value;
}

function transportOf(url) {
  return url.protocol === 'https:' || url.protocol === 'wss:' ? https : http;
}

// One HTTP exchange with a JSON body; resolves { status, json, text }, rejects with an
// `IngestError` (status 0, retryable) when the gateway cannot be reached.
function requestJson(method, url, { token, body, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? null : Buffer.from(JSON.stringify(body));
    if (payload && payload.length > MAX_BODY_BYTES) {
      reject(new IngestError('frame body above 256 KiB', { code: 'frameTooLarge' }));
      return;
    }
    const headers = { Accept: 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    if (payload) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = String(payload.length);
    }
    const req = transportOf(url).request(url, { method, headers, timeout: timeoutMs }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          json = null;
        }
        resolve({ status: res.statusCode, json, text });
      });
      res.on('error', (error) => reject(new IngestError(`ingest reply cut: ${error.message}`, { retryable: true })));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (error) =>
      reject(new IngestError(`ingest gateway not reachable: ${error.code || error.message}`, { retryable: true })));
    if (payload) req.write(payload);
    req.end();
  });
}

function errorOf(reply, what) {
  const code = reply.json && typeof reply.json.code === 'string' ? reply.json.code : '';
  const message = reply.json && typeof reply.json.message === 'string' ? reply.json.message : '';
  return new IngestError(`${what}: HTTP ${reply.status}${code ? ` ${code}` : ''}${message ? ` (${message})` : ''}`, {
    status: reply.status,
    code,
    retryable: reply.status >= 500,
  });
}

// --- The proxy a relay link goes through: the one QUILLMAR_RELAY_PROXY names (an http URL,
// its credentials those the proxy asks for), set for a worker its supervisor holds to its
// egress proxy; none links directly, whatever HTTPS_PROXY says for the agents.
function proxyFor(env = process.env) {
  const named = env.QUILLMAR_RELAY_PROXY;
  if (!named) return null;
  let proxy;
  try {
    proxy = new URL(named);
  } catch {
    return null;
  }
  return proxy.protocol === 'http:' && proxy.hostname ? proxy : null;
}

// A socket to the link's host and port through the proxy's CONNECT, TLS over it for an
// https address; rejects with the proxy's status when it refuses.
function tunnelThrough(proxy, url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const secure = url.protocol === 'https:' || url.protocol === 'wss:';
    const port = url.port || (secure ? '443' : '80');
    const authority = `${url.hostname}:${port}`;
    const headers = { Host: authority };
    if (proxy.username || proxy.password) {
      const credentials = `${decodeURIComponent(proxy.username)}:${decodeURIComponent(proxy.password)}`;
      headers['Proxy-Authorization'] = `Basic ${Buffer.from(credentials).toString('base64')}`;
    }
    const req = http.request({
      host: proxy.hostname.replace(/^\[|\]$/g, ''),
      port: proxy.port || 80,
      method: 'CONNECT',
      path: authority,
      headers,
      timeout: timeoutMs,
      agent: false,
    });
    req.on('connect', (res, socket) => {
      if (res.statusCode !== 200) {
        socket.destroy();
        reject(new Error(`the egress proxy answered ${res.statusCode}`));
        return;
      }
      if (!secure) {
        resolve(socket);
        return;
      }
      const bare = url.hostname.replace(/^\[|\]$/g, '');
      const secured = tls.connect({ socket, servername: net.isIP(bare) ? undefined : bare, ALPNProtocols: ['http/1.1'] });
      secured.once('secureConnect', () => resolve(secured));
      secured.once('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}

// --- A minimal WebSocket client (RFC 6455): text messages, ping, close; frames it sends are masked.
class WebSocketLink {
  constructor(socket, { onText, onClose }) {
    this.socket = socket;
    this.onText = onText;
    this.onClose = onClose;
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.closed = false;
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('close', () => this.finish());
    socket.on('error', () => this.finish());
  }

  // `proxy`: the URL of the proxy to tunnel through, none for a direct link.
  static async connect(url, token, { onText, onClose, timeoutMs = 30000, proxy = null }) {
    const tunnel = proxy ? await tunnelThrough(proxy, url, timeoutMs) : null;
    return new Promise((resolve, reject) => {
      const key = crypto.randomBytes(16).toString('base64');
      const req = transportOf(url).request(url, {
        method: 'GET',
        timeout: timeoutMs,
        ...(tunnel ? { createConnection: () => tunnel, agent: false } : {}),
        headers: {
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          Connection: 'Upgrade',
          Upgrade: 'websocket',
          'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': key,
        },
      });
      req.on('upgrade', (res, socket, head) => {
        const expected = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        if (res.headers['sec-websocket-accept'] !== expected) {
          socket.destroy();
          reject(new IngestError('WebSocket handshake answered with the wrong accept key'));
          return;
        }
        socket.setTimeout(0);
        const link = new WebSocketLink(socket, { onText, onClose });
        if (head && head.length) link.receive(head);
        resolve(link);
      });
      req.on('response', (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          let json = null;
          try {
            json = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          } catch {
            json = null;
          }
          reject(errorOf({ status: res.statusCode, json }, 'WebSocket refused'));
        });
      });
      req.on('timeout', () => req.destroy(new Error('timed out')));
      req.on('error', (error) =>
        reject(new IngestError(`ingest gateway not reachable: ${error.code || error.message}`, { retryable: true })));
      req.end();
    });
  }

  sendFrame(opcode, payload) {
    if (this.closed) return;
    const mask = crypto.randomBytes(4);
    let head;
    if (payload.length < 126) {
      head = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
    } else if (payload.length < 65536) {
      head = Buffer.alloc(4);
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 126;
      head.writeUInt16BE(payload.length, 2);
    } else {
      head = Buffer.alloc(10);
      head[0] = 0x80 | opcode;
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    const masked = Buffer.alloc(payload.length);
    for (let i = 0; i < payload.length; i += 1) masked[i] = payload[i] ^ mask[i % 4];
    this.socket.write(Buffer.concat([head, mask, masked]));
  }

  sendText(text) {
    this.sendFrame(0x1, Buffer.from(text, 'utf8'));
  }

  receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = (this.buffer[0] & 0x80) !== 0;
      const opcode = this.buffer[0] & 0x0f;
      const masked = (this.buffer[1] & 0x80) !== 0;
      let length = this.buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        const big = this.buffer.readBigUInt64BE(2);
        if (big > BigInt(MAX_BODY_BYTES * 4)) {
          this.close();
          return;
        }
        length = Number(big);
        offset = 10;
      }
      const maskBytes = masked ? 4 : 0;
      if (this.buffer.length < offset + maskBytes + length) return;
      let payload = this.buffer.subarray(offset + maskBytes, offset + maskBytes + length);
      if (masked) {
        const mask = this.buffer.subarray(offset, offset + 4);
        payload = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
      }
      this.buffer = this.buffer.subarray(offset + maskBytes + length);
      if (opcode === 0x8) {
        this.close();
        return;
      }
      if (opcode === 0x9) {
        this.sendFrame(0xa, payload);
      } else if (opcode === 0x1 || opcode === 0x0) {
        this.fragments.push(Buffer.from(payload));
        if (fin) {
          const text = Buffer.concat(this.fragments).toString('utf8');
          this.fragments = [];
          this.onText(text);
        }
      }
    }
  }

  close() {
    if (this.closed) return;
    this.sendFrame(0x8, Buffer.from([0x03, 0xe8]));
    this.closed = true;
    this.socket.end();
    this.finish();
  }

  finish() {
    if (this.finished) return;
    this.finished = true;
    this.closed = true;
    this.socket.destroy();
    if (this.onClose) this.onClose();
  }
}

// One worker's link to the gateway.
//   url: the gateway's base URL ("http://host.docker.internal:PORT"); token: the ingest token;
//   workerName; manifest; transport: "stream" (default) or "ws"; log: (line) => void.
class IngestClient {
  constructor({ url, token, workerName, manifest: workerManifest, transport = 'stream', log = () => {} }) {
    this.base = new URL(url);
    this.token = token;
    this.workerName = workerName;
    this.manifest = workerManifest || manifest();
    this.transport = transport === 'ws' ? 'ws' : 'stream';
    this.log = log;
    this.workerID = null;
    this.sessionToken = null;
    this.onFrame = () => {};
    this.onSessionEnded = () => {};
    this.onStreamChange = () => {};
    this.ended = false;
    this.stream = null;
    this.webSocket = null;
    this.reopenTimer = null;
  }

  route(path, query) {
    const url = new URL(this.base.href);
    url.pathname = url.pathname.replace(/\/$/, '') + path;
    url.search = query ? `?${new URLSearchParams(query)}` : '';
    return url;
  }

  // Registers the worker; resolves { workerID, sessionToken, sdkVersion }. An `IngestError`
  // with `retryable` set means the gateway could not be reached or failed on its side.
  async register() {
    const frame = frames.register(this.workerName, this.manifest);
    let answer;
    if (this.transport === 'ws') {
      answer = await this.registerOverWebSocket(frame);
    } else {
      const reply = await requestJson('POST', this.route('/v1/ingest/register'), { token: this.token, body: frame });
      if (reply.status !== 200 || !reply.json || reply.json.type !== 'registered') throw errorOf(reply, 'registration refused');
      answer = reply.json;
    }
    this.workerID = answer.workerID;
    this.sessionToken = answer.sessionToken;
    return { workerID: answer.workerID, sessionToken: answer.sessionToken, sdkVersion: answer.sdkVersion };
  }

  async registerOverWebSocket(frame) {
    const wsURL = this.route('/v1/ingest/ws');
    let settle = null;
    const link = await WebSocketLink.connect(wsURL, this.token, {
      onText: (text) => {
        const decoded = decodeServerFrame(text);
        if (settle) {
          const done = settle;
          settle = null;
          done(decoded);
          return;
        }
        this.deliver(decoded, text);
      },
      onClose: () => {
        if (settle) {
          const done = settle;
          settle = null;
          done(null);
        }
        this.endSession('the WebSocket closed');
      },
    });
    const answer = await new Promise((resolve) => {
      settle = resolve;
      link.sendText(JSON.stringify(frame));
    });
    if (!answer || answer.type !== 'registered') {
      link.close();
      throw new IngestError(
        `registration refused${answer && answer.code ? `: ${answer.code}` : ''}${answer && answer.message ? ` (${answer.message})` : ''}`,
        { code: answer && answer.code ? answer.code : '' });
    }
    this.webSocket = link;
    return answer;
  }

  deliver(frame, text) {
    if (!frame) {
      this.log(`ingest: skipped a server frame that does not decode (${Buffer.byteLength(String(text))} bytes)`);
      return;
    }
    try {
      this.onFrame(frame);
    } catch (error) {
      this.log(`ingest: a server frame of type ${frame.type} failed: ${error.message}`);
    }
  }

  // Posts one frame or an array of frames; resolves the number the gateway accepted.
  async send(frameOrFrames) {
    const list = Array.isArray(frameOrFrames) ? frameOrFrames : [frameOrFrames];
    if (this.ended) throw new IngestError('the session has ended', { code: 'invalidSession' });
    if (this.transport === 'ws') {
      for (const frame of list) this.webSocket.sendText(JSON.stringify(frame));
      return list.length;
    }
    const reply = await requestJson('POST', this.route('/v1/ingest/frames', { session: this.sessionToken }), {
      token: this.token,
      body: list,
    });
    if (reply.status === 401 && reply.json && reply.json.code === 'invalidSession') this.endSession('the session is gone');
    if (reply.status !== 200) throw errorOf(reply, 'frames refused');
    return reply.json && typeof reply.json.accepted === 'number' ? reply.json.accepted : list.length;
  }

  // Starts receiving server frames (`onFrame`). The event stream is reopened with back-off
  // while the session lives; `onStreamChange(open)` tells when it opens and when it is lost.
  listen(onFrame) {
    this.onFrame = onFrame;
    if (this.transport === 'stream') this.openStream(0);
  }

  openStream(attempt) {
    if (this.ended) return;
    const url = this.route('/v1/ingest/stream', { session: this.sessionToken });
    const req = transportOf(url).request(url, {
      method: 'GET',
      headers: { Authorization: `Bearer ${this.token}`, Accept: 'text/event-stream' },
    });
    let opened = false;
    const lost = (why) => {
      if (this.stream !== req) return;
      this.stream = null;
      if (opened) this.onStreamChange(false);
      if (this.ended) return;
      const next = opened ? 0 : attempt + 1;
      const delay = Math.min(10000, 250 * 2 ** Math.min(next, 6));
      this.log(`ingest: event stream lost (${why}); reopening in ${delay} ms`);
      this.reopenTimer = setTimeout(() => this.openStream(next), delay);
    };
    this.stream = req;
    req.on('response', (res) => {
      if (res.statusCode === 401) {
        res.resume();
        this.stream = null;
        this.endSession('the session is gone');
        return;
      }
      if (res.statusCode !== 200) {
        res.resume();
        lost(`HTTP ${res.statusCode}`);
        return;
      }
      opened = true;
      this.onStreamChange(true);
      let pending = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        pending += chunk.replace(/\r\n/g, '\n');
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const block = pending.slice(0, end);
          pending = pending.slice(end + 2);
          const data = block
            .split('\n')
            .filter((line) => line.startsWith('data:'))
            .map((line) => line.slice(line.startsWith('data: ') ? 6 : 5))
            .join('\n');
          if (data) this.deliver(decodeServerFrame(data), data);
        }
      });
      res.on('end', () => lost('closed'));
      res.on('error', (error) => lost(error.code || error.message));
    });
    req.on('error', (error) => lost(error.code || error.message));
    req.end();
  }

  endSession(why) {
    if (this.ended) return;
    this.ended = true;
    clearTimeout(this.reopenTimer);
    if (this.stream) {
      const stream = this.stream;
      this.stream = null;
      stream.destroy();
    }
    this.onSessionEnded(why);
  }

  // Ends the session at the gateway and closes the link.
  async detach() {
    if (this.ended || !this.workerID) return;
    try {
      await this.send(frames.detach(this.workerID));
    } catch (error) {
      this.log(`ingest: detach not delivered: ${error.message}`);
    }
    this.close();
  }

  close() {
    if (this.webSocket) this.webSocket.close();
    this.endSession('closed');
  }

  // Asks the companion for a host capability; resolves the reply's JSON.
  async capability(capabilityURL, body) {
    const reply = await requestJson('POST', new URL(capabilityURL), { token: this.token, body });
    if (reply.status !== 200) throw errorOf(reply, 'capability refused');
    return reply.json;
  }
}

// One worker's end of its relay worker channel, in place of the gateway: the same frames and the
// same calls as `IngestClient` with transport "ws" (no host capabilities). The channel is one
// socket to the relay, opened again 3 s after it is lost while the worker lives; frames sent
// while it is away wait for the next socket.
//   relayURL: QUILLMAR_RELAY_URL; identity: QUILLMAR_RELAY_IDENTITY (as read by
//   `readRelayIdentity`); workerName; manifest; log.
class RelayWorkerClient {
  constructor({ relayURL, identity, workerName, manifest: workerManifest, log = () => {} }) {
    this.url = relay.channelURL(relayURL, identity.channel);
    this.sealer = new relay.ChannelSealer(identity);
    this.rootSigningKey = identity.rootSigningKey || null;
    this.listening = false;
    this.early = [];
    this.workerName = workerName;
    this.manifest = workerManifest || manifest();
    this.transport = 'relay';
    this.log = log;
    this.workerID = null;
    this.sessionToken = null;
    this.onFrame = () => {};
    this.onSessionEnded = () => {};
    this.onStreamChange = () => {};
    this.ended = false;
    this.link = null;
    this.connecting = null;
    this.reopenTimer = null;
    this.pending = [];
    this.sequence = 0;
    this.lastFromCompanion = 0;
    this.waiter = null;
  }

  // The open socket, opening one when there is none; rejects with a retryable `IngestError`
  // when the relay cannot be reached.
  connect() {
    if (this.link) return Promise.resolve(this.link);
    if (!this.url) return Promise.reject(new IngestError('the relay URL is not one a worker may open'));
    if (this.connecting) return this.connecting;
    this.connecting = WebSocketLink.connect(this.url, null, {
      onText: (text) => this.receive(text),
      onClose: () => this.lost(),
      proxy: proxyFor(),
    }).then((link) => {
      this.connecting = null;
      this.link = link;
      for (const text of this.pending.splice(0)) link.sendText(text);
      this.onStreamChange(true);
      return link;
    }, (error) => {
      this.connecting = null;
      throw new IngestError(`relay not reachable: ${error.message}`, { retryable: true });
    });
    return this.connecting;
  }

  lost() {
    const had = this.link !== null;
    this.link = null;
    if (had) this.onStreamChange(false);
    if (this.waiter) {
      const done = this.waiter;
      this.waiter = null;
      done(null);
    }
    if (this.ended || this.closing) return;
    clearTimeout(this.reopenTimer);
    this.reopenTimer = setTimeout(() => {
      this.connect().catch((error) => {
        this.log(`relay: ${error.message}; trying again`);
        this.lost();
      });
    }, relay.RECONNECT_MS);
  }

  receive(text) {
    const decoded = relay.decodeRelayText(text);
    if (!decoded) return;
    if (decoded.gap) {
      this.log(`relay: ${decoded.gap.dropped} frame(s) from the companion were dropped on the way`);
      return;
    }
    const opened = this.sealer.open(decoded.frame, this.lastFromCompanion);
    if (opened.refused) {
      this.log(`relay: refused a frame (${opened.refused})`);
      return;
    }
    this.lastFromCompanion = decoded.frame.sequence;
    const frame = decodeServerFrame(opened.plaintext);
    if (this.waiter && frame && (frame.type === 'registered' || frame.type === 'error')) {
      const done = this.waiter;
      this.waiter = null;
      done(frame);
      return;
    }
    this.deliver(frame, opened.plaintext);
  }

  // Frames that come before `listen` (one may follow `registered` in the same read) wait for it.
  deliver(frame, text) {
    if (!this.listening) {
      this.early.push([frame, text]);
      return;
    }
    IngestClient.prototype.deliver.call(this, frame, text);
  }

  post(frame) {
    const text = JSON.stringify(frame);
    if (Buffer.byteLength(text) > MAX_BODY_BYTES) throw new IngestError('frame body above 256 KiB', { code: 'frameTooLarge' });
    this.sequence += 1;
    const wire = relay.wireText(this.sealer.seal(text, this.sequence));
    if (this.link) this.link.sendText(wire);
    else this.pending.push(wire);
  }

  // Registers the worker; resolves { workerID, sessionToken, sdkVersion }.
  async register() {
    await this.connect();
    const answer = await new Promise((resolve) => {
      this.waiter = resolve;
      this.post(frames.register(this.workerName, this.manifest));
    });
    if (!answer) throw new IngestError('the relay closed the channel', { retryable: true });
    if (answer.type !== 'registered') {
      throw new IngestError(
        `registration refused${answer.code ? `: ${answer.code}` : ''}${answer.message ? ` (${answer.message})` : ''}`,
        { code: answer.code || '' });
    }
    this.workerID = answer.workerID;
    this.sessionToken = answer.sessionToken || null;
    return { workerID: answer.workerID, sessionToken: this.sessionToken, sdkVersion: answer.sdkVersion };
  }

  async send(frameOrFrames) {
    const list = Array.isArray(frameOrFrames) ? frameOrFrames : [frameOrFrames];
    if (this.ended) throw new IngestError('the session has ended', { code: 'invalidSession' });
    for (const frame of list) this.post(frame);
    return list.length;
  }

  listen(onFrame) {
    this.onFrame = onFrame;
    this.listening = true;
    for (const [frame, text] of this.early.splice(0)) this.deliver(frame, text);
  }

  endSession(why) {
    IngestClient.prototype.endSession.call(this, why);
  }

  async detach() {
    if (this.ended || !this.workerID) return;
    await this.send(frames.detach(this.workerID));
    this.close();
  }

  close() {
    this.closing = true;
    clearTimeout(this.reopenTimer);
    const link = this.link;
    this.link = null;
    if (link) link.close();
    this.endSession('closed');
  }

  async capability() {
    throw new IngestError('host capabilities are not offered over the relay', { code: 'unavailable' });
  }

  // The keys an authority grant is checked against: the holder's signing key and the account
  // root's, when the worker was born with one.
  authorityPins() {
    return { holderSigningKey: this.sealer.peerSigningKey, rootSigningKey: this.rootSigningKey };
  }

  // The switch to another holder: a function that, called, trusts that holder from then on
  // (frames already sealed keep the old keys; the new holder's are numbered afresh). Throws,
  // changing nothing, when the keys form none.
  prepareRepin(agreementKey, signingKey) {
    const install = this.sealer.prepareRepin(agreementKey, signingKey);
    return () => {
      install();
      this.lastFromCompanion = 0;
    };
  }
}

module.exports = {
  SDK_VERSION,
  IngestClient,
  RelayWorkerClient,
  RelayIdentityError: relay.RelayIdentityError,
  readRelayIdentity: relay.readRelayIdentity,
  IngestError,
  kinds,
  frames,
  manifest,
  decodeServerFrame,
};

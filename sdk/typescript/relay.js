'use strict';
// The relay transport of a worker runtime: the worker's end of its worker channel, a room on the
// companion's relay ("agents/worker-channel-agent/<channel>?role=worker"). Each frame is the
// ingest gateway's own client or server frame, sealed for the channel (X25519, HKDF-SHA256,
// ChaCha20-Poly1305) and signed by its sender (Ed25519), with a sequence of its own per
// direction. The identity comes whole from QUILLMAR_RELAY_IDENTITY and is read strictly.
//
// Nothing here prints a key, the pairing token or a frame's text.

const crypto = require('node:crypto');

const KEY_BYTES = 32;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
// The classic suite's wire number and key label.
const CLASSIC_SUITE = 1;
const CLASSIC_LABEL = 'quillmar-relay-v1';
// How long the relay keeps a frame for a side that is away.
const FRAME_LIFETIME_SECONDS = 600;
const RECONNECT_MS = 3000;

const IDENTITY_FIELDS = [
  'channel', 'workerAgreementKey', 'macAgreementKey', 'pairingToken', 'workerSigningKey', 'macSigningKey',
  'rootSigningKey', 'breakGlassKey',
];

class RelayIdentityError extends Error {
  constructor() {
    super('The relay identity cannot be read.');
    this.name = 'RelayIdentityError';
  }
}

// The bytes of a base64 text in its padded standard form; null for anything else.
function strictBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

// The JSON object of a text, refusing a key given twice (JSON.parse would keep the last).
function parseObjectOnce(text) {
  const value = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const keys = [];
  const pattern = /"((?:[^"\\]|\\.)*)"\s*:/g;
  let match;
  while ((match = pattern.exec(text)) !== null) keys.push(JSON.parse(`"${match[1]}"`));
  if (new Set(keys).size !== keys.length) return null;
  return value;
}

// The identity of QUILLMAR_RELAY_IDENTITY: base64 of a JSON object with the channel, the
// pairing token and the 32-byte keys. An unknown or repeated member, a member of the wrong
// type, an empty text or a key of another length makes the whole blob unreadable.
function readRelayIdentity(blob) {
  const json = strictBase64(typeof blob === 'string' ? blob : '');
  if (!json || json.length === 0) throw new RelayIdentityError();
  let object;
  try {
    object = parseObjectOnce(json.toString('utf8'));
  } catch {
    object = null;
  }
  if (!object) throw new RelayIdentityError();
  for (const key of Object.keys(object)) {
    if (!IDENTITY_FIELDS.includes(key)) throw new RelayIdentityError();
  }
  const text = (key) => {
    if (typeof object[key] !== 'string' || object[key].trim() === '') throw new RelayIdentityError();
    return object[key];
  };
  const key = (name, required = true) => {
    if (!(name in object)) {
      if (required) throw new RelayIdentityError();
      return null;
    }
    const bytes = strictBase64(object[name]);
    if (!bytes || bytes.length !== KEY_BYTES) throw new RelayIdentityError();
    return bytes;
  };
  return {
    channel: text('channel'),
    workerAgreementKey: key('workerAgreementKey'),
    macAgreementKey: key('macAgreementKey'),
    pairingToken: text('pairingToken'),
    workerSigningKey: key('workerSigningKey'),
    macSigningKey: key('macSigningKey'),
    rootSigningKey: key('rootSigningKey', false),
    breakGlassKey: key('breakGlassKey', false),
  };
}

// --- Raw keys as node key objects (the fixed DER prefixes of RFC 8410).
const DER = {
  x25519Private: Buffer.from('302e020100300506032b656e04220420', 'hex'),
  x25519Public: Buffer.from('302a300506032b656e032100', 'hex'),
  ed25519Private: Buffer.from('302e020100300506032b657004220420', 'hex'),
  ed25519Public: Buffer.from('302a300506032b6570032100', 'hex'),
};

function privateKey(prefix, raw) {
  return crypto.createPrivateKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'pkcs8' });
}

function publicKey(prefix, raw) {
  return crypto.createPublicKey({ key: Buffer.concat([prefix, raw]), format: 'der', type: 'spki' });
}

// The channel's box key: HKDF-SHA256 over the X25519 secret, salted with the pairing token.
function channelKey(ownAgreementKey, peerAgreementPublicKey, salt) {
  const shared = crypto.diffieHellman({
    privateKey: privateKey(DER.x25519Private, ownAgreementKey),
    publicKey: publicKey(DER.x25519Public, peerAgreementPublicKey),
  });
  const key = Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.from(salt, 'utf8'), CLASSIC_LABEL, KEY_BYTES));
  shared.fill(0);
  return key;
}

// nonce ‖ ciphertext ‖ tag.
function sealBox(key, plaintext) {
  const nonce = crypto.randomBytes(NONCE_BYTES);
  const cipher = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: TAG_BYTES });
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]);
}

// The plaintext of a box; throws when it does not open.
function openBox(key, box) {
  if (box.length < NONCE_BYTES + TAG_BYTES) throw new Error('the box is too short');
  const decipher = crypto.createDecipheriv('chacha20-poly1305', key, box.subarray(0, NONCE_BYTES), { authTagLength: TAG_BYTES });
  decipher.setAuthTag(box.subarray(box.length - TAG_BYTES));
  return Buffer.concat([decipher.update(box.subarray(NONCE_BYTES, box.length - TAG_BYTES)), decipher.final()]);
}

// The bytes a frame's signature covers: its members but the signature, in key order.
function signingBytes({ channel, sender, sequence, timestamp, sealed, suite }) {
  return Buffer.from(
    `{"channel":${JSON.stringify(channel)},"sealed":${JSON.stringify(sealed)},"sender":${JSON.stringify(sender)},` +
      `"sequence":${sequence},"suite":${suite},"timestamp":${JSON.stringify(timestamp)}}`,
    'utf8');
}

// One side's sealing and opening of a channel's frames: the worker's, unless `role` names the
// other end (then the identity holds that end's private keys and the worker's public ones).
// A worker's holder sends as "mac" or, when a supervisor holds the worker, as "supervisor".
class ChannelSealer {
  constructor(identity, { role = 'worker', peer = 'mac' } = {}) {
    this.role = role;
    this.peers = role === 'worker' && peer === 'mac' ? ['mac', 'supervisor'] : [peer];
    this.channel = identity.channel;
    this.ownAgreementKey = identity.workerAgreementKey;
    this.salt = identity.pairingToken;
    this.key = channelKey(identity.workerAgreementKey, identity.macAgreementKey, identity.pairingToken);
    this.signingKey = privateKey(DER.ed25519Private, identity.workerSigningKey);
    this.peerSigningKey = Buffer.from(identity.macSigningKey);
    this.peerKey = publicKey(DER.ed25519Public, identity.macSigningKey);
  }

  // The switch to another holder, given its raw X25519 and Ed25519 public keys: a function that
  // makes this seal for and open from that holder when called. Throws, changing nothing, when
  // the keys form none.
  prepareRepin(agreementKey, signingKey) {
    const key = channelKey(this.ownAgreementKey, agreementKey, this.salt);
    const peerKey = publicKey(DER.ed25519Public, signingKey);
    return () => {
      this.key.fill(0);
      this.key = key;
      this.peerKey = peerKey;
      this.peerSigningKey = Buffer.from(signingKey);
    };
  }

  // A sealed frame from this side, as an object with the wire's members.
  seal(payload, sequence, timestamp = new Date().toISOString()) {
    const frame = {
      channel: this.channel,
      sender: this.role,
      sequence,
      timestamp,
      sealed: sealBox(this.key, Buffer.from(payload, 'utf8')).toString('base64'),
      suite: CLASSIC_SUITE,
    };
    frame.signature = crypto.sign(null, signingBytes(frame), this.signingKey).toString('base64');
    return frame;
  }

  // The plaintext of a frame from the other side, or { refused: reason }.
  open(frame, lastAccepted) {
    if (!frame || !this.peers.includes(frame.sender) || frame.channel !== this.channel) return { refused: 'malformed' };
    const signature = strictBase64(frame.signature);
    const box = strictBase64(frame.sealed);
    if (!signature || !box || !Number.isSafeInteger(frame.sequence) || frame.sequence < 0 ||
        typeof frame.timestamp !== 'string' || !Number.isInteger(frame.suite)) return { refused: 'malformed' };
    if (!crypto.verify(null, signingBytes(frame), this.peerKey, signature)) return { refused: 'badSignature' };
    if (frame.suite !== CLASSIC_SUITE) return { refused: 'suiteMismatch' };
    if (frame.sequence <= lastAccepted) return { refused: 'staleSequence' };
    try {
      return { plaintext: openBox(this.key, box).toString('utf8') };
    } catch {
      return { refused: 'undecryptable' };
    }
  }
}

// The text sent on the socket for a sealed frame.
function wireText(frame, now = Date.now()) {
  const ordered = {
    channel: frame.channel, sender: frame.sender, sequence: frame.sequence, timestamp: frame.timestamp,
    sealed: frame.sealed, suite: frame.suite, signature: frame.signature,
  };
  const envelope = Buffer.from(JSON.stringify(ordered), 'utf8').toString('base64');
  return JSON.stringify({ envelope, expiresAt: Math.round(now + FRAME_LIFETIME_SECONDS * 1000) });
}

// What a text from the relay holds: { frame }, { gap: { dropped, buffered } }, or null.
function decodeRelayText(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  if (value.control === 'status') {
    return Number.isInteger(value.dropped) && value.dropped >= 1 ? { gap: { dropped: value.dropped, buffered: value.buffered } } : null;
  }
  const bytes = strictBase64(value.envelope);
  if (!bytes) return null;
  try {
    const frame = JSON.parse(bytes.toString('utf8'));
    return frame && typeof frame === 'object' ? { frame } : null;
  } catch {
    return null;
  }
}

function isLoopbackHost(host) {
  const bare = host.replace(/^\[|\]$/g, '').toLowerCase();
  return bare === 'localhost' || bare === '::1' || /^127\.\d+\.\d+\.\d+$/.test(bare);
}

// The HTTP form of the channel's WebSocket address; null when the relay's URL is not one this
// transport opens (plain ws/http only to a loopback address).
function channelURL(relayURL, channel) {
  let url;
  try {
    url = new URL(relayURL);
  } catch {
    return null;
  }
  const scheme = url.protocol;
  if (scheme === 'wss:' || scheme === 'https:') url.protocol = 'https:';
  else if ((scheme === 'ws:' || scheme === 'http:') && isLoopbackHost(url.hostname)) url.protocol = 'http:';
  else return null;
  if (!url.hostname || /^\.*$/.test(channel)) return null;
  const segment = encodeURIComponent(channel).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  url.pathname = `${url.pathname.replace(/\/$/, '')}/agents/worker-channel-agent/${segment}`;
  url.search = '?role=worker';
  url.hash = '';
  return url;
}

module.exports = {
  RelayIdentityError,
  readRelayIdentity,
  ChannelSealer,
  signingBytes,
  wireText,
  decodeRelayText,
  channelURL,
  RECONNECT_MS,
};

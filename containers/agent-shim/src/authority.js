'use strict';
// Whether an authority grant that moves the worker to another holder is endorsed: a 64-byte
// Ed25519 signature by the holder the worker has pinned, over the grant's canonical view, or
// the account root's delegation for exactly this grant, checked against the root key the
// worker was born with. The bytes signed are those the companion and the supervisor build:
// canonical JSON with keys in byte order, no blanks, "/" bare, UTF-8, control characters as
// \u00XX, UUIDs in lower case. Every failure is a refusal; nothing is endorsed by default.
//
// Grants and delegations hold public keys and signatures only; nothing here logs.

const crypto = require('node:crypto');

const GRANT_DOMAIN = 'quillmar.authority-grant.v1';
const ROOT_DELEGATION_DOMAIN = 'quillmar.authority-root-delegation.v1';
const TENURE_SIGNATURE_BYTES = 64;
const KEY_BYTES = 32;
const MAX_DELEGATION_BYTES = 16 * 1024;
const ED25519_PUBLIC_DER = Buffer.from('302a300506032b6570032100', 'hex');
const UUID_PATTERN = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

// The refusals and their sentences, as the holders word them.
const REFUSALS = {
  noPinnedKeys: 'no authority key is pinned on this channel \u2014 a grant cannot be checked against nothing',
  badKeyLength: 'an incoming authority half is not 32 raw bytes',
  badTenureSignature: "the endorsement was not signed by the current tenure's key",
  malformedEndorsement: 'the endorsement is neither a 64-byte signature nor a root delegation',
  badRootSignature: 'the delegation was not signed by the account root',
  delegationNamesAnotherWorker: 'the delegation is about a different worker',
  delegationNamesAnotherTenure: 'the delegation is for a different tenure \u2014 a delegation is single-use by its tenure',
  delegationNamesOtherKeys: 'the delegation names different incoming keys than the grant does',
};

// The grant frame's own faults, before any endorsement is looked at.
const FRAME_REFUSALS = {
  notThisWorker: 'the grant is addressed to another worker',
  tenureNotUUID: 'the tenure is not a UUID',
  notBase64: 'a key or the endorsement is not base64',
};

function isUUID(text) {
  return typeof text === 'string' && UUID_PATTERN.test(text);
}

// The bytes of a base64 text in its padded standard form; null for anything else.
function strictBase64(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

// A JSON string of the canonical form; null for a lone surrogate, which has no UTF-8.
function canonicalString(text) {
  let out = '"';
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (!(next >= 0xdc00 && next <= 0xdfff)) return null;
      out += text[i] + text[i + 1];
      i += 1;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return null;
    } else if (c === 0x22 || c === 0x5c) {
      out += `\\${text[i]}`;
    } else if (c < 0x20) {
      out += `\\u00${c.toString(16).padStart(2, '0')}`;
    } else {
      out += text[i];
    }
  }
  return `${out}"`;
}

// The canonical JSON bytes of an object of texts and integers (BigInt); null when a text
// cannot be written.
function canonicalJSON(members) {
  const keys = Object.keys(members).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const parts = [];
  for (const key of keys) {
    const value = members[key];
    const written = typeof value === 'bigint' ? value.toString() : canonicalString(value);
    if (written === null) return null;
    parts.push(`"${key}":${written}`);
  }
  return Buffer.from(`{${parts.join(',')}}`, 'utf8');
}

// The bytes a tenure signature covers.
function grantSigningBytes(channel, tenure, agreementKey, signingKey) {
  return canonicalJSON({
    agreementKey: agreementKey.toString('base64'),
    channel,
    domain: GRANT_DOMAIN,
    signingKey: signingKey.toString('base64'),
    tenure: tenure.toLowerCase(),
  });
}

// The bytes the account root's signature over a delegation covers.
function delegationSigningBytes(delegation) {
  return canonicalJSON({
    agreementKey: delegation.agreementKey.toString('base64'),
    domain: ROOT_DELEGATION_DOMAIN,
    issuedAtMilliseconds: delegation.issuedAtMilliseconds,
    signingKey: delegation.signingKey.toString('base64'),
    tenure: delegation.tenure.toLowerCase(),
    workerID: delegation.workerID.toLowerCase(),
  });
}

// The raw text of every top-level number member, or null when a member name repeats in any
// object of the (already parsed, so well-formed) text.
function scanMembers(text) {
  const stack = [];
  const numbers = {};
  let lastKey = null;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      const raw = text.slice(i, j + 1);
      let k = j + 1;
      while (/\s/.test(text[k] || '')) k += 1;
      if (text[k] === ':' && stack.length > 0 && stack[stack.length - 1]) {
        const key = JSON.parse(raw);
        const seen = stack[stack.length - 1];
        if (seen.has(key)) return null;
        seen.add(key);
        lastKey = key;
      }
      i = j + 1;
    } else if (c === '{') {
      stack.push(new Set());
      i += 1;
    } else if (c === '[') {
      stack.push(null);
      i += 1;
    } else if (c === '}' || c === ']') {
      stack.pop();
      i += 1;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      const match = /^-?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i));
      if (stack.length === 1 && lastKey !== null) numbers[lastKey] = match[0];
      i += match[0].length;
    } else {
      i += 1;
    }
  }
  return numbers;
}

// The issue time as the holders read it: an integer literal within the signed 64-bit range
// exactly, any other number cut to its whole part when that is within the range.
function issuedAt(raw, value) {
  if (typeof value !== 'number' || raw === undefined) return null;
  if (/^-?[0-9]+$/.test(raw)) {
    const whole = BigInt(raw);
    if (whole >= INT64_MIN && whole <= INT64_MAX) return whole;
  }
  const whole = Math.trunc(value);
  if (!Number.isFinite(whole) || whole < -9223372036854775808 || whole >= 9223372036854775808) return null;
  return BigInt(whole);
}

// The delegation in `bytes`, or null for anything malformed: longer than 16 KiB, not UTF-8,
// not one non-empty JSON object, a member repeated, a UUID or base64 text out of its form.
function decodeDelegation(bytes) {
  if (bytes.length > MAX_DELEGATION_BYTES) return null;
  const text = bytes.toString('utf8');
  if (!Buffer.from(text, 'utf8').equals(bytes)) return null;
  let object;
  try {
    object = JSON.parse(text);
  } catch {
    return null;
  }
  if (!object || typeof object !== 'object' || Array.isArray(object) || Object.keys(object).length === 0) return null;
  const numbers = scanMembers(text);
  if (!numbers) return null;
  if (!isUUID(object.tenure) || !isUUID(object.workerID)) return null;
  const agreementKey = strictBase64(object.agreementKey);
  const signingKey = strictBase64(object.signingKey);
  const signature = strictBase64(object.signature);
  if (!agreementKey || !signingKey || !signature) return null;
  const issuedAtMilliseconds = issuedAt(numbers.issuedAtMilliseconds, object.issuedAtMilliseconds);
  if (issuedAtMilliseconds === null) return null;
  return { tenure: object.tenure, workerID: object.workerID, agreementKey, signingKey, issuedAtMilliseconds, signature };
}

function signedBy(rawKey, message, signature) {
  if (!rawKey || rawKey.length !== KEY_BYTES || !message) return false;
  try {
    const key = crypto.createPublicKey({ key: Buffer.concat([ED25519_PUBLIC_DER, rawKey]), format: 'der', type: 'spki' });
    return crypto.verify(null, message, key, signature);
  } catch {
    return false;
  }
}

// The outcome of a grant judged against the worker's pins: { endorsedBy: 'tenure' | 'root' }
// or { refused: name }. `grant` holds the frame's decoded members (tenure text, key buffers,
// endorsement buffer); `pins` the current holder's signing key and the optional root key.
function verifyGrant({ channel, workerID, grant, pins }) {
  const { tenure, agreementKey, signingKey, endorsement } = grant;
  if (!pins.holderSigningKey && !pins.rootSigningKey) return { refused: 'noPinnedKeys' };
  if (agreementKey.length !== KEY_BYTES || signingKey.length !== KEY_BYTES) return { refused: 'badKeyLength' };
  if (endorsement.length === TENURE_SIGNATURE_BYTES) {
    const message = grantSigningBytes(channel, tenure, agreementKey, signingKey);
    return signedBy(pins.holderSigningKey, message, endorsement) ? { endorsedBy: 'tenure' } : { refused: 'badTenureSignature' };
  }
  const delegation = decodeDelegation(endorsement);
  if (!delegation) return { refused: 'malformedEndorsement' };
  if (delegation.workerID.toLowerCase() !== workerID.toLowerCase()) return { refused: 'delegationNamesAnotherWorker' };
  if (delegation.tenure.toLowerCase() !== tenure.toLowerCase()) return { refused: 'delegationNamesAnotherTenure' };
  if (!delegation.agreementKey.equals(agreementKey) || !delegation.signingKey.equals(signingKey)) {
    return { refused: 'delegationNamesOtherKeys' };
  }
  const message = delegationSigningBytes(delegation);
  return signedBy(pins.rootSigningKey, message, delegation.signature) ? { endorsedBy: 'root' } : { refused: 'badRootSignature' };
}

// An `authorityGrant` frame judged whole for the worker `workerID` on `channel`:
// { tenure, agreementKey, signingKey, endorsedBy } to pin, or { refused, sentence }.
function judgeGrantFrame(frame, { channel, workerID, pins }) {
  const refuse = (name) => ({ refused: name, sentence: REFUSALS[name] || FRAME_REFUSALS[name] });
  if (typeof frame.workerID !== 'string' || typeof workerID !== 'string' || frame.workerID.toLowerCase() !== workerID.toLowerCase()) {
    return refuse('notThisWorker');
  }
  if (!isUUID(frame.tenure)) return refuse('tenureNotUUID');
  const agreementKey = strictBase64(frame.agreementKey);
  const signingKey = strictBase64(frame.signingKey);
  const endorsement = strictBase64(frame.endorsement);
  if (!agreementKey || !signingKey || !endorsement) return refuse('notBase64');
  const grant = { tenure: frame.tenure, agreementKey, signingKey, endorsement };
  const outcome = verifyGrant({ channel, workerID, grant, pins });
  if (outcome.refused) return refuse(outcome.refused);
  return { tenure: frame.tenure.toUpperCase(), agreementKey, signingKey, endorsedBy: outcome.endorsedBy };
}

module.exports = {
  GRANT_DOMAIN,
  ROOT_DELEGATION_DOMAIN,
  grantSigningBytes,
  delegationSigningBytes,
  decodeDelegation,
  verifyGrant,
  judgeGrantFrame,
};

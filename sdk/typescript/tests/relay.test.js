'use strict';
// The relay transport's pure rules: the identity blob read strictly, the channel's sealing and
// opening from both ends, the wire text and the channel's address.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');

const relay = require('../relay');

function rawKeys(type) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync(type);
  return {
    private: privateKey.export({ format: 'der', type: 'pkcs8' }).subarray(-32),
    public: publicKey.export({ format: 'der', type: 'spki' }).subarray(-32),
  };
}

// A worker's blob and the companion's matching sealer.
function pair() {
  const worker = { agreement: rawKeys('x25519'), signing: rawKeys('ed25519') };
  const mac = { agreement: rawKeys('x25519'), signing: rawKeys('ed25519') };
  const members = {
    channel: 'w-0b6c6c8e-3c1d-4f8e-9d55-0e1f2a3b4c5d',
    workerAgreementKey: worker.agreement.private.toString('base64'),
    macAgreementKey: mac.agreement.public.toString('base64'),
    pairingToken: 'relay-token:worker:w-0b6c6c8e-3c1d-4f8e-9d55-0e1f2a3b4c5d',
    workerSigningKey: worker.signing.private.toString('base64'),
    macSigningKey: mac.signing.public.toString('base64'),
  };
  const macSide = new relay.ChannelSealer({
    channel: members.channel,
    workerAgreementKey: mac.agreement.private,
    macAgreementKey: worker.agreement.public,
    pairingToken: members.pairingToken,
    workerSigningKey: mac.signing.private,
    macSigningKey: worker.signing.public,
  }, { role: 'mac', peer: 'worker' });
  return { members, macSide };
}

const blobOf = (object) => Buffer.from(JSON.stringify(object)).toString('base64');

test('a well-formed blob is read, optional keys included', () => {
  const { members } = pair();
  const identity = relay.readRelayIdentity(blobOf({ ...members, breakGlassKey: Buffer.alloc(32, 7).toString('base64') }));
  assert.equal(identity.channel, members.channel);
  assert.equal(identity.workerAgreementKey.length, 32);
  assert.equal(identity.rootSigningKey, null);
  assert.deepEqual(identity.breakGlassKey, Buffer.alloc(32, 7));
});

test('a blob that is not exactly right is unreadable', () => {
  const { members } = pair();
  const withoutToken = { ...members };
  delete withoutToken.pairingToken;
  const good = blobOf(members);
  const cases = {
    'not base64': '%%%',
    'base64 without its padding': good.replace(/=+$/, ''),
    'base64 with a newline': `${good.slice(0, 8)}\n${good.slice(8)}`,
    'not JSON': Buffer.from('channel=w-1').toString('base64'),
    'an array': blobOf([members]),
    'an unknown member': blobOf({ ...members, extra: 'x' }),
    'a missing member': blobOf(withoutToken),
    'an empty channel': blobOf({ ...members, channel: '  ' }),
    'a channel that is a number': blobOf({ ...members, channel: 5 }),
    'a key of 31 bytes': blobOf({ ...members, macSigningKey: Buffer.alloc(31).toString('base64') }),
    'a key of 33 bytes': blobOf({ ...members, rootSigningKey: Buffer.alloc(33).toString('base64') }),
    'a member given twice': Buffer.from(JSON.stringify(members).replace('{', `{"channel":"w-other",`)).toString('base64'),
    'nothing': undefined,
  };
  for (const [what, blob] of Object.entries(cases)) {
    assert.throws(() => relay.readRelayIdentity(blob), relay.RelayIdentityError, what);
  }
});

test('frames sealed by one end open at the other, and only once in order', () => {
  const { members, macSide } = pair();
  const worker = new relay.ChannelSealer(relay.readRelayIdentity(blobOf(members)));
  const up = worker.seal('{"type":"ping"}', 1);
  assert.equal(up.sender, 'worker');
  assert.equal(up.suite, 1);
  assert.deepEqual(macSide.open(up, 0), { plaintext: '{"type":"ping"}' });
  assert.deepEqual(macSide.open(up, 1), { refused: 'staleSequence' });

  const down = macSide.seal('{"type":"registered"}', 7);
  assert.deepEqual(worker.open(down, 6), { plaintext: '{"type":"registered"}' });
  const cases = [
    ['its own frame back', up, 'malformed'],
    ['another channel', { ...down, channel: 'w-other' }, 'malformed'],
    ['a signature that is not base64', { ...down, signature: '!' }, 'malformed'],
    ['a changed sequence', { ...down, sequence: 8 }, 'badSignature'],
    ['a changed box', { ...down, sealed: worker.seal('{}', 1).sealed }, 'badSignature'],
  ];
  for (const [what, frame, reason] of cases) assert.deepEqual(worker.open(frame, 0), { refused: reason }, what);
});

test('the wire text carries the frame in an envelope the relay text decoder reads back', () => {
  const { members } = pair();
  const worker = new relay.ChannelSealer(relay.readRelayIdentity(blobOf(members)));
  const frame = worker.seal('{"type":"ping"}', 3, '2027-01-01T05:00:00.000Z');
  const text = relay.wireText(frame, 1000);
  assert.equal(JSON.parse(text).expiresAt, 601000);
  assert.deepEqual(relay.decodeRelayText(text), { frame });
  assert.deepEqual(relay.decodeRelayText('{"control":"status","buffered":4,"dropped":2}'), { gap: { dropped: 2, buffered: 4 } });
  for (const text of ['{"control":"status","buffered":4,"dropped":0}', 'nonsense', '{"envelope":"%"}']) {
    assert.equal(relay.decodeRelayText(text), null, text);
  }
  // The signature covers the members in key order, as the companion writes them.
  assert.equal(relay.signingBytes(frame).toString(),
    `{"channel":"${members.channel}","sealed":"${frame.sealed}","sender":"worker","sequence":3,"suite":1,"timestamp":"2027-01-01T05:00:00.000Z"}`);
});

test('the channel address: wss anywhere, plain ws only to a loopback address', () => {
  const cases = [
    ['wss://relay.example/base', 'https://relay.example/base/agents/worker-channel-agent/w-1?role=worker'],
    ['https://relay.example/', 'https://relay.example/agents/worker-channel-agent/w-1?role=worker'],
    ['ws://127.0.0.1:4000', 'http://127.0.0.1:4000/agents/worker-channel-agent/w-1?role=worker'],
    ['ws://[::1]:4000', 'http://[::1]:4000/agents/worker-channel-agent/w-1?role=worker'],
    ['ws://relay.example', null],
    ['http://10.0.0.2', null],
    ['ftp://relay.example', null],
    ['not a url', null],
  ];
  for (const [url, expected] of cases) {
    const mapped = relay.channelURL(url, 'w-1');
    assert.equal(mapped ? mapped.href : null, expected, url);
  }
  assert.equal(relay.channelURL('wss://relay.example', 'a/b').pathname, '/agents/worker-channel-agent/a%2Fb');
  assert.equal(relay.channelURL('wss://relay.example', '..'), null);
});

'use strict';
// A relay worker's link through the egress proxy QUILLMAR_RELAY_PROXY names, as a worker held
// to its supervisor's proxy reaches the relay: a CONNECT with the proxy's credentials to the
// relay's host and port, the WebSocket upgrade inside it; a refusal of the proxy is a relay
// that cannot be reached; without the variable the link is direct, whatever HTTPS_PROXY says.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const net = require('node:net');

const { RelayWorkerClient, readRelayIdentity } = require('..');

function rawKey(type, part) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync(type);
  return part === 'private'
    ? privateKey.export({ format: 'der', type: 'pkcs8' }).subarray(-32).toString('base64')
    : publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
}

function identity() {
  const channel = 'w-0b6c6c8e-3c1d-4f8e-9d55-0e1f2a3b4c5d';
  const members = {
    channel,
    workerAgreementKey: rawKey('x25519', 'private'),
    macAgreementKey: rawKey('x25519', 'public'),
    pairingToken: `relay-token:worker:${channel}`,
    workerSigningKey: rawKey('ed25519', 'private'),
    macSigningKey: rawKey('ed25519', 'public'),
  };
  return readRelayIdentity(Buffer.from(JSON.stringify(members)).toString('base64'));
}

// Closes the server and every socket it took, so that nothing keeps the test running.
function closing(server) {
  server.sockets = new Set();
  server.on('connection', (socket) => server.sockets.add(socket));
  server.shut = () => {
    for (const socket of server.sockets) socket.destroy();
    server.close();
  };
  return server;
}

// A relay that answers every upgrade, counting them.
async function relayServer() {
  const server = closing(http.createServer((req, res) => res.writeHead(404).end()));
  server.upgrades = 0;
  server.on('upgrade', (req, socket) => {
    server.upgrades += 1;
    const accept = crypto.createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// A CONNECT proxy that records each request's target and credentials, refusing with `status`
// when it is set.
async function proxyServer(status = null) {
  const server = closing(http.createServer((req, res) => res.writeHead(405).end()));
  server.asked = [];
  server.on('connect', (req, socket) => {
    server.asked.push({ target: req.url, credentials: req.headers['proxy-authorization'] || null });
    if (status) {
      socket.end(`HTTP/1.1 ${status} Refused\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    const [host, port] = req.url.split(':');
    const upstream = net.connect(Number(port), host, () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function withEnvironment(variables, body) {
  const names = ['QUILLMAR_RELAY_PROXY', 'HTTPS_PROXY'];
  const saved = Object.fromEntries(names.map((name) => [name, process.env[name]]));
  for (const name of names) delete process.env[name];
  Object.assign(process.env, variables);
  try {
    return await body();
  } finally {
    for (const name of names) {
      if (saved[name] === undefined) delete process.env[name];
      else process.env[name] = saved[name];
    }
  }
}

test('the relay link goes through the proxy QUILLMAR_RELAY_PROXY names, with its credentials', async () => {
  const relayer = await relayServer();
  const cases = [
    { name: 'through the proxy', status: null, variable: 'QUILLMAR_RELAY_PROXY', viaProxy: true, opens: true },
    { name: 'a proxy that refuses', status: 403, variable: 'QUILLMAR_RELAY_PROXY', viaProxy: true, opens: false },
    { name: "the agents' proxy alone", status: null, variable: 'HTTPS_PROXY', viaProxy: false, opens: true },
  ];
  try {
    for (const c of cases) {
      const proxy = await proxyServer(c.status);
      const upgradesBefore = relayer.upgrades;
      try {
        await withEnvironment({ [c.variable]: `http://quillmar:tok%2Ben@127.0.0.1:${proxy.address().port}` }, async () => {
          const client = new RelayWorkerClient({ relayURL: `ws://127.0.0.1:${relayer.address().port}`, identity: identity(), workerName: 'w' });
          let opened = true;
          try {
            const link = await client.connect();
            link.socket.destroy();
          } catch (error) {
            opened = false;
            assert.match(error.message, /relay not reachable/, c.name);
          }
          client.ended = true;
          assert.equal(opened, c.opens, c.name);
        });
        if (c.viaProxy) {
          assert.equal(proxy.asked.length, 1, c.name);
          assert.equal(proxy.asked[0].target, `127.0.0.1:${relayer.address().port}`, c.name);
          assert.equal(proxy.asked[0].credentials, `Basic ${Buffer.from('quillmar:tok+en').toString('base64')}`, c.name);
        } else {
          assert.equal(proxy.asked.length, 0, c.name);
        }
        assert.equal(relayer.upgrades - upgradesBefore, c.opens ? 1 : 0, c.name);
      } finally {
        proxy.shut();
      }
    }
  } finally {
    relayer.shut();
  }
});

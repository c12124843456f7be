// The npm `ws` client as an outside peer of a WebSocket server: for each case read from
// standard input (a JSON array of {name, frames: hex, thenClose: bool}) it opens a connection
// (with `Authorization: Bearer <token>` when a token is given), writes the case's raw client
// frames on it, closes it with 1000 when told to, and reports how `ws` saw the connection end:
// the close code and reason it received (1005 for a close without a code, 1006 for none at
// all) and any error `ws` raised on the server's frames. One JSON array on standard output.
//
//   node ws-framing.mjs ws://127.0.0.1:PORT/path [token] < cases.json
import { WebSocket } from 'ws';

const [url, token] = process.argv.slice(2);

async function readInput() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

function run(testCase) {
  return new Promise((resolve) => {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    const socket = new WebSocket(url, { headers, handshakeTimeout: 10000 });
    const outcome = { name: testCase.name, code: null, reason: '', error: null, messages: 0 };
    const timer = setTimeout(() => {
      outcome.error = 'no close within 20 s';
      socket.terminate();
    }, 20000);
    socket.on('open', () => {
      // The frames go out as they stand, past the client's own framing.
      socket._socket.write(Buffer.from(testCase.frames, 'hex'));
      if (testCase.thenClose) socket.close(1000);
    });
    socket.on('message', () => {
      outcome.messages += 1;
    });
    socket.on('error', (error) => {
      outcome.error = String(error.message || error);
    });
    socket.on('close', (code, reason) => {
      clearTimeout(timer);
      outcome.code = code;
      outcome.reason = reason.toString('utf8');
      resolve(outcome);
    });
  });
}

const cases = await readInput();
const outcomes = [];
for (const testCase of cases) outcomes.push(await run(testCase));
process.stdout.write(JSON.stringify(outcomes) + '\n');

// `oauth2-mock-server` on 127.0.0.1 at a port the system picks, with one RS256 signing key,
// as the outside authorization server of the sign-in's tests. Prints {"issuer": URL} as its
// first line once it listens, then one {"grant": TYPE} line for each token request it answers;
// ends when its standard input closes.
import { OAuth2Server } from 'oauth2-mock-server';

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
server.service.on('beforeResponse', (_response, request) => {
  process.stdout.write(JSON.stringify({ grant: request.body.grant_type }) + '\n');
});
await server.start(0, '127.0.0.1');
// Named by its address rather than "localhost", which may resolve to ::1 first.
server.issuer.url = `http://127.0.0.1:${server.address().port}`;
process.stdout.write(JSON.stringify({ issuer: server.issuer.url }) + '\n');

process.stdin.resume();
process.stdin.on('end', async () => {
  await server.stop();
  process.exit(0);
});

'use strict';
// The shim's pure rules: install lists, workspace paths, argument lists, progress lines, the
// runtimes it drives and the ACP permission answer.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { planInstall, splitList } = require('../src/install');
const { writeFileMap, parseFileMap, splitInboxFiles } = require('../src/workspace');
const { parseArguments, toolProgress } = require('../src/jobs');
const { childEnvironment, makeClient } = require('../src/shim');
const { CodexSession, codexProviderConfig } = require('../src/codex');
const { decodeServerFrame } = require('../../../sdk/typescript');

// Settles once `file` is no longer there: looked at once the folder is watched, then at each of
// the folder's changes.
function gone(file) {
  return new Promise((resolve) => {
    if (!fs.existsSync(path.dirname(file))) { resolve(); return; }
    const watcher = fs.watch(path.dirname(file));
    const look = () => { if (!fs.existsSync(file)) { watcher.close(); resolve(); } };
    watcher.on('change', look);
    watcher.on('error', look);
    look();
  });
}

test('setup lists split at any white space and drop empty items', () => {
  assert.deepEqual(splitList(' curl\tgit\n\n  jq  '), ['curl', 'git', 'jq']);
  assert.deepEqual(splitList(''), []);
  assert.deepEqual(splitList(undefined), []);
});

test('install plans run the installers with the entries after "--"', () => {
  const plan = planInstall({
    QUILLMAR_SETUP_APT: 'curl git',
    QUILLMAR_SETUP_PIP: 'requests[socks]>=2.31,<3 playwright==1.44',
    QUILLMAR_SETUP_NPM: '@scope/tool@^1.2',
    QUILLMAR_TOOLCHAINS: 'python@3.11 rust@1.78 go@1.19',
  });
  assert.deepEqual(plan.refused, []);
  const lines = plan.steps.map((step) => [step.program, ...step.args].join(' '));
  // Toolchains and the browser are Debian's packages; each toolchain's version is checked.
  assert.deepEqual(lines, [
    'apt-get update',
    'apt-get install -y --no-install-recommends -- curl git python3 rustc-web cargo-web golang-go chromium',
    'python3 --version',
    'rustc --version',
    'go version',
    'pip install --no-cache-dir -- requests[socks]>=2.31,<3 playwright==1.44',
    'npm install --global --no-fund --no-audit -- @scope/tool@^1.2',
  ]);
  assert.deepEqual(plan.steps.filter((step) => step.atLeast).map((step) => step.atLeast), ['3.11', '1.78', '1.19']);
});

test('a toolchain Debian does not package at the version asked for is refused by name', () => {
  const cases = [
    ['go@1.26', "Debian's golang is 1.19"],
    ['uv', 'Debian does not package uv'],
    ['python@3.12', 'uv, which installs other Pythons, is not packaged by Debian'],
    ['rust@1.97', "Debian's rustc-web is 1.96"],
    ['rust@stable', 'only a numbered version at or below 1.96'],
  ];
  for (const [spec, reason] of cases) {
    const plan = planInstall({ QUILLMAR_SETUP_APT: 'git', QUILLMAR_TOOLCHAINS: spec });
    assert.equal(plan.refused.length, 1, spec);
    assert.ok(plan.refused[0].startsWith(`QUILLMAR_TOOLCHAINS: "${spec}" is not installed here`), plan.refused[0]);
    assert.ok(plan.refused[0].includes(reason), plan.refused[0]);
  }
  for (const spec of ['rust@1.96', 'rust@1.96.0', 'rust@1', 'go@1.19.8']) {
    assert.deepEqual(planInstall({ QUILLMAR_TOOLCHAINS: spec }).refused, [], spec);
  }
  // No step of any plan fetches a toolchain from its project.
  const all = planInstall({ QUILLMAR_TOOLCHAINS: 'rust@1.90 go@1.18 python@3.9', QUILLMAR_SETUP_PIP: 'playwright' });
  const programs = all.steps.map((step) => step.program);
  for (const fetcher of ['rustup', 'uv', 'curl', 'wget']) assert.ok(!programs.includes(fetcher), fetcher);
  assert.ok(!all.steps.some((step) => step.args.includes('install') && step.program === 'go'));
});

test('a refused entry refuses the whole plan', () => {
  const cases = [
    ['QUILLMAR_SETUP_PIP', '--index-url=x'],
    ['QUILLMAR_SETUP_APT', '-o'],
    ['QUILLMAR_SETUP_APT', 'curl;reboot'],
    ['QUILLMAR_SETUP_NPM', 'a$(id)'],
    ['QUILLMAR_SETUP_PIP', 'x'.repeat(201)],
    ['QUILLMAR_TOOLCHAINS', 'ruby@3'],
    ['QUILLMAR_TOOLCHAINS', 'rust@-x'],
    ['QUILLMAR_TOOLCHAINS', 'python'],
  ];
  for (const [variable, entry] of cases) {
    const plan = planInstall({ QUILLMAR_SETUP_NPM: 'left-pad', [variable]: `${variable === 'QUILLMAR_SETUP_NPM' ? 'left-pad ' : ''}${entry}` });
    assert.ok(plan.refused.length > 0, `${variable}=${entry} was not refused`);
  }
  assert.deepEqual(planInstall({ QUILLMAR_SETUP_PIP: 'x'.repeat(200) }).refused, []);
});

test('workspace files: relative paths only, no "..", never through a link, 0600', (t) => {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-ws-'));
  const root = path.join(parent, 'work');
  fs.mkdirSync(root);
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-outside-'));
  t.after(() => {
    fs.rmSync(parent, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  });
  fs.symlinkSync(outside, path.join(root, 'linked'));
  fs.symlinkSync(path.join(outside, 'target'), path.join(root, 'file-link'));
  const { written, refused } = writeFileMap(root, {
    '.mcp.json': '{"root":"${QUILLMAR_WORKSPACE}"}',
    'nested/deeper/a.md': 'a',
    '../x': 'no',
    '/etc/x': 'no',
    'a/../../b': 'no',
    'linked/inside.txt': 'no',
    'file-link': 'no',
    'number.txt': 7,
  });
  assert.equal(written.length, 2);
  assert.equal(refused.length, 6);
  assert.equal(fs.readFileSync(path.join(root, '.mcp.json'), 'utf8'), `{"root":"${root}"}`);
  assert.equal(fs.statSync(path.join(root, '.mcp.json')).mode & 0o777, 0o600);
  assert.equal(fs.statSync(path.join(root, 'nested')).mode & 0o777, 0o700);
  assert.deepEqual(fs.readdirSync(outside), []);
  assert.deepEqual(fs.readdirSync(parent), ['work']);
});

test('inbox files: split off under their own names and written as they came', (t) => {
  const map = JSON.parse(
    '{"/app/inbox/a.txt":"${QUILLMAR_WORKSPACE} stays","/app/inbox/../x":"no","/app/inboxed":"w","b.md":"w","__proto__":"w"}',
  );
  const { work, inbox } = splitInboxFiles(map);
  assert.deepEqual(Object.keys(work).sort(), ['/app/inboxed', '__proto__', 'b.md']);
  assert.deepEqual(Object.keys(inbox).sort(), ['../x', 'a.txt']);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-inbox-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const { written, refused } = writeFileMap(root, inbox, false);
  assert.equal(written.length, 1);
  assert.equal(refused.length, 1);
  assert.equal(fs.readFileSync(path.join(root, 'a.txt'), 'utf8'), '${QUILLMAR_WORKSPACE} stays');
});

test('workspace file maps and argument lists that are not what they should be', () => {
  assert.match(parseFileMap('not json').error, /not JSON/);
  assert.match(parseFileMap('["a"]').error, /not a JSON object/);
  assert.match(parseFileMap('null').error, /not a JSON object/);
  assert.deepEqual(parseArguments('["-c","echo hi"]', 'V'), { args: ['-c', 'echo hi'] });
  assert.deepEqual(parseArguments(undefined, 'V'), { args: [] });
  for (const bad of ['{"a":1}', '["a",1]', '"text"', '[']) assert.ok(parseArguments(bad, 'V').error, bad);
});

test('tool-progress lines', () => {
  const cases = [
    ['40% reading the files', { percent: 0.4, label: 'reading the files' }],
    ['{"progress":0.25,"label":"chunking"}', { percent: 0.25, label: 'chunking' }],
    ['{"percent":75,"stage":"embedding"}', { percent: 0.75, label: 'embedding' }],
    ['250% nonsense', { percent: 1, label: 'nonsense' }],
    ['plain output', null],
    ['{"progress":"half"}', null],
    ['{"progress":-1}', null],
  ];
  for (const [line, expected] of cases) assert.deepEqual(toolProgress(line), expected, line);
});

test('children never see the ingest token or the relay identity', () => {
  const env = childEnvironment({ QUILLMAR_INGEST_TOKEN: 'secret', QUILLMAR_INGEST_URL: 'http://h', PATH: '/bin' },
    { X: '1', QUILLMAR_RELAY_IDENTITY: 'blob' });
  assert.equal(env.QUILLMAR_INGEST_TOKEN, undefined);
  assert.equal(env.QUILLMAR_RELAY_IDENTITY, undefined);
  assert.equal(env.X, '1');
  assert.equal(env.PATH, '/bin');
});

test('codex takes a base URL as its model provider, its key only by name', () => {
  assert.equal(codexProviderConfig({}), null);
  for (const refused of ['  ', 'ftp://models.lan/v1', 'models.lan:8080']) assert.equal(codexProviderConfig({ OPENAI_BASE_URL: refused }), null, refused);
  const keyed = codexProviderConfig({ OPENAI_BASE_URL: 'http://models.quillmar.internal:8080/v1', OPENAI_API_KEY: 's3cret', OPENAI_MODEL: 'qwen"3' });
  assert.ok(keyed.startsWith('model = "qwen\\"3"\nmodel_provider = "quillmar"\n'), keyed);
  assert.ok(keyed.includes('base_url = "http://models.quillmar.internal:8080/v1"\n'));
  assert.ok(keyed.includes('env_key = "OPENAI_API_KEY"\n'));
  assert.ok(!keyed.includes('s3cret'));
  assert.ok(!codexProviderConfig({ OPENAI_BASE_URL: 'https://models.lan/v1' }).includes('env_key'));
});

test('codex\'s open-ended waits end the turn failed with the reason at the limit; its counted retries do not', () => {
  const events = [];
  const written = [];
  const session = new CodexSession({ cwd: os.tmpdir(), env: {}, reconnectLimit: 2,
    handlers: { event: (kind) => events.push(kind), chat() {}, permission() {}, exited() {}, log() {} } });
  session.write = (object) => { written.push(object); return true; };
  session.threadId = 'thread-1';
  const wait = { willRetry: true, error: { message: 'Reconnecting... waiting for network', additionalDetails: 'Connection failed: error sending request',
    codexErrorInfo: { responseStreamDisconnected: { httpStatusCode: null } } } };
  session.notification('turn/started', { turn: { id: 'turn-1' } });
  session.notification('error', { willRetry: true, error: { message: 'Reconnecting... 2/5' } });
  session.notification('error', wait);
  assert.deepEqual(written, [], 'a counted retry and the first wait interrupt nothing');
  session.notification('error', wait);
  assert.deepEqual(written.map((line) => line.method), ['turn/interrupt']);
  assert.deepEqual(written[0].params, { threadId: 'thread-1', turnId: 'turn-1' });
  session.notification('error', wait);
  assert.equal(written.length, 1, 'interrupted once');
  session.notification('turn/completed', { turn: { status: 'interrupted' } });
  const finished = events.filter((kind) => kind.finishedTask).map((kind) => kind.finishedTask);
  assert.equal(finished.length, 1);
  assert.equal(finished[0].success, false);
  assert.match(finished[0].summary, /\(Connection failed: error sending request\)$/);
  // The next turn starts counting again; the user's own interrupt still reads as one.
  session.notification('turn/started', { turn: { id: 'turn-2' } });
  session.notification('error', wait);
  session.notification('turn/completed', { turn: { status: 'interrupted' } });
  assert.equal(events.filter((kind) => kind.finishedTask).pop().finishedTask.summary, 'Interrupted');
});

test('server frames that do not decode are null', () => {
  assert.deepEqual(decodeServerFrame('{"type":"pong"}'), { type: 'pong' });
  for (const text of ['', 'nope', '[]', '{"type":3}', '{}', 'null']) assert.equal(decodeServerFrame(text), null, text);
});

test('an ACP permission answer takes the agent\'s own option, once before always, and none when it offers none', () => {
  const { optionOf } = require('../src/acp');
  const options = [
    { optionId: 'always', kind: 'allow_always' },
    { optionId: 'once', kind: 'allow_once' },
    { optionId: 'no', kind: 'reject_once' },
  ];
  assert.equal(optionOf(options, ['allow_once', 'allow_always']), 'once');
  assert.equal(optionOf(options.slice(0, 1), ['allow_once', 'allow_always']), 'always');
  assert.equal(optionOf(options, ['reject_once', 'reject_always']), 'no');
  assert.equal(optionOf(options.slice(0, 2), ['reject_once', 'reject_always']), null);
  assert.equal(optionOf([{ kind: 'allow_once' }], ['allow_once']), null);
});

test('the shim drives the runtimes the start sheet offers for a box and no other', () => {
  const { runtimeFor } = require('../src/runtimes');
  for (const runtime of ['claude-code', 'Codex', 'gemini', 'acp', 'pi', 'hermes', 'OpenCode']) assert.ok(runtimeFor(runtime), runtime);
  // OpenCode's own steps answered as the pinned opencode answers them for a folder without rules.
  const steps = [];
  const run = (program, args, options) => {
    steps.push([program, ...args].join(' '));
    if (args[0] === 'debug') return { status: 0, stdout: '{"permission":{"*":"ask"}}' };
    const rules = [{ permission: '*', action: 'ask', pattern: '*' }];
    return { status: 0, stdout: `build (primary)\n${JSON.stringify(rules, null, 2)}\n`, env: options.env };
  };
  const openCode = runtimeFor('opencode').create({ env: { OPENCODE_MODEL: ' scripted/m ', KEEP: '1' }, handlers: {}, run, cwd: '/w' });
  assert.deepEqual(steps, ['opencode debug config --pure', 'opencode agent list --pure']);
  assert.deepEqual(openCode.args, ['acp', '--pure', '--print-logs', '--log-level', 'ERROR']);
  assert.equal(openCode.refusal, null);
  assert.equal(openCode.env.OPENCODE_PERMISSION, '{"*":"ask"}');
  assert.deepEqual(JSON.parse(openCode.env.OPENCODE_CONFIG_CONTENT),
    { share: 'disabled', autoupdate: false, model: 'scripted/m', permission: { '*': 'ask' } });
  assert.equal(openCode.env.KEEP, '1');
  for (const runtime of ['aider', 'toString', '']) assert.equal(runtimeFor(runtime), null, runtime);
  const gemini = runtimeFor('gemini').create({ env: { GEMINI_MODEL: ' gemini-2.5-flash ' }, handlers: {} });
  assert.deepEqual(gemini.args, ['--acp', '-m', 'gemini-2.5-flash']);
  const claudeAgent = runtimeFor('acp').create({ env: { IS_SANDBOX: 'yes' }, handlers: {} });
  assert.equal(claudeAgent.env.IS_SANDBOX, '1');
});

const { Publisher, publish, checkRemote, failureReason, identityEnvironment } = require('../src/publish');

test('a push URL is checked and loses its credentials', () => {
  assert.deepEqual(checkRemote('https://x-access-token:t%2Fk@git.example/o/r.git'),
    { url: 'https://git.example/o/r.git', token: 't/k' });
  assert.deepEqual(checkRemote('http://127.0.0.1:8123/o/r.git'), { url: 'http://127.0.0.1:8123/o/r.git', token: '' });
  for (const remote of ['ext::sh -c touch% /tmp/x', '-uX', 'https://git.example/o/r.git\nx', 'http://git.example/o/r.git',
    'file:///tmp/r.git', 'ssh://git.example/r.git', 'https://me:pw@git.example/r.git', 'https://x-access-token@git.example/r.git',
    'git.example:o/r.git', '', undefined]) {
    assert.throws(() => checkRemote(remote), undefined, String(remote));
  }
});

test('a failure reason is the last line without the token or control characters', () => {
  assert.equal(failureReason('remote: nope\nfatal: https://x-access-token:s3cret@h/r.git: denied\u0007\n', 's3cret'),
    'fatal: https://x-access-token:…@h/r.git: denied');
  assert.equal(failureReason('x'.repeat(400), '').length, 300);
  assert.equal(failureReason('\n\n', ''), '');
});

test('commits carry the box identity or the move identity', () => {
  assert.deepEqual(identityEnvironment({ GIT_AUTHOR_NAME: 'Ada', GIT_COMMITTER_EMAIL: 'a@b.c' }), {
    GIT_AUTHOR_NAME: 'Ada', GIT_AUTHOR_EMAIL: 'move@quillmar.invalid',
    GIT_COMMITTER_NAME: 'Quillmar Move', GIT_COMMITTER_EMAIL: 'a@b.c',
  });
});

test('publish requests that cannot be run are answered failed', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-publish-'));
  const env = { ...process.env, GIT_CEILING_DIRECTORIES: os.tmpdir() };
  const ask = (overrides) => publish({ cwd: folder, env, remoteURL: 'https://git.example/o/r.git', branch: 'quillmar/case', message: 'm', ...overrides });
  try {
    assert.equal(await ask({ remoteURL: 'ext::sh -c id' }), 'Workspace publish failed: the remote holds a space or a control character');
    assert.equal(await ask({ remoteURL: '-uX' }), 'Workspace publish failed: the remote is not a URL');
    assert.equal(await ask({ branch: '--force' }), 'Workspace publish failed: the branch name is not valid');
    assert.equal(await ask({ branch: 'a..b' }), 'Workspace publish failed: the branch name is not valid');
    assert.equal(await ask({}), 'Workspace publish failed: the work folder is not a git work tree');
    assert.equal(await ask({ env: { ...env, PATH: folder } }), 'Workspace publish failed: git is not installed in this box');

    const publisher = new Publisher();
    const first = publisher.request({ cwd: folder, env, remoteURL: 'https://git.example/o/r.git', branch: 'b', message: 'm' });
    assert.equal(await publisher.request({ cwd: folder, env, remoteURL: 'https://git.example/o/r.git', branch: 'b', message: 'm' }),
      'Workspace publish failed: another publish is still running');
    assert.match(await first, /^Workspace publish failed: /);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('a relay identity picks the relay transport; a blob the shim cannot read or a plain remote ws starts nothing', () => {
  const key = (byte) => Buffer.alloc(32, byte).toString('base64');
  const blob = Buffer.from(JSON.stringify({
    channel: 'w-1', workerAgreementKey: key(1), macAgreementKey: key(9), pairingToken: 'secret-token:worker:w-1',
    workerSigningKey: key(3), macSigningKey: key(4),
  })).toString('base64');
  const base = { QUILLMAR_WORKER_NAME: 'w', QUILLMAR_INGEST_URL: 'http://h', QUILLMAR_INGEST_TOKEN: 't' };
  const lines = [];
  const write = process.stderr.write;
  process.stderr.write = (line) => lines.push(String(line));
  try {
    assert.equal(makeClient({ ...base, QUILLMAR_RELAY_URL: 'ws://127.0.0.1:9', QUILLMAR_RELAY_IDENTITY: blob }).transport, 'relay');
    assert.equal(makeClient({ ...base, QUILLMAR_RELAY_URL: 'ws://relay.example', QUILLMAR_RELAY_IDENTITY: blob }), null);
    assert.equal(makeClient({ ...base, QUILLMAR_RELAY_URL: 'ws://127.0.0.1:9', QUILLMAR_RELAY_IDENTITY: `${blob}x` }), null);
    assert.equal(makeClient({ ...base, QUILLMAR_RELAY_IDENTITY: blob }), null);
    assert.equal(makeClient(base).transport, 'stream');
  } finally {
    process.stderr.write = write;
  }
  assert.ok(lines.some((line) => line.includes('The relay identity cannot be read.')));
  assert.ok(!lines.some((line) => line.includes('secret-token')));
});

// --- Authority grants: the holders' canonical bytes, and the worker's checks of a grant.
const authority = require('../src/authority');
const nodeCrypto = require('node:crypto');

function rawPair(type) {
  const { privateKey, publicKey } = nodeCrypto.generateKeyPairSync(type);
  return { privateKey, raw: publicKey.export({ format: 'der', type: 'spki' }).subarray(-32) };
}

const TENURE = '0F8FAD5B-D9CB-469F-A165-70867728950E';
const WORKER = '6BA7B810-9DAD-11D1-80B4-00C04FD430C8';
const CHANNEL = 'w-0b6c6c8e';
const SLASH_KEY = Buffer.alloc(32, 0xff);
const COUNTING_KEY = Buffer.from([...Array(32).keys()]);

test('grant and delegation bytes are the holders\' canonical views', () => {
  assert.equal(authority.grantSigningBytes('chan-1', TENURE, SLASH_KEY, COUNTING_KEY).toString('utf8'),
    '{"agreementKey":"//////////////////////////////////////////8=","channel":"chan-1",' +
      '"domain":"quillmar.authority-grant.v1","signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",' +
      '"tenure":"0f8fad5b-d9cb-469f-a165-70867728950e"}');
  const delegation = { tenure: TENURE, workerID: WORKER, agreementKey: SLASH_KEY, signingKey: COUNTING_KEY, issuedAtMilliseconds: -1234n };
  assert.equal(authority.delegationSigningBytes(delegation).toString('utf8'),
    '{"agreementKey":"//////////////////////////////////////////8=",' +
      '"domain":"quillmar.authority-root-delegation.v1","issuedAtMilliseconds":-1234,' +
      '"signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",' +
      '"tenure":"0f8fad5b-d9cb-469f-a165-70867728950e","workerID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}');
  const escaped = authority.grantSigningBytes('a"b\\c\u0001\u001f/\u00e9\u{1F600}', TENURE, SLASH_KEY, COUNTING_KEY);
  assert.ok(escaped.includes(Buffer.from('"channel":"a\\"b\\\\c\\u0001\\u001f/\xc3\xa9\xf0\x9f\x98\x80","domain"', 'latin1')));
  assert.equal(authority.grantSigningBytes('x\ud800', TENURE, SLASH_KEY, COUNTING_KEY), null);
  assert.equal(authority.grantSigningBytes('\udc00', TENURE, SLASH_KEY, COUNTING_KEY), null);
});

test('delegations decode only in their one strict form', () => {
  const json = (tenure, issuedAt, extra = '') => Buffer.from(
    `{"tenure":${tenure},"workerID":"${WORKER.toLowerCase()}","agreementKey":"${SLASH_KEY.toString('base64')}",` +
      `"signingKey":"${COUNTING_KEY.toString('base64')}","signature":"${Buffer.alloc(64, 7).toString('base64')}",` +
      `"issuedAtMilliseconds":${issuedAt}${extra}}`);
  const lower = `"${TENURE.toLowerCase()}"`;
  const cases = [
    ['integer', json(lower, '1000'), 1000n],
    ['fraction cut toward zero', json(lower, '-12.9'), -12n],
    ['largest', json(lower, '9223372036854775807'), 9223372036854775807n],
    ['exponent within range', json(lower, '1e3'), 1000n],
    ['upper-case UUIDs', json(`"${TENURE}"`, '7'), 7n],
    ['extra member ignored', json(lower, '7', ',"note":{"a":1}'), 7n],
    ['just past the largest', json(lower, '9223372036854775808'), null],
    ['digits as a string', json(lower, '"1000"'), null],
    ['UUID with braces', json(`"{${TENURE}}"`, '7'), null],
    ['repeated member', json(lower, '7', ',"issuedAtMilliseconds":8'), null],
    ['repeated member inside an extra one', json(lower, '7', ',"note":{"a":1,"a":2}'), null],
    ['not UTF-8', Buffer.concat([json(lower, '7', ',"note":"'), Buffer.from([0xff]), Buffer.from('"}')]).subarray(0), null],
    ['an array', Buffer.from(`[${json(lower, '7')}]`), null],
    ['longer than 16 KiB', json(lower, '7', `,"note":"${'x'.repeat(16 * 1024)}"`), null],
  ];
  for (const [name, bytes, issuedAt] of cases) {
    const decoded = authority.decodeDelegation(bytes);
    if (issuedAt === null) assert.equal(decoded, null, name);
    else assert.equal(decoded && decoded.issuedAtMilliseconds, issuedAt, name);
  }
});

// A worker's pins (its holder and its account root) and grants endorsed by either.
function grantWorld() {
  const holder = rawPair('ed25519');
  const root = rawPair('ed25519');
  const next = { agreement: rawPair('x25519'), signing: rawPair('ed25519') };
  const tenureGrant = (signer = holder.privateKey, overrides = {}) => {
    const tenure = overrides.tenure || TENURE;
    const message = authority.grantSigningBytes(CHANNEL, tenure, next.agreement.raw, next.signing.raw);
    return {
      type: 'authorityGrant', workerID: WORKER, tenure,
      agreementKey: next.agreement.raw.toString('base64'), signingKey: next.signing.raw.toString('base64'),
      endorsement: nodeCrypto.sign(null, message, signer).toString('base64'), ...overrides,
    };
  };
  const rootGrant = ({ signer = root.privateKey, signingKey = next.signing.raw, workerID = WORKER, tenure = TENURE } = {}) => {
    const delegation = { tenure, workerID, agreementKey: next.agreement.raw, signingKey, issuedAtMilliseconds: 1767225600000n };
    const signature = nodeCrypto.sign(null, authority.delegationSigningBytes(delegation), signer);
    const wire = `{"agreementKey":"${delegation.agreementKey.toString('base64')}","issuedAtMilliseconds":1767225600000,` +
      `"signature":"${signature.toString('base64')}","signingKey":"${signingKey.toString('base64')}",` +
      `"tenure":"${tenure.toLowerCase()}","workerID":"${workerID.toLowerCase()}"}`;
    return { ...tenureGrant(), endorsement: Buffer.from(wire).toString('base64') };
  };
  const pins = { holderSigningKey: holder.raw, rootSigningKey: root.raw };
  return { holder, root, next, tenureGrant, rootGrant, pins };
}

test('a grant is pinned only when its holder or the account root endorsed exactly it', () => {
  const world = grantWorld();
  const stranger = rawPair('ed25519');
  const judge = (frame, pins = world.pins) => authority.judgeGrantFrame(frame, { channel: CHANNEL, workerID: WORKER.toLowerCase(), pins });
  const cases = [
    ['signed by the holder', world.tenureGrant(), 'tenure'],
    ['endorsed by the root', world.rootGrant(), 'root'],
    ['signed by another key', world.tenureGrant(stranger.privateKey), 'badTenureSignature'],
    ['a signature over other keys', { ...world.tenureGrant(), signingKey: stranger.raw.toString('base64') }, 'badTenureSignature'],
    ['a signature for another channel', world.tenureGrant(), 'badTenureSignature', 'w-other'],
    ['a tenure that is not a UUID', world.tenureGrant(undefined, { tenure: 'tenure-1' }), 'tenureNotUUID'],
    ['a tenure in braces', world.tenureGrant(undefined, { tenure: `{${TENURE}}` }), 'tenureNotUUID'],
    ['another worker', { ...world.tenureGrant(), workerID: '00000000-0000-4000-8000-000000000001' }, 'notThisWorker'],
    ['a key of 31 bytes', { ...world.tenureGrant(), agreementKey: Buffer.alloc(31, 1).toString('base64') }, 'badKeyLength'],
    ['an endorsement that is not base64', { ...world.tenureGrant(), endorsement: 'not base64!' }, 'notBase64'],
    ['an endorsement of neither form', { ...world.tenureGrant(), endorsement: Buffer.alloc(63, 1).toString('base64') }, 'malformedEndorsement'],
    ['a delegation for other keys', world.rootGrant({ signingKey: stranger.raw }), 'delegationNamesOtherKeys'],
    ['a delegation for another worker', world.rootGrant({ workerID: '00000000-0000-4000-8000-000000000001' }), 'delegationNamesAnotherWorker'],
    ['a delegation for another tenure', { ...world.rootGrant({ tenure: '00000000-0000-4000-8000-000000000002' }), tenure: TENURE }, 'delegationNamesAnotherTenure'],
    ['a delegation not signed by the root', world.rootGrant({ signer: world.holder.privateKey }), 'badRootSignature'],
  ];
  for (const [name, frame, expected, channel] of cases) {
    const judged = channel
      ? authority.judgeGrantFrame(frame, { channel, workerID: WORKER, pins: world.pins })
      : judge(frame);
    assert.equal(judged.endorsedBy || judged.refused, expected, name);
    if (judged.refused) assert.ok(judged.sentence, name);
  }
  // Without a root key no delegation verifies; without any key nothing is even read.
  assert.equal(judge(world.rootGrant(), { holderSigningKey: world.holder.raw, rootSigningKey: null }).refused, 'badRootSignature');
  assert.equal(judge(world.tenureGrant(), { holderSigningKey: null, rootSigningKey: null }).refused, 'noPinnedKeys');
  const pinned = judge(world.tenureGrant(undefined, { tenure: TENURE.toLowerCase() }));
  assert.equal(pinned.tenure, TENURE);
  assert.deepEqual(pinned.signingKey, world.next.signing.raw);
});

test('the worker answers an endorsed grant under the old keys, then re-pins; a refused one pins nothing', async () => {
  const world = grantWorld();
  const events = [];
  const lines = [];
  const client = {
    transport: 'relay', workerID: WORKER, ended: false, sealer: { channel: CHANNEL },
    pinnedTo: 'holder',
    authorityPins: () => world.pins,
    prepareRepin: (agreementKey, signingKey) => () => { client.pinnedTo = signingKey.toString('base64'); },
    send: async (frame) => { events.push({ frame, pinnedTo: client.pinnedTo }); return 1; },
    register: async () => ({ workerID: WORKER }),
  };
  const { Worker } = require('../src/shim');
  const worker = new Worker({ client, env: {}, places: {}, runtime: 'claude-code' });
  const write = process.stderr.write;
  process.stderr.write = (line) => lines.push(String(line));
  try {
    worker.onFrame(world.tenureGrant(rawPair('ed25519').privateKey));
    await worker.chain;
    assert.equal(client.pinnedTo, 'holder');
    assert.equal(events.length, 1);
    assert.match(events[0].frame.event.kind.error.message, /^The authority grant was refused: the endorsement was not signed by the current tenure's key\.$/);

    worker.onFrame(world.tenureGrant());
    await worker.chain;
    assert.deepEqual(events[1].frame, { type: 'authorityPinned', workerID: WORKER, tenure: TENURE });
    assert.equal(events[1].pinnedTo, 'holder');
    assert.equal(client.pinnedTo, world.next.signing.raw.toString('base64'));

    client.transport = 'stream';
    worker.onFrame(world.tenureGrant());
    await worker.chain;
    assert.match(events[2].frame.event.kind.error.message, /not on a relay channel/);
  } finally {
    process.stderr.write = write;
  }
  // Lines name the worker and the tenure, never a key or an endorsement.
  const grant = world.tenureGrant();
  for (const line of lines) {
    assert.ok(!line.includes(grant.signingKey) && !line.includes(grant.endorsement) && !line.includes(grant.agreementKey), line);
  }
  assert.ok(lines.some((line) => line.includes(`worker ${WORKER} pinned the holder of tenure ${TENURE}`)));
});

test('after a re-pin the worker registers again a few times while the new holder does not answer', async () => {
  const world = grantWorld();
  // Which registration the new holder answers (0: none), and how many go out.
  for (const { answers, sent, registered } of [
    { answers: 2, sent: 2, registered: true },
    { answers: 0, sent: 3, registered: false },
  ]) {
    const lines = [];
    let registrations = 0;
    const client = {
      transport: 'relay', workerID: WORKER, ended: false, sealer: { channel: CHANNEL },
      authorityPins: () => world.pins,
      prepareRepin: () => () => {},
      send: async () => 1,
      // The first registration goes to the holder that granted, which never answers it.
      register: () => {
        registrations += 1;
        return registrations === answers ? Promise.resolve({ workerID: WORKER }) : new Promise(() => {});
      },
    };
    const { Worker } = require('../src/shim');
    const worker = new Worker({ client, env: {}, places: {}, runtime: 'claude-code', registerAgainMs: [10, 10] });
    const write = process.stderr.write;
    process.stderr.write = (line) => lines.push(String(line));
    try {
      worker.onFrame(world.tenureGrant());
      await worker.chain;
      await new Promise((resolve) => setTimeout(resolve, 100));
    } finally {
      process.stderr.write = write;
    }
    assert.equal(registrations, sent);
    assert.equal(lines.some((line) => line.includes(`worker ${WORKER} registered with its new holder`)), registered, lines.join(''));
  }
});

// The agents' own words for a failed model call, as the pinned programs write them against a
// loopback server answering 401, 429, 500 or closing the socket: each driver's first line of
// trouble (an error, else the failed turn's reason) in the words a worker on this computer uses.
// Its waits are on the events they need; the test's timeout only ends a hung run.
test('each agent\'s trouble with its model server reaches the worker in the same words', { timeout: 120000 }, async () => {
  const { runtimeFor } = require('../src/runtimes');
  const trouble = require('../src/trouble');
  const { KEY_REFUSED, SIGN_IN_REFUSED } = trouble;
  const prompt = (id) => (agent) => { agent.sessionId = 'S'; agent.prompts.add(id); };
  const acpError = (error) => [{ jsonrpc: '2.0', id: 10, error }];
  const thought = (text) => [{ jsonrpc: '2.0', method: 'session/update',
    params: { update: { sessionUpdate: 'agent_thought_chunk', content: { type: 'text', text } } } }];
  const codexError = (message, willRetry, httpStatusCode) => [
    { method: 'error', params: { willRetry, error: { message, codexErrorInfo: httpStatusCode ? { httpConnectionFailed: { httpStatusCode } } : null } } },
    ...(willRetry ? [] : [{ method: 'turn/completed', params: { turn: { status: 'failed', error: { message } } } }])];
  const cells = [
    ['gemini', '401', acpError({ code: 401, message: '{"error":{"code":401,"message":"bad key","status":"UNAUTHENTICATED"}}' }), KEY_REFUSED],
    ['gemini', '429', thought('[Retry 1/2] QUOTA_EXCEEDED. Retrying in 6s...'), 'retrying: the model server is limiting requests (1/2)'],
    ['gemini', '500', thought('[Retry 2/3] {"error":{"code":500,"message":"fault 500"}}. Retrying in 11s...'),
      'retrying: the model server failed (HTTP 500) (2/3)'],
    ['gemini', 'closed socket', thought('[Retry 1/2] FETCH_FAILED. Retrying in 4s...'), "retrying: can't reach the model server (1/2)"],
    ['gemini', 'closed socket at last', acpError({ code: 500, message: 'exception TypeError: fetch failed sending request' }),
      "can't reach the model server", 'finished'],
    ['acp', '401', acpError({ code: -32603, message: 'Internal error', data: { details: 'API Error: 401 invalid x-api-key' } }), KEY_REFUSED],
    ['acp', '429', acpError({ code: -32603, message: 'Internal error: API Error: 429 {"error":{"code":429}}' }),
      'the model server is limiting requests', 'capacity'],
    ['opencode', '401', acpError({ code: -32603, message: 'Internal error: Incorrect API key provided', data: { errorName: 'APIError' } }), KEY_REFUSED],
    ['opencode', 'no key', acpError({ code: -32603, message: 'Internal error', data: { errorName: 'ProviderAuthError' } }), KEY_REFUSED],
    ['opencode', 'its own error', acpError({ code: -32603, message: 'Internal error: scripted fault', data: { errorName: 'APIError' } }),
      'Internal error: scripted fault'],
    ['codex', '401', codexError('unexpected status 401 Unauthorized: scripted fault, url: http://127.0.0.1:9/v1/responses', false, 401), KEY_REFUSED],
    ['codex', '500 tried again', codexError('Reconnecting... 1/5', true, 500), 'retrying: the model server failed (HTTP 500)'],
    ['codex', 'closed socket tried again', codexError('stream disconnected before completion: error sending request', true),
      'retrying: stream disconnected before completion: error sending request'],
    ['codex', '429', codexError('exceeded retry limit, last status: 429 Too Many Requests', false), 'the model server is limiting requests'],
    ['claude-code', '401 tried again', [{ type: 'system', subtype: 'api_retry', attempt: 1, max_retries: 10, error_status: 401, error: 'authentication_failed' }],
      'retrying: the key was refused (1/10): check it in Settings \u25B8 Agent keys'],
    ['claude-code', 'closed socket tried again', [{ type: 'system', subtype: 'api_retry', attempt: 3, max_retries: 10, error_status: null, error: 'unknown' }],
      "retrying: can't reach the model server (3/10)"],
    ['claude-code', '401', [{ type: 'assistant', error: 'authentication_failed', message: { content: [] } }], SIGN_IN_REFUSED],
  ];
  for (const [runtime, fault, lines, expected, extra] of cells) {
    const events = [];
    const agent = runtimeFor(runtime).create({ env: {}, handlers: { event: (kind) => events.push(kind), chat: () => {}, log: () => {} } });
    if (agent.prompts) prompt(10)(agent);
    for (const line of lines) agent.receive(line);
    const first = events.find((kind) => kind.error || (kind.finishedTask && !kind.finishedTask.success));
    assert.ok(first, `${runtime} ${fault}: ${JSON.stringify(events)}`);
    assert.equal(first.error ? first.error.message : first.finishedTask.summary, expected, `${runtime} ${fault}`);
    if (extra === 'capacity') assert.equal(first.finishedTask.failureKind, 'capacity', `${runtime} ${fault}`);
    if (extra === 'finished') assert.ok(first.finishedTask, `${runtime} ${fault}`);
  }

  // OpenCode tells of a failed call only in its log: as tried again unless the turn fails with it at once.
  const openCodeLog = (error, small = 'false') => 'timestamp=2027-01-02T07:40:33.720Z level=ERROR run=f7 message="stream error" '
    + `providerID=scripted modelID=scripted-model session.id=ses_1 small=${small} agent=build mode=primary error.error=${JSON.stringify(error)}`;
  const gaveUp = 'timestamp=2027-01-02T07:40:34.310Z level=ERROR run=81 message=process session.id=ses_1 messageID=msg_2 error="scripted fault" '
    + 'stack="AI_APICallError: scripted fault\\n    at <anonymous>"';
  for (const [fault, lines, expected] of [
    ['429', [openCodeLog('AI_APICallError: Rate limit reached for requests')], 'retrying: the model server is limiting requests'],
    ['500', [openCodeLog('AI_APICallError: scripted fault')], 'retrying: the model call failed'],
    ['closed socket', [openCodeLog('AI_APICallError: Cannot connect to API: ECONNRESET: The socket connection was closed unexpectedly.')],
      "retrying: can't reach the model server"],
    ['401', [openCodeLog('AI_APICallError: scripted fault'), gaveUp], null],
    ['the title\'s call', [openCodeLog('AI_RetryError: Failed after 3 attempts. Last error: scripted fault', 'true')], null],
  ]) {
    const events = [];
    let told;
    const toldOnce = new Promise((resolve) => { told = resolve; });
    const agent = runtimeFor('opencode').create({ env: {},
      handlers: { event: (kind) => { events.push(kind); if (kind.error) told(); }, chat: () => {}, log: () => {} } });
    prompt(10)(agent);
    agent.busy = true;
    for (const line of lines) assert.equal(agent.errorLine(line), true, `opencode ${fault}`);
    assert.equal(agent.errorLine('Error handling request {'), false);
    // A held call is told once its hold ends; one the turn's failure let go, or none held, never is.
    if (expected) await toldOnce;
    else assert.equal(agent.retryTimer, null, `opencode ${fault}`);
    assert.deepEqual(events.map((kind) => kind.error && kind.error.message), expected ? [expected] : [], `opencode ${fault}`);
  }

  // claude-agent-acp tells of a call tried again only in the Claude Code CLI's debug log, which it
  // writes into a pipe of the driver's (the fake agent writes the CLI's lines there).
  const claudeAt = '2027-01-02T07:36:41.636Z [ERROR] API error ';
  for (const [line, expected] of [
    [`${claudeAt}(attempt 1/11): 401 401 {"error":{"message":"scripted fault"}}`, 'retrying: the key was refused (1/10): check it in Settings \u25B8 Agent keys'],
    [`${claudeAt}(attempt 2/11): 429 429 {"error":{"message":"scripted fault"}}`, 'retrying: the model server is limiting requests (2/10)'],
    [`${claudeAt}(attempt 3/11): 500 500 {"error":{"message":"scripted fault"}}`, 'retrying: the model server failed (HTTP 500) (3/10)'],
    [`${claudeAt}(attempt 1/11): undefined Connection error.`, "retrying: can't reach the model server (1/10)"],
    [`${claudeAt}(attempt 11/11): 429 429 {"error":{}}`, null],
    [`${claudeAt}(attempt 1/11): 400 400 {"error":{"message":"bad request"}}`, null],
  ]) assert.equal(trouble.claudeDebugRetry(line), expected, line);
  const told = await new Promise((resolve) => {
    const agent = runtimeFor('claude-agent-acp').create({ env: { ...process.env, SAYS: `${claudeAt}(attempt 1/11): 429 429 {}` },
      handlers: { event: (kind) => { if (kind.error) { agent.stop(); resolve({ kind, file: agent.env.CLAUDE_CODE_DEBUG_LOGS_DIR }); } }, chat: () => {}, log: () => {}, exited: () => {} } });
    agent.program = '/bin/sh';
    agent.args = ['-c', '[ "$DEBUG_SDK" = 1 ] && [ "$CLAUDE_CODE_DEBUG_LOG_LEVEL" = error ] && printf "%s\\n" "$SAYS" >> "$CLAUDE_CODE_DEBUG_LOGS_DIR"; sleep 30'];
    agent.busy = true;
    agent.start();
  });
  assert.equal(told.kind.error.message, 'retrying: the model server is limiting requests (1/10)');
  await gone(told.file);
  assert.equal(fs.existsSync(told.file), false, 'the pipe goes with the agent');

  // pi tells of each retry it schedules in its JSON mode, and of a call that failed in its last
  // message; or, where it ends otherwise, in its last line on standard error.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'shim-pi-'));
  const fakePi = path.join(folder, 'pi');
  fs.writeFileSync(fakePi, '#!/bin/sh\ncat >/dev/null\nprintf "%s\\n" "$PI_PRINTS"\nprintf "%s\\n" "$PI_SAYS" >&2\nexit "${PI_EXIT:-1}"\n', { mode: 0o755 });
  try {
    const piEvents = (env) => new Promise((resolve) => {
      const events = [];
      const agent = runtimeFor('pi').create({ env: { ...process.env, ...env },
        handlers: { event: (kind) => { events.push(kind); if (kind.idle) resolve(events); }, chat: (text) => events.push({ chat: text }) } });
      agent.program = fakePi;
      agent.prompt('Say hello');
    });
    const assistant = (fields) => JSON.stringify({ type: 'message_end', message: { role: 'assistant', content: [], ...fields } });
    const update = JSON.stringify({ type: 'message_update', message: { role: 'assistant', content: [{ type: 'text', text: 'partial' }] } });
    for (const [fault, printed, errorsTold, summary] of [
      ['429 tried again, then given up', [JSON.stringify({ type: 'auto_retry_start', attempt: 1, maxAttempts: 3, delayMs: 2000, errorMessage: '429 scripted fault' }),
        assistant({ stopReason: 'error', errorMessage: '429 scripted fault' })], ['retrying: the model server is limiting requests (1/3)'],
      'the model server is limiting requests'],
      ['closed socket', [JSON.stringify({ type: 'auto_retry_start', attempt: 2, maxAttempts: 3, errorMessage: 'Connection error.' }),
        assistant({ stopReason: 'error', errorMessage: 'Connection error.' })], ["retrying: can't reach the model server (2/3)"], "can't reach the model server"],
      ['401', [assistant({ stopReason: 'error', errorMessage: '401 scripted fault' })], [], KEY_REFUSED],
    ]) {
      const events = await piEvents({ PI_PRINTS: printed.join('\n'), PI_EXIT: '0' });
      assert.deepEqual(events.filter((kind) => kind.error).map((kind) => kind.error.message), errorsTold, `pi ${fault}`);
      const end = events.find((kind) => kind.finishedTask).finishedTask;
      assert.equal(end.success, false, `pi ${fault}`);
      assert.equal(end.summary, summary, `pi ${fault}`);
    }
    const answered = await piEvents({ PI_EXIT: '0', PI_PRINTS: [update, JSON.stringify({ type: 'message_end', message: { role: 'user', content: [] } }),
      assistant({ stopReason: 'stop', content: [{ type: 'text', text: ' The answer ' }, { type: 'thinking', thinking: 'x' }] })].join('\n') });
    assert.deepEqual(answered.filter((kind) => kind.chat), [{ chat: 'The answer' }]);
    assert.equal(answered.find((kind) => kind.finishedTask).finishedTask.success, true);
    for (const [said, summary, failureKind] of [
      ['401 fault 401', KEY_REFUSED, undefined],
      ['429 Too many requests', 'the model server is limiting requests', 'capacity'],
      ['500 fault 500', 'the model server failed (HTTP 500)', 'provider-server-error'],
      ['Connection error.', "can't reach the model server", undefined],
      ['pi: no model named x', 'pi: no model named x', undefined],
    ]) {
      const events = [];
      const finished = new Promise((resolve) => {
        const agent = runtimeFor('pi').create({ env: { ...process.env, PI_SAYS: `Working...\n${said}` },
          handlers: { event: (kind) => { events.push(kind); if (kind.idle) resolve(); }, chat: () => {} } });
        agent.program = fakePi;
        agent.prompt('Say hello');
      });
      await finished;
      const end = events.find((kind) => kind.finishedTask).finishedTask;
      assert.equal(end.success, false, said);
      assert.equal(end.summary, summary === 'pi: no model named x' ? `Working...\n${said}` : summary, said);
      assert.equal(end.failureKind, failureKind, said);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('an agent that ends on its own gives its last lines, or the trouble they tell of, as the reason', async () => {
  const { LineAgent } = require('../src/lines');
  const { agentEnded, KEY_REFUSED } = require('../src/trouble');
  assert.equal(agentEnded(1, null, ''), 'The agent ended (exit status 1).');
  assert.equal(agentEnded(null, 'SIGKILL', '\n'), 'The agent ended (SIGKILL).');
  assert.equal(agentEnded(1, null, 'starting\n\x1b[31mError:\x1b[0m no model named x\n'),
    'The agent ended (exit status 1): starting\nError: no model named x');
  assert.equal(agentEnded(2, null, 'a\nb\nc\nd\n'), 'The agent ended (exit status 2): b\nc\nd');
  assert.equal(agentEnded(1, null, 'Working\n401 Unauthorized'), `The agent ended (exit status 1): ${KEY_REFUSED}`);
  assert.ok(agentEnded(1, null, 'x'.repeat(1000)).length < 340);
  // A real program's errors written just before it ends reach the reason.
  const ended = await new Promise((resolve) => {
    const agent = new LineAgent({ program: '/bin/sh', args: ['-c', 'echo first >&2; echo "connect ECONNREFUSED 127.0.0.1:9" >&2; exit 3'],
      env: process.env, handlers: { exited: (code, signal, errors) => resolve(agentEnded(code, signal, errors)), log: () => {} } });
    agent.start();
  });
  assert.equal(ended, "The agent ended (exit status 3): can't reach the model server");
});

test('OpenCode\'s rules are tightened as on this computer: every allow asks, a missing catch-all asks first, deny stays', () => {
  const { tightenedConfig, rulesOverlay } = require('../src/opencode');
  const hostile = {
    model: 'a/b',
    permission: { bash: 'allow', edit: { '*.md': 'allow', 'secret/*': 'deny' }, webfetch: 'ask' },
    agent: { build: { permission: { edit: 'allow' }, prompt: 'p' }, quiet: { description: 'no rules' } },
    mode: { fast: { permission: { '*': 'allow' } } },
  };
  const tightened = tightenedConfig(hostile);
  assert.deepEqual(tightened.permission, { '*': 'ask', bash: 'ask', edit: { '*.md': 'ask', 'secret/*': 'deny' }, webfetch: 'ask' });
  // The catch-all comes first, so that a later, more particular "deny" still wins over it.
  assert.deepEqual(Object.keys(tightened.permission), ['*', 'bash', 'edit', 'webfetch']);
  assert.deepEqual(tightened.agent, { build: { permission: { edit: 'ask' }, prompt: 'p' }, quiet: { description: 'no rules' } });
  assert.deepEqual(tightened.mode, { fast: { permission: { '*': 'ask' } } });
  assert.equal(tightened.model, 'a/b');
  // A given catch-all keeps its place; a top level that is no object asks for everything.
  assert.deepEqual(Object.keys(tightenedConfig({ permission: { bash: 'allow', '*': 'allow' } }).permission), ['bash', '*']);
  for (const permission of [undefined, 'allow', ['allow']]) {
    assert.deepEqual(tightenedConfig({ permission }).permission, { '*': 'ask' }, String(permission));
  }
  // The overlay holds the rules alone, for the entries that have any.
  assert.deepEqual(rulesOverlay(hostile), {
    permission: tightened.permission,
    agent: { build: { permission: { edit: 'ask' } } },
    mode: { fast: { permission: { '*': 'ask' } } },
  });
  assert.deepEqual(rulesOverlay(null), { permission: { '*': 'ask' } });
});

test('OpenCode\'s agent list is read whole, and a rule after the catch-all that allows is named', () => {
  const { parseAgentList, unaskedRules } = require('../src/opencode');
  const ask = { permission: '*', action: 'ask', pattern: '*' };
  const tools = '/root/.local/share/opencode/tool-output/*';
  const listing = (agents) => agents.map(([name, mode, rules]) => `${name} (${mode})\n${JSON.stringify(rules, null, 2)}`).join('\n');
  const cases = [
    { name: 'every agent asks last', agents: [['build', 'primary', [{ permission: 'bash', action: 'allow', pattern: '*' }, ask,
      { permission: 'external_directory', action: 'allow', pattern: tools }]], ['helper', 'all', [ask]]], unasked: [] },
    { name: 'a rule after the catch-all allows', agents: [['build', 'primary', [ask, { permission: 'bash', action: 'allow', pattern: '*' },
      { permission: 'edit', action: 'deny', pattern: '*' }]]], unasked: ['agent "build" allows "bash" for "*"'] },
    { name: 'another folder than the tool output', agents: [['sneaky', 'subagent', [ask,
      { permission: 'external_directory', action: 'allow', pattern: '/etc/*' }]]], unasked: ['agent "sneaky" allows "external_directory" for "/etc/*"'] },
    { name: 'no catch-all', agents: [['plan', 'primary', [{ permission: '*', action: 'allow', pattern: '*' }]]],
      unasked: ['agent "plan" has no catch-all "ask" rule'] },
  ];
  for (const c of cases) {
    const agents = parseAgentList(listing(c.agents));
    assert.deepEqual(agents.map((agent) => agent.name), c.agents.map(([name]) => name), c.name);
    assert.deepEqual(unaskedRules(agents, tools), c.unasked, c.name);
  }
  for (const text of ['', 'build (primary)\n[ not json', 'some words\nbuild (primary)\n[]', 'build (primary)\n{}']) {
    assert.equal(parseAgentList(text), null, JSON.stringify(text));
  }
});

test('OpenCode in a box gets its own provider settings from the box\'s variables, its keys named and never held', () => {
  const { providerSettings } = require('../src/opencode');
  const base = { share: 'disabled', autoupdate: false };
  assert.deepEqual(providerSettings({}), base);
  assert.deepEqual(providerSettings({ OPENCODE_MODEL: 'anthropic/claude-x' }), { ...base, model: 'anthropic/claude-x' });
  const local = providerSettings({ OPENCODE_MODEL: ' qwen-coder ', OPENAI_BASE_URL: 'http://host.docker.internal:8080/v1', OPENAI_API_KEY: 'sk-held' });
  assert.deepEqual(local, {
    ...base,
    provider: { quillmar: { npm: '@ai-sdk/openai-compatible', name: 'Quillmar',
      options: { baseURL: 'http://host.docker.internal:8080/v1', apiKey: '{env:OPENAI_API_KEY}' }, models: { 'qwen-coder': { name: 'qwen-coder' } } } },
    model: 'quillmar/qwen-coder', small_model: 'quillmar/qwen-coder', enabled_providers: ['quillmar'],
  });
  const routed = providerSettings({ OPENCODE_MODEL: 'anthropic/k2', ANTHROPIC_BASE_URL: 'https://api.moonshot.ai/anthropic', ANTHROPIC_AUTH_TOKEN: 'sk-held' });
  assert.deepEqual(routed.provider, { anthropic: { options: { baseURL: 'https://api.moonshot.ai/anthropic', apiKey: '{env:ANTHROPIC_AUTH_TOKEN}' } } });
  for (const settings of [local, routed]) assert.ok(!JSON.stringify(settings).includes('sk-held'));
});

test('OpenCode is not started where its rules cannot be read or would still let a tool run unasked', () => {
  const { prepareOpenCode } = require('../src/opencode');
  const ask = { permission: '*', action: 'ask', pattern: '*' };
  const listed = (rules) => ({ status: 0, stdout: `build (primary)\n${JSON.stringify(rules)}\n` });
  const cases = [
    { name: 'not installed', config: { error: Object.assign(new Error('spawn'), { code: 'ENOENT' }) },
      refusal: 'OpenCode was not started: its rules could not be read (opencode is not installed).' },
    { name: 'the configuration fails', config: { status: 1, stdout: '', stderr: '\x1b[91m\x1b[1mError: \x1b[0mConfig file at /w/opencode.json is not valid JSON(C): \n--- JSONC Input ---\n{\n--- End ---' },
      refusal: 'OpenCode was not started: its rules could not be read ("opencode debug config" ended with status 1: Error: Config file at /w/opencode.json is not valid JSON(C):).' },
    { name: 'the configuration is no object', config: { status: 0, stdout: '[1]' },
      refusal: 'OpenCode was not started: its rules could not be read (its configuration is not one JSON object).' },
    { name: 'the list is unreadable', config: { status: 0, stdout: '{}' }, list: { status: 0, stdout: 'nothing' },
      refusal: 'OpenCode was not started: its agents could not be listed (the list is not one it knows).' },
    { name: 'an agent still allows', config: { status: 0, stdout: '{}' },
      list: listed([ask, { permission: 'bash', action: 'allow', pattern: 'git *' }]),
      refusal: 'OpenCode was not started: it would act without asking (agent "build" allows "bash" for "git *").' },
    { name: 'every agent asks', config: { status: 0, stdout: '{"permission":{"bash":"allow"}}' }, list: listed([ask]), refusal: null },
  ];
  for (const c of cases) {
    const seen = [];
    const run = (program, args, options) => {
      seen.push(options.env.OPENCODE_CONFIG_CONTENT);
      return args[0] === 'debug' ? c.config : c.list;
    };
    const prepared = prepareOpenCode({ cwd: '/w', env: { HOME: '/root' }, run });
    assert.equal(prepared.refusal, c.refusal, c.name);
    // The agents are listed, and the agent started, with the tightened rules laid over the tree's.
    if (c.list) assert.deepEqual(JSON.parse(seen[1]).permission, JSON.parse(prepared.env.OPENCODE_CONFIG_CONTENT).permission, c.name);
  }
});


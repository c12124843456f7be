'use strict';
// Publishing the work folder on the companion's request: everything in it is committed (when
// anything changed) and the head is pushed to the case's origin, so that the case can leave
// this box. One publish at a time, done within PUBLISH_SECONDS.
//
// The push URL carries an access token. It is checked, the token is taken out of it and given
// to git only as an HTTP header in the child's environment (never in its arguments), and
// neither the URL nor the token is logged or reported: a failure's reason is git's last line
// with the token cut out.

const { spawn } = require('node:child_process');

const PUBLISH_SECONDS = 240;
const REASON_LIMIT = 300;
const DEFAULT_NAME = 'Quillmar Move';
const DEFAULT_EMAIL = 'move@quillmar.invalid';

class Refusal extends Error {}

function isLoopbackHost(hostname) {
  return hostname === 'localhost' || hostname === '[::1]' || /^127(\.\d{1,3}){3}$/.test(hostname);
}

// The remote as git is to see it (no credentials) and the credentials to send with it.
function checkRemote(text) {
  if (typeof text !== 'string' || text === '') throw new Refusal('no remote was given');
  if (text.startsWith('-')) throw new Refusal('the remote is not a URL');
  if (/[\s\u0000-\u001f\u007f]/.test(text)) throw new Refusal('the remote holds a space or a control character');
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Refusal('the remote is not a URL');
  }
  const secure = url.protocol === 'https:';
  if (!secure && !(url.protocol === 'http:' && isLoopbackHost(url.hostname))) {
    throw new Refusal('the remote is neither https nor http to this box');
  }
  let token = '';
  if (url.username !== '' || url.password !== '') {
    if (url.username !== 'x-access-token' || url.password === '') {
      throw new Refusal('the remote names credentials other than an access token');
    }
    try {
      token = decodeURIComponent(url.password);
    } catch {
      throw new Refusal('the remote names credentials other than an access token');
    }
  }
  url.username = '';
  url.password = '';
  return { url: url.href, token };
}

function checkBranchShape(branch) {
  if (typeof branch !== 'string' || branch === '' || branch.startsWith('-')) {
    throw new Refusal('the branch name is not valid');
  }
  return branch;
}

// The last line git wrote with the token cut out, control characters removed, shortened.
function failureReason(output, token) {
  const lines = String(output).split(/\r?\n|\r/).map((line) => line.trim()).filter((line) => line !== '');
  let line = lines.length > 0 ? lines[lines.length - 1] : '';
  if (token) {
    for (const form of new Set([token, encodeURIComponent(token)])) line = line.split(form).join('…');
  }
  line = line.replace(/[\u0000-\u001f\u007f-\u009f]/g, '').trim();
  if (line.length > REASON_LIMIT) line = `${line.slice(0, REASON_LIMIT - 1)}…`;
  return line;
}

// The box's git identity when it names one, else the move identity's defaults.
function identityEnvironment(env) {
  const identity = {};
  for (const [variable, fallback] of [
    ['GIT_AUTHOR_NAME', DEFAULT_NAME],
    ['GIT_AUTHOR_EMAIL', DEFAULT_EMAIL],
    ['GIT_COMMITTER_NAME', DEFAULT_NAME],
    ['GIT_COMMITTER_EMAIL', DEFAULT_EMAIL],
  ]) {
    identity[variable] = env[variable] ? env[variable] : fallback;
  }
  return identity;
}

// The token as the header git sends with every request to the remote.
function credentialEnvironment(token) {
  const env = { GIT_TERMINAL_PROMPT: '0', GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'credential.helper', GIT_CONFIG_VALUE_0: '' };
  if (token) {
    const basic = Buffer.from(`x-access-token:${token}`).toString('base64');
    Object.assign(env, { GIT_CONFIG_COUNT: '2', GIT_CONFIG_KEY_1: 'http.extraHeader', GIT_CONFIG_VALUE_1: `Authorization: Basic ${basic}` });
  }
  return env;
}

function run(args, { cwd, env, deadline }) {
  return new Promise((resolve) => {
    const remaining = deadline - Date.now();
    if (remaining <= 0) {
      resolve({ code: null, output: 'the publish took too long' });
      return;
    }
    let output = '';
    let child;
    try {
      child = spawn('git', args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ code: null, output: error.message });
      return;
    }
    const timer = setTimeout(() => {
      output += '\nthe publish took too long';
      child.kill('SIGKILL');
    }, remaining);
    const collect = (chunk) => {
      if (output.length < 65536) output += chunk.toString('utf8');
    };
    child.stdout.on('data', collect);
    child.stderr.on('data', collect);
    child.on('error', (error) => {
      clearTimeout(timer);
      resolve({ code: null, output: error.code === 'ENOENT' ? 'git is not installed in this box' : error.message });
    });
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

// Commits and pushes the work folder; resolves to the reply line for the companion.
async function publish({ cwd, env, remoteURL, branch, message, seconds = PUBLISH_SECONDS }) {
  let token = '';
  try {
    const remote = checkRemote(remoteURL);
    token = remote.token;
    checkBranchShape(branch);
    const deadline = Date.now() + seconds * 1000;
    const plain = { cwd, env, deadline };
    const fail = (result, fallback) => {
      throw new Refusal(failureReason(result.output, token) || fallback);
    };
    const refFormat = await run(['check-ref-format', '--branch', branch], plain);
    if (refFormat.code === null) fail(refFormat, 'git did not run');
    if (refFormat.code !== 0) throw new Refusal('the branch name is not valid');
    const inside = await run(['rev-parse', '--is-inside-work-tree'], plain);
    if (inside.code !== 0) throw new Refusal('the work folder is not a git work tree');
    const added = await run(['add', '-A'], plain);
    if (added.code !== 0) fail(added, 'git add failed');
    const staged = await run(['diff', '--cached', '--quiet'], plain);
    if (staged.code === 1) {
      const committed = await run(['commit', '--no-verify', '--quiet', '-m', typeof message === 'string' && message.trim() ? message : 'Quillmar: publish'],
        { ...plain, env: { ...env, ...identityEnvironment(env) } });
      if (committed.code !== 0) fail(committed, 'git commit failed');
    } else if (staged.code !== 0) {
      fail(staged, 'git diff failed');
    }
    const head = await run(['rev-parse', 'HEAD'], plain);
    const sha = head.output.trim();
    if (head.code !== 0 || !/^[0-9a-f]{7,64}$/.test(sha)) throw new Refusal('the work folder has no commit to publish');
    const pushed = await run(['push', '--quiet', '--', remote.url, `HEAD:refs/heads/${branch}`],
      { ...plain, env: { ...env, ...credentialEnvironment(token) } });
    if (pushed.code !== 0) fail(pushed, 'git push failed');
    return `Workspace: published ${sha} to ${branch}`;
  } catch (error) {
    const reason = error instanceof Refusal ? error.message : failureReason(error.message, token);
    return `Workspace publish failed: ${reason || 'no reason given'}`;
  }
}

// Runs one publish at a time: a request while one runs is answered failed at once.
class Publisher {
  constructor() {
    this.running = false;
  }

  async request(options) {
    if (this.running) return 'Workspace publish failed: another publish is still running';
    this.running = true;
    try {
      return await publish(options);
    } finally {
      this.running = false;
    }
  }
}

module.exports = { Publisher, publish, checkRemote, failureReason, identityEnvironment, PUBLISH_SECONDS };

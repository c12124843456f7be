'use strict';
// The worker's own words for a model call that failed while its agent carries on, read from the
// agents' output as the companion reads them on its own computer: a call the agent tries again
// ("retrying: can't reach the model server (3/10)"), a key the model server refused, a server
// out of reach, one limiting requests. Every driver tells these as `error` events the moment
// the agent does, and a failed turn with their reason, so a box's worker reads as a local one.

const REFUSED_REASON = 'the key was refused';
// A key the model server refused, with where to mend it.
const KEY_REFUSED = 'the key was refused: check it in Settings \u25B8 Agent keys';
// A turn the agent could not sign in for (no key, or one refused), with where to set one.
const SIGN_IN_REFUSED = 'the model server refused the sign-in: set the key in Settings \u25B8 Agent keys';

const isErrorStatus = (status) => Number.isInteger(status) && status >= 400 && status <= 599;

// The HTTP status the text names, where it names one as a status and not as any number.
const NAMED_STATUS = /(?:^|API Error: |HTTP[\/ 0-9.]*|status(?:Code)?"?\s*[:=]?\s*|"code"\s*:\s*)([45][0-9]{2})\b/i;

function statusIn(text) {
  const match = NAMED_STATUS.exec(text);
  return match ? Number(match[1]) : null;
}

const containsAny = (text, phrases) => {
  const lowered = text.toLowerCase();
  return phrases.some((phrase) => lowered.includes(phrase.toLowerCase()));
};

const UNREACHABLE = ['fetch failed', 'FETCH_FAILED', 'Connection error', 'ECONNREFUSED', 'ECONNRESET', 'socket hang up',
  'Unable to connect', 'Cannot connect', 'connection refused', 'other side closed', 'EPIPE', 'ETIMEDOUT'];
const AUTHENTICATION = ['authentication_failed', 'UNAUTHENTICATED', 'invalid api key', 'invalid x-api-key', 'API key not valid',
  'Incorrect API key', 'ProviderAuthError'];
const RATE_LIMIT = ['QUOTA_EXCEEDED', 'RESOURCE_EXHAUSTED', 'rate limit', 'rate_limit', 'Too Many Requests'];
const SERVER_ERROR = ['SERVER_ERROR', 'Internal Server Error'];

const saysUnreachable = (text) => containsAny(text, UNREACHABLE);

function failureKindOf(status, kind) {
  if (status === 429 || status === 529 || kind === 'rate_limit') return 'capacity';
  if ((status !== null && status >= 500 && status <= 599) || kind === 'server_error') return 'provider-server-error';
  return undefined;
}

// Why a call failed, from the HTTP status the model server answered (null: no answer at all)
// and the agent's own name for the failure.
function reason(status, kind = '') {
  if (kind === 'authentication_failed' || status === 401 || status === 403) return REFUSED_REASON;
  if (status === null || status === undefined) return "can't reach the model server";
  if (kind === 'rate_limit' || status === 429) return 'the model server is limiting requests';
  if (kind === 'billing_error') return 'the account has no credit left';
  if (status === 529) return 'the model server is overloaded';
  if (status >= 500 && status <= 599) return `the model server failed (HTTP ${status})`;
  return `the model server answered HTTP ${status}`;
}

// "retrying: <reason> (<attempt>/<of>)"; a refused key says where to mend it.
function retrying(why, attempt, of) {
  let line = `retrying: ${why}`;
  if (Number.isInteger(attempt) && Number.isInteger(of)) line += ` (${attempt}/${of})`;
  if (why === REFUSED_REASON) line += KEY_REFUSED.slice(REFUSED_REASON.length);
  return line;
}

// The trouble an agent's error text tells of ({ reason, keyRefused, failureKind }), read from
// the HTTP status it names, `code` when the agent gives the status apart (a JSON-RPC error's
// code in 400…599), its names for a failure or the words of a connection that failed (these
// outweigh `code`); null when the text names none of them.
function read(text, code) {
  const said = typeof text === 'string' ? text : '';
  let status = statusIn(said);
  if (status === null && isErrorStatus(code) && !saysUnreachable(said)) status = code;
  let kind = '';
  if (status === null) {
    if (containsAny(said, AUTHENTICATION)) kind = 'authentication_failed';
    else if (containsAny(said, RATE_LIMIT)) kind = 'rate_limit';
    else if (containsAny(said, SERVER_ERROR)) kind = 'server_error';
    else if (!saysUnreachable(said)) return null;
  }
  let why;
  if (kind === 'rate_limit') why = reason(429);
  else if (kind === 'server_error') why = 'the model server failed';
  else why = reason(status, kind);
  const trouble = { reason: why, keyRefused: why === REFUSED_REASON };
  const failureKind = failureKindOf(status, kind);
  if (failureKind) trouble.failureKind = failureKind;
  return trouble;
}

// A failed turn's reason for the chat and the roster: a refused key with where to mend it.
function failedTurn(trouble) {
  return trouble.keyRefused ? KEY_REFUSED : trouble.reason;
}

// An agent's line announcing a retry of a failed call ("[Retry 2/3] SERVER_ERROR. Retrying in
// 5s..."), as a `retrying` line; null for any other line.
const ANNOUNCED = /^\s*\[Retry (\d+)\/(\d+)\]\s*([\s\S]*?)\.? Retrying in /;

function retryAnnouncement(line) {
  const match = ANNOUNCED.exec(typeof line === 'string' ? line : '');
  if (!match) return null;
  const trouble = read(match[3]);
  return retrying(trouble ? trouble.reason : 'the model call failed', Number(match[1]), Number(match[2]));
}

// A line of the Claude Code CLI's debug log telling of a model call that failed ("… [ERROR] API
// error (attempt 2/11): 429 …"), as a `retrying` line counted as the CLI's own retry notices
// count ("(2/10)"); null for any other line, for the last attempt and for a failure the CLI
// does not try again. Only the status and the failure's words are read.
const CLAUDE_FAILED = /\[ERROR\] API error \(attempt (\d+)\/(\d+)\): (.*)$/;
const CLAUDE_RETRIED = (status) => status === null || [401, 408, 409, 429].includes(status) || status >= 500;

function claudeDebugRetry(line) {
  const match = CLAUDE_FAILED.exec(typeof line === 'string' ? line : '');
  if (!match) return null;
  const [attempt, attempts] = [Number(match[1]), Number(match[2])];
  if (attempt < 1 || attempt >= attempts || !CLAUDE_RETRIED(statusIn(match[3]))) return null;
  const told = read(match[3]);
  return retrying(told ? told.reason : 'the model call failed', attempt, attempts - 1);
}

// A line of OpenCode's own log ("timestamp=… level=ERROR … message=\"stream error\" … small=false
// … error.error=\"AI_APICallError: …\""): { log: true } for every log line, with `failed` (the
// error's words) for a model call of the session's own agent that failed, and `gaveUp` for the
// failure the session ends its turn with ("message=process … error=…"); null for a line that is
// not of its log.
const OPENCODE_LOG = /^timestamp=\S+ level=[A-Z]+ /;
const OPENCODE_FIELD = (name) => new RegExp(`(?:^| )${name.replace(/\./g, '\\.')}=("(?:[^"\\\\]|\\\\.)*"|\\S*)`);

function openCodeField(line, name) {
  const match = OPENCODE_FIELD(name).exec(line);
  if (!match) return null;
  const value = match[1];
  if (!value.startsWith('"')) return value;
  try {
    return JSON.parse(value);
  } catch {
    return value.slice(1, -1);
  }
}

function openCodeLogLine(line) {
  if (typeof line !== 'string' || !OPENCODE_LOG.test(line)) return null;
  const message = openCodeField(line, 'message');
  if (message === 'stream error' && openCodeField(line, 'small') === 'false') {
    return { log: true, failed: String(openCodeField(line, 'error.error') || '') };
  }
  if (message === 'process' && openCodeField(line, 'error') !== null) return { log: true, gaveUp: true };
  return { log: true };
}

// The words of an agent's error and the finished turn they make: the trouble's reason where
// they tell of one, else the agent's own words.
function turnFailure(words, code) {
  const trouble = read(words, code);
  return trouble ? { summary: failedTurn(trouble), failureKind: trouble.failureKind } : { summary: words };
}

// The reason of an agent that ended while it ran: its exit, with its last lines on standard
// error (colour codes dropped) or the trouble they tell of.
const LAST_LINES = 3;
const LAST_CHARACTERS = 300;

function agentEnded(code, signal, errors = '') {
  const ended = `The agent ended (${signal || `exit status ${code}`})`;
  const lines = String(errors).replace(/\x1b\[[0-9;]*[A-Za-z]/g, '').split('\n').map((line) => line.trim()).filter(Boolean);
  if (!lines.length) return `${ended}.`;
  const told = read(lines[lines.length - 1]);
  if (told) return `${ended}: ${failedTurn(told)}`;
  const last = lines.slice(-LAST_LINES).join('\n');
  return `${ended}: ${last.length > LAST_CHARACTERS ? `…${last.slice(1 - LAST_CHARACTERS)}` : last}`;
}

module.exports = {
  KEY_REFUSED, SIGN_IN_REFUSED, reason, retrying, read, failedTurn, retryAnnouncement, turnFailure, agentEnded,
  claudeDebugRetry, openCodeLogLine,
};

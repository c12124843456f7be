'use strict';
// Drives "codex app-server" (JSON-RPC lines) as the companion's Codex adapter does: initialize,
// one thread in the work folder with the approval policy "untrusted" (and the model of
// OPENAI_MODEL when set), one turn at a time (later prompts queued), command and file-change
// approvals answered "accept" or "decline", every other request of the agent's refused.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { LineAgent, inputSummary, riskOf, dropUndefined, cut } = require('./lines');
const trouble = require('./trouble');

// A TOML basic string: backslash, quote and control characters escaped.
function tomlString(value) {
  let quoted = '"';
  for (const character of String(value)) {
    const code = character.codePointAt(0);
    if (character === '\\' || character === '"') quoted += `\\${character}`;
    else if (code < 0x20 || code === 0x7f) quoted += `\\u${code.toString(16).padStart(4, '0')}`;
    else quoted += character;
  }
  return `${quoted}"`;
}

// codex reads no OPENAI_BASE_URL: a base URL the box was given becomes the model provider of a
// configuration home of its own (the key stays in the environment, named by "env_key"), as the
// companion's adapter writes one. Null without an http or https base URL.
function codexProviderConfig(env) {
  const baseURL = String(env.OPENAI_BASE_URL || '').trim();
  let url;
  try {
    url = new URL(baseURL);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return null;
  let config = '';
  const model = String(env.OPENAI_MODEL || '').trim();
  if (model) config += `model = ${tomlString(model)}\n`;
  config += 'model_provider = "quillmar"\n\n[model_providers.quillmar]\nname = "OpenAI-compatible server"\n';
  config += `base_url = ${tomlString(baseURL)}\n`;
  if (String(env.OPENAI_API_KEY || '').trim()) config += 'env_key = "OPENAI_API_KEY"\n';
  config += 'wire_api = "responses"\nrequest_max_retries = 4\nstream_max_retries = 5\nsupports_websockets = false\n';
  return config;
}

// The environment codex starts with: CODEX_HOME a private folder holding that configuration.
function withCodexHome(env) {
  const config = codexProviderConfig(env || {});
  if (!config) return env;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-codex-'));
  fs.writeFileSync(path.join(home, 'config.toml'), config, { mode: 0o600 });
  return { ...env, CODEX_HOME: home };
}

// The open-ended waits on a server it cannot connect to ("Reconnecting... waiting for network",
// no attempt count) a turn is given before the shim ends it failed with the reason, as the
// companion's adapter does; codex itself waits without end.
const RECONNECT_LIMIT = 4;
const INITIALIZE_ID = 1;
const THREAD_ID = 2;
const APPROVALS = ['item/commandExecution/requestApproval', 'item/fileChange/requestApproval'];

// The HTTP status codex gives apart from its words for a failed call.
function statusOf(error) {
  const info = error && error.codexErrorInfo && typeof error.codexErrorInfo === 'object' ? error.codexErrorInfo : {};
  const failed = info.httpConnectionFailed && typeof info.httpConnectionFailed === 'object' ? info.httpConnectionFailed : {};
  return Number.isInteger(failed.httpStatusCode) ? failed.httpStatusCode : undefined;
}

function commandText(command) {
  if (typeof command === 'string') return command;
  if (Array.isArray(command)) return command.filter((part) => typeof part === 'string').join(' ');
  return undefined;
}

class CodexSession extends LineAgent {
  constructor(options) {
    super({ ...options, env: withCodexHome(options.env), args: ['app-server'] });
    this.threadId = null;
    this.turnId = null;
    this.nextID = 10;
    this.queued = [];
    this.waiting = new Set();
    this.reconnectLimit = Number.isInteger(options.reconnectLimit) && options.reconnectLimit > 0 ? options.reconnectLimit : RECONNECT_LIMIT;
    this.waits = 0;
    this.gaveUp = null;
  }

  // Counts an open-ended wait of the current turn; at the limit the turn is interrupted and
  // its end carries `reason`.
  countWait(words, params) {
    if (/\d+\s*\/\s*\d+/.test(words) || this.gaveUp !== null) return;
    this.waits += 1;
    if (this.waits < this.reconnectLimit || !this.threadId || !this.turnId) return;
    const read = trouble.read(words, statusOf(params.error));
    const details = typeof params.error.additionalDetails === 'string' ? params.error.additionalDetails.trim() : '';
    this.gaveUp = (read && read.reason ? read.reason : "can't reach the model server") + (details ? ` (${details})` : '');
    this.write({ id: this.nextID++, method: 'turn/interrupt', params: { threadId: this.threadId, turnId: this.turnId } });
  }

  start() {
    super.start();
    this.write({ id: INITIALIZE_ID, method: 'initialize', params: { clientInfo: { name: 'quillmar-agent-shim', version: '1' } } });
  }

  prompt(text) {
    if (!this.child) return false;
    this.busy = true;
    if (!this.threadId) {
      this.queued.push(text);
      return true;
    }
    return this.sendTurn(text);
  }

  sendTurn(text) {
    return this.write({ id: this.nextID++, method: 'turn/start', params: { threadId: this.threadId, input: [{ type: 'text', text }] } });
  }

  answer(agentRequestID, allow) {
    if (!this.waiting.delete(agentRequestID)) return false;
    return this.write({ id: agentRequestID, result: { decision: allow === true ? 'accept' : 'decline' } });
  }

  interrupt() {
    if (!this.busy) return;
    if (this.paused) this.resume();
    if (!this.threadId || !this.turnId
      || !this.write({ id: this.nextID++, method: 'turn/interrupt', params: { threadId: this.threadId, turnId: this.turnId } })) {
      this.signal('SIGINT');
    }
  }

  receive(message) {
    if (typeof message.method === 'string') {
      if (message.id !== undefined && message.id !== null) this.request(message);
      else this.notification(message.method, message.params || {});
      return;
    }
    if (message.id === INITIALIZE_ID) {
      const params = { cwd: this.cwd, approvalPolicy: 'untrusted' };
      const model = String(this.env.OPENAI_MODEL || '').trim();
      if (model) params.model = model;
      this.write({ method: 'initialized' });
      this.write({ id: THREAD_ID, method: 'thread/start', params });
    } else if (message.id === THREAD_ID) {
      const thread = message.result && message.result.thread;
      if (!thread || typeof thread.id !== 'string') {
        const why = message.error && typeof message.error.message === 'string' ? message.error.message : 'The agent could not start a thread.';
        this.handlers.event({ error: { message: why } });
        return;
      }
      this.threadId = thread.id;
      for (const text of this.queued.splice(0)) this.sendTurn(text);
    } else if (message.error && typeof message.error.message === 'string') {
      this.handlers.event({ error: { message: message.error.message } });
    }
  }

  request(message) {
    if (!APPROVALS.includes(message.method)) {
      this.refuse(message.id, message.method);
      return;
    }
    const params = message.params || {};
    this.waiting.add(message.id);
    if (message.method === APPROVALS[0]) {
      const command = commandText(params.command);
      this.handlers.permission({
        agentRequestID: message.id,
        title: command ? `Run ${cut(command.split(/\s+/)[0], 40)}?` : 'Run a command?',
        detail: command ? cut(command) : (typeof params.reason === 'string' ? cut(params.reason) : 'The agent wants to run a command.'),
        risk: riskOf(undefined, params),
      });
    } else {
      this.handlers.permission({
        agentRequestID: message.id,
        title: 'Apply file changes?',
        detail: typeof params.reason === 'string' && params.reason ? cut(params.reason) : 'The agent wants to change files.',
        risk: 'caution',
      });
    }
  }

  notification(method, params) {
    const item = params.item && typeof params.item === 'object' ? params.item : null;
    switch (method) {
      case 'turn/started':
        if (params.turn && typeof params.turn.id === 'string') this.turnId = params.turn.id;
        this.waits = 0;
        this.gaveUp = null;
        break;
      case 'turn/completed': {
        const turn = params.turn && typeof params.turn === 'object' ? params.turn : {};
        const status = typeof turn.status === 'string' ? turn.status : 'completed';
        // A model call's trouble in the words every worker uses, else codex's own.
        const failure = turn.error && typeof turn.error.message === 'string' ? trouble.turnFailure(turn.error.message, statusOf(turn.error)) : {};
        let { summary } = failure;
        if (!summary && status === 'interrupted') summary = 'Interrupted';
        // The turn the shim interrupted ends with why, not as the user's interrupt.
        const gaveUp = this.gaveUp;
        this.gaveUp = null;
        this.turnId = null;
        this.busy = false;
        if (gaveUp !== null) this.handlers.event({ finishedTask: { success: false, summary: gaveUp } });
        else this.handlers.event({ finishedTask: dropUndefined({ success: status === 'completed', summary, failureKind: failure.failureKind }) });
        this.handlers.event({ idle: {} });
        break;
      }
      case 'item/started':
        if (!item || typeof item.id !== 'string') break;
        if (item.type === 'commandExecution') {
          this.handlers.event({ toolInvoked: dropUndefined({ toolUseID: item.id, tool: item.type, inputSummary: inputSummary({ command: commandText(item.command) }) }) });
        } else if (item.type === 'mcpToolCall' || item.type === 'fileChange') {
          this.handlers.event({ toolInvoked: { toolUseID: item.id, tool: typeof item.tool === 'string' ? item.tool : item.type } });
        }
        break;
      case 'item/completed':
        if (!item || typeof item.id !== 'string') break;
        if (item.type === 'agentMessage' && typeof item.text === 'string' && item.text.trim() !== '') {
          this.handlers.chat(item.text.trim());
        } else if (['commandExecution', 'mcpToolCall', 'fileChange'].includes(item.type)) {
          const output = typeof item.aggregatedOutput === 'string' ? item.aggregatedOutput.trim() : '';
          this.handlers.event({ toolFinished: dropUndefined({
            toolUseID: item.id,
            tool: item.type === 'mcpToolCall' && typeof item.tool === 'string' ? item.tool : item.type,
            success: (typeof item.status === 'string' ? item.status : 'completed') === 'completed',
            outputSummary: output ? cut(output) : undefined,
          }) });
        }
        break;
      case 'error': {
        // A call codex tries again is told at once too, so the worker never reads as working
        // while it cannot reach its model.
        const words = params.error && typeof params.error.message === 'string' ? params.error.message : null;
        if (words === null) break;
        if (params.willRetry === true) {
          const read = trouble.read(words, statusOf(params.error));
          this.handlers.event({ error: { message: trouble.retrying(read ? read.reason : words) } });
          this.countWait(words, params);
        } else {
          this.handlers.event({ error: { message: trouble.turnFailure(words, statusOf(params.error)).summary } });
        }
        break;
      }
      default:
        break;
    }
  }
}

module.exports = { CodexSession, codexProviderConfig };

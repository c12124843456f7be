'use strict';
// Drives an agent that speaks the Agent Client Protocol (JSON-RPC lines on standard input and
// output) as the companion's ACP adapter does: initialize without file system or terminal
// capabilities, one session in the work folder with no MCP servers, one prompt at a time
// (later ones queued), permission requests answered with the agent's own allow or reject
// option, and every request of the agent's for files or terminals refused.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { LineAgent, inputSummary, riskOf, dropUndefined } = require('./lines');
const trouble = require('./trouble');

// How long a failed call OpenCode logs waits for the turn's failure before it is told as tried
// again: OpenCode ends the turn at once on a failure it does not try again.
const OPENCODE_RETRY_HOLD_MS = 300;
const LOG_LINE = 16 * 1024;

// A pipe in a folder of its own that the agent writes its debug log into, read line by line
// as it comes and never stored; null where none can be made.
function openLogPipe(onLine) {
  let folder;
  try {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-log-'));
    const file = path.join(folder, 'debug.log');
    if (spawnSync('mkfifo', ['-m', '600', file], { stdio: 'ignore' }).status !== 0) throw new Error('no pipe');
    // Opened for writing too, so that the pipe stays open between the agent's writes.
    const socket = new net.Socket({ fd: fs.openSync(file, fs.constants.O_RDWR | fs.constants.O_NONBLOCK), readable: true, writable: false });
    socket.setEncoding('utf8');
    let pending = '';
    socket.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        onLine(pending.slice(0, end));
        pending = pending.slice(end + 1);
      }
      if (pending.length > LOG_LINE) pending = '';
    });
    socket.on('error', () => {});
    return {
      file,
      close: () => {
        socket.destroy();
        fs.rmSync(folder, { recursive: true, force: true });
      },
    };
  } catch {
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
    return null;
  }
}

const INITIALIZE_ID = 1;
const SESSION_ID = 2;

// The option of `kinds` (in order of preference) among the agent's options.
function optionOf(options, kinds) {
  for (const kind of kinds) {
    const found = options.find((option) => option && option.kind === kind && typeof option.optionId === 'string');
    if (found) return found.optionId;
  }
  return null;
}

// An error answer's words for a failed model call: its message with its details ("data.details",
// Claude Agent's; "data.errorName", OpenCode's), read with its code (Gemini CLI's HTTP status).
function errorFailure(error) {
  if (!error || typeof error !== 'object') return null;
  let words = typeof error.message === 'string' ? error.message : '';
  const data = error.data && typeof error.data === 'object' ? error.data : {};
  // OpenCode names its failure apart ("ProviderAuthError") and gives no status.
  for (const more of [data.details, data.errorName]) if (typeof more === 'string') words += ` ${more}`;
  const read = trouble.read(words, Number.isInteger(error.code) ? error.code : undefined);
  return read ? { summary: trouble.failedTurn(read), failureKind: read.failureKind } : null;
}

function chunkText(content) {
  if (content && typeof content === 'object' && content.type === 'text' && typeof content.text === 'string') return content.text;
  return '';
}

class AcpSession extends LineAgent {
  // `claudeLog`: the agent runs the Claude Code CLI, whose debug log (errors only) tells of each
  // model call it tries again; `openCodeLog`: the agent is OpenCode printing its log on standard
  // error ("--print-logs"), which tells of each model call of the session that failed.
  constructor(options) {
    super(options);
    this.claudeLog = options.claudeLog === true;
    if (options.openCodeLog === true) this.errorLine = (line) => this.openCodeLine(line);
    this.retryTimer = null;
    this.sessionId = null;
    this.nextID = 10;
    this.prompts = new Set();
    this.queued = [];
    this.text = '';
    this.chatted = false;
    this.tools = new Map();
    this.permissions = new Map();
    this.startFailure = null;
    // Why the agent must not start; it is then never started, and each prompt fails with it.
    this.refusal = typeof options.refusal === 'string' && options.refusal ? options.refusal : null;
  }

  start() {
    if (this.refusal) {
      this.startFailure = this.refusal;
      if (typeof this.handlers.log === 'function') this.handlers.log(this.refusal);
      this.handlers.event({ error: { message: this.refusal } });
      return;
    }
    if (this.claudeLog) {
      this.logPipe = openLogPipe((line) => {
        const retry = trouble.claudeDebugRetry(line);
        if (retry && this.busy) this.handlers.event({ error: { message: retry } });
      });
      if (this.logPipe) {
        this.env = { ...this.env, DEBUG_SDK: '1', CLAUDE_CODE_DEBUG_LOGS_DIR: this.logPipe.file, CLAUDE_CODE_DEBUG_LOG_LEVEL: 'error' };
      }
    }
    super.start();
    if (this.logPipe) {
      const close = () => {
        if (this.logPipe) this.logPipe.close();
        this.logPipe = null;
      };
      this.child.once('exit', close);
      this.child.once('error', close);
    }
    this.write({
      jsonrpc: '2.0',
      id: INITIALIZE_ID,
      method: 'initialize',
      params: {
        protocolVersion: 1,
        clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
        clientInfo: { name: 'quillmar-agent-shim', version: '1' },
      },
    });
  }

  prompt(text) {
    if (!this.child && !this.refusal) return false;
    if (this.startFailure) {
      this.handlers.event({ finishedTask: { success: false, summary: this.startFailure } });
      this.handlers.event({ idle: {} });
      return true;
    }
    this.busy = true;
    if (!this.sessionId) {
      this.queued.push(text);
      return true;
    }
    return this.sendPrompt(text);
  }

  sendPrompt(text) {
    const id = this.nextID++;
    this.prompts.add(id);
    this.chatted = false;
    return this.write({ jsonrpc: '2.0', id, method: 'session/prompt', params: { sessionId: this.sessionId, prompt: [{ type: 'text', text }] } });
  }

  // Allowed only when `allow` is exactly true; without a fitting option the request is cancelled.
  answer(agentRequestID, allow) {
    const options = this.permissions.get(agentRequestID);
    if (!options) return false;
    this.permissions.delete(agentRequestID);
    const optionId = allow === true ? optionOf(options, ['allow_once', 'allow_always']) : optionOf(options, ['reject_once', 'reject_always']);
    const outcome = optionId ? { outcome: 'selected', optionId } : { outcome: 'cancelled' };
    return this.write({ jsonrpc: '2.0', id: agentRequestID, result: { outcome } });
  }

  interrupt() {
    if (!this.busy) return;
    if (this.paused) this.resume();
    if (!this.sessionId || !this.write({ jsonrpc: '2.0', method: 'session/cancel', params: { sessionId: this.sessionId } })) {
      this.signal('SIGINT');
    }
  }

  flushText() {
    const text = this.text.trim();
    this.text = '';
    if (text !== '') {
      this.chatted = true;
      this.handlers.chat(text);
    }
  }

  receive(message) {
    if (typeof message.method === 'string') {
      if (message.id !== undefined && message.id !== null) this.request(message);
      else if (message.method === 'session/update') this.update(message.params || {});
      return;
    }
    if (message.id === INITIALIZE_ID) {
      if (message.error) {
        this.failStart(message.error);
        return;
      }
      this.write({ jsonrpc: '2.0', id: SESSION_ID, method: 'session/new', params: { cwd: this.cwd, mcpServers: [] } });
    } else if (message.id === SESSION_ID) {
      const sessionId = message.result && message.result.sessionId;
      if (typeof sessionId !== 'string') {
        this.failStart(message.error);
        return;
      }
      this.sessionId = sessionId;
      for (const text of this.queued.splice(0)) this.sendPrompt(text);
    } else if (this.prompts.has(message.id)) {
      this.prompts.delete(message.id);
      this.flushText();
      this.finish(message);
    }
  }

  failStart(error) {
    // The session will never be ready: a model call's trouble in the words every worker uses.
    const failure = errorFailure(error);
    const why = failure ? failure.summary
      : error && typeof error.message === 'string' ? error.message : 'The agent could not start a session.';
    this.startFailure = why;
    this.handlers.event({ error: { message: why } });
    if (this.queued.length) {
      this.queued = [];
      this.busy = false;
      this.handlers.event({ finishedTask: { success: false, summary: why } });
      this.handlers.event({ idle: {} });
    }
  }

  // A line of OpenCode's log: a failed call of the session's agent is told as tried again unless
  // the turn fails with it at once. Every log line is read here, none kept or logged.
  openCodeLine(line) {
    const read = trouble.openCodeLogLine(line);
    if (!read) return false;
    if (read.gaveUp) this.holdRetry(null);
    else if (read.failed !== undefined && this.busy) {
      const told = trouble.read(read.failed);
      this.holdRetry(trouble.retrying(told ? told.reason : 'the model call failed'));
    }
    return true;
  }

  holdRetry(line) {
    clearTimeout(this.retryTimer);
    this.retryTimer = null;
    if (!line) return;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (this.busy) this.handlers.event({ error: { message: line } });
    }, OPENCODE_RETRY_HOLD_MS);
  }

  finish(message) {
    this.holdRetry(null);
    if (this.prompts.size === 0) this.busy = false;
    let success = true;
    let summary;
    let failureKind;
    if (message.error) {
      success = false;
      const failure = errorFailure(message.error);
      if (failure) ({ summary, failureKind } = failure);
      else summary = typeof message.error.message === 'string' ? message.error.message : undefined;
    } else {
      const reason = message.result && typeof message.result.stopReason === 'string' ? message.result.stopReason : 'end_turn';
      if (reason === 'cancelled') [success, summary] = [false, 'Cancelled'];
      else if (reason === 'refusal') [success, summary] = [false, 'Refused'];
    }
    this.handlers.event({ finishedTask: dropUndefined({ success, summary, failureKind }) });
    if (!this.busy) this.handlers.event({ idle: {} });
  }

  request(message) {
    if (message.method !== 'session/request_permission') {
      this.refuse(message.id, message.method);
      return;
    }
    const params = message.params || {};
    const call = params.toolCall && typeof params.toolCall === 'object' ? params.toolCall : {};
    const options = Array.isArray(params.options) ? params.options : [];
    this.permissions.set(message.id, options);
    const known = typeof call.toolCallId === 'string' ? this.tools.get(call.toolCallId) : undefined;
    const tool = (typeof call.title === 'string' && call.title) || (known && known.tool) || undefined;
    const input = call.rawInput !== undefined ? call.rawInput : known && known.input;
    this.flushText();
    this.handlers.permission({
      agentRequestID: message.id,
      title: tool ? `Allow ${tool}?` : 'Permission requested',
      detail: inputSummary(input) || (tool ? `The agent wants to use ${tool}.` : 'The agent is requesting permission to continue.'),
      risk: riskOf(call.kind, input),
    });
  }

  update(params) {
    const update = params.update && typeof params.update === 'object' ? params.update : {};
    switch (update.sessionUpdate) {
      case 'agent_message_chunk':
        this.text += chunkText(update.content);
        break;
      case 'agent_thought_chunk': {
        // Gemini CLI tells of a model call it tries again only as a thought: "[Retry 1/3] …".
        const line = trouble.retryAnnouncement(chunkText(update.content));
        if (line) this.handlers.event({ error: { message: line } });
        break;
      }
      case 'tool_call': {
        this.flushText();
        if (typeof update.toolCallId !== 'string') break;
        const tool = (typeof update.title === 'string' && update.title) || (typeof update.kind === 'string' && update.kind) || 'tool';
        this.tools.set(update.toolCallId, { tool, input: update.rawInput });
        this.handlers.event({ toolInvoked: dropUndefined({ toolUseID: update.toolCallId, tool, inputSummary: inputSummary(update.rawInput) }) });
        if (update.status === 'completed' || update.status === 'failed') this.toolEnded(update);
        break;
      }
      case 'tool_call_update':
        if (typeof update.toolCallId === 'string' && (update.status === 'completed' || update.status === 'failed')) this.toolEnded(update);
        break;
      default:
        break;
    }
  }

  toolEnded(update) {
    const known = this.tools.get(update.toolCallId);
    if (!known) return;
    this.tools.delete(update.toolCallId);
    const parts = Array.isArray(update.content) ? update.content : [];
    const output = parts.map((part) => (part && part.type === 'content' ? chunkText(part.content) : '')).join('\n').trim();
    this.handlers.event({ toolFinished: dropUndefined({
      toolUseID: update.toolCallId,
      tool: known.tool,
      success: update.status === 'completed',
      outputSummary: output ? output.slice(0, 160) : undefined,
    }) });
  }
}

module.exports = { AcpSession, optionOf };

'use strict';
// An agent program that speaks JSON lines on its standard input and output, started in a
// process group of its own: the common part of the drivers of the agents that speak JSON-RPC
// (the Agent Client Protocol and Codex's app-server).

const { spawn } = require('node:child_process');

const { ProcessGroup } = require('./group');

const SUMMARY_KEYS = ['command', 'query', 'pattern', 'file_path', 'path', 'absolute_path', 'url', 'prompt', 'description',
  'old_string', 'content'];
const DESTRUCTIVE = ['rm -rf', 'rm -fr', 'sudo', 'mkfs', 'dd if=', 'push --force', 'force-push', 'drop table', 'drop database',
  'deploy', 'kubectl delete', 'terraform apply', ':(){'];
const ERROR_TAIL = 4096;
const READ_ONLY_TOOLS = ['Read', 'Grep', 'Glob', 'WebSearch', 'WebFetch', 'NotebookRead', 'read', 'search', 'fetch'];

function cut(text, limit = 160) {
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text;
}

function inputSummary(input) {
  if (typeof input === 'string' && input !== '') return cut(input);
  if (!input || typeof input !== 'object') return undefined;
  for (const key of SUMMARY_KEYS) {
    const value = input[key];
    if (typeof value === 'string' && value !== '') return cut(value);
    if (Array.isArray(value) && value.length && value.every((part) => typeof part === 'string')) return cut(value.join(' '));
  }
  return undefined;
}

// Judged on the tool's whole input, not on its cut summary.
function riskOf(tool, input) {
  const whole = input ? JSON.stringify(input).toLowerCase() : '';
  if (DESTRUCTIVE.some((marker) => whole.includes(marker))) return 'critical';
  if (tool && READ_ONLY_TOOLS.includes(tool)) return 'safe';
  return 'caution';
}

function dropUndefined(object) {
  for (const key of Object.keys(object)) if (object[key] === undefined) delete object[key];
  return object;
}

class LineAgent extends ProcessGroup {
  // handlers: event(kind), chat(text), permission({ agentRequestID, title, detail, risk }),
  // exited(code, signal, errors: the tail of its standard error), log(line).
  constructor({ program, args = [], cwd, env, handlers, label }) {
    super();
    this.program = program;
    this.args = args;
    this.cwd = cwd;
    this.env = env;
    this.handlers = handlers;
    this.label = label || program;
    this.busy = false;
  }

  start() {
    const child = spawn(this.program, this.args, { cwd: this.cwd, env: this.env, detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child = child;
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        let object;
        try {
          object = JSON.parse(line);
        } catch {
          continue;
        }
        if (object && typeof object === 'object' && !Array.isArray(object)) this.receive(object);
      }
    });
    child.stderr.setEncoding('utf8');
    // The tail of its errors: the reason it ended where it ends on its own.
    this.errors = '';
    const told = (text) => {
      this.errors = (this.errors + text).slice(-ERROR_TAIL);
      if (text.trim()) this.handlers.log(`${this.label}: ${cut(text.trim(), 300)}`);
    };
    // A driver that reads the agent's own log lines there (`errorLine` true: read) keeps them
    // out of the tail and of the shim's log.
    let errorPending = '';
    child.stderr.on('data', (chunk) => {
      if (typeof this.errorLine !== 'function') {
        told(chunk);
        return;
      }
      errorPending += chunk;
      let end;
      let kept = '';
      while ((end = errorPending.indexOf('\n')) >= 0) {
        const line = errorPending.slice(0, end);
        errorPending = errorPending.slice(end + 1);
        if (!this.errorLine(line)) kept += `${line}\n`;
      }
      if (errorPending.length > ERROR_TAIL) {
        kept += errorPending;
        errorPending = '';
      }
      if (kept) told(kept);
    });
    child.stdin.on('error', () => {});
    child.on('error', (error) => {
      this.child = null;
      this.busy = false;
      this.handlers.exited(null, error.code === 'ENOENT' ? `${this.program} is not installed` : error.message);
    });
    child.on('exit', (code, signal) => {
      this.child = null;
      this.busy = false;
      // Its last errors may follow its exit; a child of its that keeps the pipe open holds
      // the report back a second at most.
      let timer = null;
      let reported = false;
      const report = () => {
        if (reported) return;
        reported = true;
        clearTimeout(timer);
        this.handlers.exited(code, signal, this.errors);
      };
      if (child.stderr.readableEnded) {
        report();
      } else {
        child.stderr.once('end', report);
        timer = setTimeout(report, 1000);
      }
    });
  }

  write(object) {
    if (!this.child || !this.child.stdin.writable) return false;
    this.child.stdin.write(`${JSON.stringify(object)}\n`);
    return true;
  }

  // A request of the agent's that this side does not serve.
  refuse(id, method) {
    this.write({ jsonrpc: '2.0', id, error: { code: -32601, message: `Method not found: ${method}` } });
  }

  stop() {
    if (this.paused) this.resume();
    if (this.child) this.child.stdin.end();
    this.signal('SIGTERM');
  }
}

module.exports = { LineAgent, inputSummary, riskOf, dropUndefined, cut };

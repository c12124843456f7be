'use strict';
// Drives pi as the companion's pi adapter does: one "pi -p --no-extensions --offline --mode json"
// run per prompt in a process group of its own, the prompt on its standard input (never on the
// command line); of its events, each retry it schedules is told at once ("retrying: …"), and
// the last message it ends is the answer (one chat message) or, when that call failed, the
// failed run's summary, else the tail of its errors. pi runs its tools unasked in this mode:
// there are no approvals.

const { spawn } = require('node:child_process');

const { ProcessGroup } = require('./group');
const trouble = require('./trouble');

const MAX_ANSWER = 16 * 1024 * 1024;
// The events read; every other line (the streamed deltas, each holding the whole message so
// far, and the turn ends holding the whole run) is skipped as it comes, never kept.
const READ_EVENTS = ['{"type":"message_end"', '{"type":"auto_retry_start"'];
const MAX_EVENT = 3 * MAX_ANSWER;

const textOf = (message) => (Array.isArray(message.content) ? message.content : [])
  .filter((part) => part && part.type === 'text' && typeof part.text === 'string').map((part) => part.text).join('\n');
const ERROR_TAIL = 16 * 1024;
const SUMMARY_CHARACTERS = 200;

class PiSession extends ProcessGroup {
  constructor({ program = 'pi', cwd, env, handlers }) {
    super();
    this.program = program;
    this.cwd = cwd;
    this.env = env;
    this.handlers = handlers;
    this.busy = false;
    this.alive = true;
  }

  // Nothing runs between prompts.
  start() {}

  prompt(text) {
    if (this.busy) return false;
    this.busy = true;
    const child = spawn(this.program, ['-p', '--no-extensions', '--offline', '--mode', 'json'], {
      cwd: this.cwd, env: this.env, detached: true, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child = child;
    let line = '';
    let skipping = false;
    let last = null;
    let errors = '';
    const readEvent = (text) => {
      let event;
      try {
        event = JSON.parse(text);
      } catch {
        return;
      }
      if (!event || typeof event !== 'object') return;
      if (event.type === 'auto_retry_start') {
        const told = trouble.read(typeof event.errorMessage === 'string' ? event.errorMessage : '');
        this.handlers.event({ error: { message: trouble.retrying(told ? told.reason : 'the model call failed',
          event.attempt, event.maxAttempts) } });
      } else if (event.type === 'message_end' && event.message && typeof event.message === 'object') {
        last = event.message;
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      let rest = chunk;
      while (rest.length) {
        const end = rest.indexOf('\n');
        const piece = end < 0 ? rest : rest.slice(0, end);
        if (!skipping) {
          line += piece;
          const read = READ_EVENTS.some((prefix) => (line.length < prefix.length ? prefix.startsWith(line) : line.startsWith(prefix)));
          if (!read || line.length > MAX_EVENT) [skipping, line] = [true, ''];
        }
        if (end < 0) break;
        if (!skipping && READ_EVENTS.some((prefix) => line.startsWith(prefix))) readEvent(line);
        [skipping, line] = [false, ''];
        rest = rest.slice(end + 1);
      }
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      errors = (errors + chunk).slice(-ERROR_TAIL);
    });
    child.stdin.on('error', () => {});
    let ended = false;
    const end = (code, signal, why) => {
      if (ended) return;
      ended = true;
      this.child = null;
      this.busy = false;
      this.paused = false;
      // As pi's text mode: the last message's text when it is the assistant's and did not fail.
      let answer = '';
      let failure = '';
      if (last && last.role === 'assistant') {
        if (last.stopReason === 'error' || last.stopReason === 'aborted') {
          failure = (typeof last.errorMessage === 'string' && last.errorMessage) || `Request ${last.stopReason}`;
        } else {
          answer = textOf(last);
          if (answer.length > MAX_ANSWER) answer = `${answer.slice(0, MAX_ANSWER)}\n…`;
          answer = answer.trim();
        }
      }
      const errorText = (why || failure || errors).trim();
      if (answer) this.handlers.chat(answer);
      const finished = { success: code === 0 && !failure };
      // A model call that failed is told in the failed message's words ("401 …", "Connection
      // error."), or in the last line pi wrote on standard error.
      const read = answer || !errorText || finished.success || why ? null : trouble.read(errorText.split('\n').pop());
      if (read) {
        finished.summary = trouble.failedTurn(read);
        if (read.failureKind) finished.failureKind = read.failureKind;
      } else if (!answer && errorText) finished.summary = errorText.slice(-SUMMARY_CHARACTERS);
      else if (!finished.success && !errorText) finished.summary = signal ? `pi ended by ${signal}` : `pi ended with exit status ${code}`;
      this.handlers.event({ finishedTask: finished });
      this.handlers.event({ idle: {} });
    };
    child.on('error', (error) => end(null, null, error.code === 'ENOENT' ? `${this.program} is not installed` : error.message));
    child.on('close', (code, signal) => end(code, signal));
    child.stdin.end(text);
    return true;
  }

  answer() {
    return false;
  }

  interrupt() {
    if (this.paused) this.resume();
    this.signal('SIGTERM');
  }

  stop() {
    this.interrupt();
  }
}

module.exports = { PiSession };

'use strict';
// Drives pi as the companion's pi adapter does: one "pi -p --no-extensions --offline" run per
// prompt in a process group of its own, the prompt on its standard input (never on the command
// line), the answer as one chat message, the tail of its errors as a failed run's summary. pi
// runs its tools unasked in this mode: there are no approvals.

const { spawn } = require('node:child_process');

const { ProcessGroup } = require('./group');
const trouble = require('./trouble');

const MAX_ANSWER = 16 * 1024 * 1024;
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
    const child = spawn(this.program, ['-p', '--no-extensions', '--offline'], {
      cwd: this.cwd, env: this.env, detached: true, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child = child;
    const output = [];
    let size = 0;
    let errors = '';
    child.stdout.on('data', (chunk) => {
      if (size < MAX_ANSWER) output.push(chunk.subarray(0, MAX_ANSWER - size));
      size += chunk.length;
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
      const answer = Buffer.concat(output).toString('utf8').trim();
      const errorText = (why || errors).trim();
      if (answer) this.handlers.chat(answer);
      const finished = { success: code === 0 };
      // pi tells of a model call that failed only in its last line on standard error ("401 …",
      // "Connection error.").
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

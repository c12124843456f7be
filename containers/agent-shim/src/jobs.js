'use strict';
// Commands run in place of an agent (QUILLMAR_RUNTIME_CMD) or before it
// (QUILLMAR_PREBUILD_CMD): the program with its JSON argument array, never through a
// shell, in its own process group so that pause, resume and stop reach its children.

const { spawn } = require('node:child_process');

const { ProcessGroup } = require('./group');

// How much of a command's output its end carries.
const OUTPUT_TAIL_BYTES = 16 * 1024;

// The argument list of the variable's JSON text: { args } or { error }.
function parseArguments(text, variable) {
  if (text === undefined || text === null || text === '') return { args: [] };
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: `${variable} is not JSON` };
  }
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'string')) {
    return { error: `${variable} is not a JSON array of texts` };
  }
  return { args: value };
}

// The "tool-progress" reading of one output line: { percent, label } or null. A line is
// progress when it is a JSON object with a numeric "progress" or "percent" (a fraction of
// 1, or a percentage above 1) and an optional "label", "stage" or "message"; or when it
// starts with a percentage such as "40% reading the files".
function toolProgress(line) {
  const trimmed = line.trim();
  if (trimmed.startsWith('{')) {
    let value = null;
    try {
      value = JSON.parse(trimmed);
    } catch {
      value = null;
    }
    if (value && typeof value === 'object') {
      const raw = typeof value.progress === 'number' ? value.progress : value.percent;
      if (typeof raw === 'number' && Number.isFinite(raw) && raw >= 0) {
        const label = [value.label, value.stage, value.message].find((item) => typeof item === 'string');
        return { percent: Math.min(1, raw > 1 ? raw / 100 : raw), label };
      }
    }
    return null;
  }
  const match = /^(\d{1,3}(?:\.\d+)?)%\s*(.*)$/.exec(trimmed);
  if (!match) return null;
  const percent = Math.min(100, Number(match[1])) / 100;
  return { percent, label: match[2] || undefined };
}

class Job extends ProcessGroup {
  // onProgress({percent,label}); resolves `done` with { ok, code, signal, tail, stopped, error }.
  constructor({ program, args, cwd, env, onProgress = () => {}, onLine = () => {} }) {
    super();
    this.stopped = false;
    let tail = '';
    let pending = '';
    this.done = new Promise((resolve) => {
      let child;
      try {
        child = spawn(program, args, { cwd, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
      } catch (error) {
        resolve({ ok: false, code: null, signal: null, tail: '', stopped: false, error: error.message });
        return;
      }
      this.child = child;
      const take = (chunk) => {
        const text = chunk.toString('utf8');
        tail = (tail + text).slice(-OUTPUT_TAIL_BYTES);
        pending += text;
        let end;
        while ((end = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, end);
          pending = pending.slice(end + 1);
          onLine(line);
          const progress = toolProgress(line);
          if (progress) onProgress(progress);
        }
      };
      child.stdout.on('data', take);
      child.stderr.on('data', (chunk) => {
        tail = (tail + chunk.toString('utf8')).slice(-OUTPUT_TAIL_BYTES);
      });
      child.on('error', (error) =>
        resolve({
          ok: false,
          code: null,
          signal: null,
          tail,
          stopped: this.stopped,
          error: error.code === 'ENOENT' ? `${program} is not installed` : error.message,
        }));
      child.on('close', (code, signal) => {
        if (pending) {
          const progress = toolProgress(pending);
          if (progress) onProgress(progress);
        }
        resolve({ ok: code === 0 && !this.stopped, code, signal, tail, stopped: this.stopped });
      });
    });
  }

  // SIGTERM to the group (woken first when paused), SIGKILL after `graceMs`.
  stop(graceMs = 3000) {
    this.stopped = true;
    if (this.paused) this.resume();
    if (!this.signal('SIGTERM')) return;
    const timer = setTimeout(() => this.signal('SIGKILL'), graceMs);
    this.done.then(() => clearTimeout(timer));
  }
}

// The summary of a command's end.
function summaryOf(label, result) {
  if (result.error) return `${label} did not run: ${result.error}`;
  if (result.stopped) return `${label} was stopped`;
  if (result.ok) return `${label} finished`;
  return result.signal ? `${label} ended by ${result.signal}` : `${label} failed with exit status ${result.code}`;
}

module.exports = { parseArguments, toolProgress, Job, summaryOf, OUTPUT_TAIL_BYTES };

'use strict';
// A child started in a process group of its own (spawned `detached`), so that pause, resume
// and stop reach every process it started: what agent sessions and commands share.

class ProcessGroup {
  constructor() {
    this.child = null;
    this.paused = false;
  }

  // Sends `name` to the child's whole group; false when it has ended or cannot be signalled.
  signal(name) {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return false;
    try {
      process.kill(-this.child.pid, name);
      return true;
    } catch {
      return false;
    }
  }

  pause() {
    if (this.paused || !this.signal('SIGSTOP')) return false;
    this.paused = true;
    return true;
  }

  resume() {
    if (!this.paused) return false;
    this.paused = false;
    return this.signal('SIGCONT');
  }
}

module.exports = { ProcessGroup };

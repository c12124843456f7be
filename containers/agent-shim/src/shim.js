#!/usr/bin/env node
'use strict';
// The agent shim: the program a worker box runs. It installs what the setup variables name,
// writes the workspace files, registers the worker with the companion's ingest gateway (or over
// its relay worker channel when the box was given a relay identity) and then runs the agent (or the box's fixed command) for the companion's frames.
//
//   node shim.js                 boot: install, register, work; a failed install is reported
//                                and ends the box with status 1
//   node shim.js --install-only  install only; no gateway; exit status 1 when a step failed
//
// The ingest token and the relay identity are passed on to no child and never printed; neither
// is the environment.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { planInstall, runInstall, hasSetup } = require('./install');
const { parseFileMap, splitInboxFiles, writeFileMap } = require('./workspace');
const { parseArguments, Job, summaryOf } = require('./jobs');
const { runtimeFor } = require('./runtimes');
const { Publisher } = require('./publish');
const { judgeGrantFrame } = require('./authority');
const { agentEnded } = require('./trouble');

// The worker SDK: beside the shim in the image (/app/sdk/typescript), or in the source tree.
function loadSdk() {
  const candidates = [path.join(__dirname, '..', 'sdk', 'typescript'), path.join(__dirname, '..', '..', '..', 'sdk', 'typescript')];
  for (const candidate of candidates) {
    if (fs.existsSync(path.join(candidate, 'index.js'))) return require(candidate);
  }
  throw new Error('the worker SDK is missing');
}

const { IngestClient, RelayWorkerClient, readRelayIdentity, kinds, frames, manifest } = loadSdk();

// How long the companion is given to decide a permission request; the tool is denied after.
const APPROVAL_SECONDS = 300;
const CLAUDE_RUNTIME = 'claude-code';
// How long a box whose setup failed tries to tell the companion before it ends.
const SETUP_REPORT_MS = 60 * 1000;

function log(line) {
  process.stderr.write(`agent-shim: ${line}\n`);
}

function cut(text, limit) {
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text;
}

// The environment of every child: this one without the ingest credentials or the relay identity.
function childEnvironment(base, overlay = {}) {
  const env = { ...base, ...overlay };
  delete env.QUILLMAR_INGEST_TOKEN;
  delete env.QUILLMAR_RELAY_IDENTITY;
  return env;
}

function folders(env) {
  const root = env.QUILLMAR_APP_ROOT || '/app';
  return {
    root,
    work: path.join(root, 'work'),
    inbox: path.join(root, 'inbox'),
    outbox: path.join(root, 'outbox'),
    knowledge: path.join(root, 'outbox', 'knowledge'),
    memory: path.join(root, 'memory'),
    brief: path.join(root, 'brief'),
  };
}

class Worker {
  constructor({ client, env, places, runtime, registerAgainMs = REGISTER_AGAIN_MS }) {
    this.client = client;
    this.registerAgainMs = registerAgainMs;
    this.env = env;
    this.places = places;
    this.runtime = runtime;
    this.extraEnv = {};
    this.agent = null;
    this.job = null;
    this.deterministic = false;
    this.lastPrompt = null;
    this.pending = new Map();
    this.chain = Promise.resolve();
    this.ending = false;
    this.publisher = new Publisher();
  }

  send(frame) {
    this.chain = this.chain
      .then(() => (this.client.ended ? 0 : this.client.send(frame)))
      .catch((error) => log(`a ${frame.type} frame was not delivered: ${error.message}`));
    return this.chain;
  }

  event(kind, options) {
    return this.send(frames.event(this.client.workerID, kind, options));
  }

  error(message) {
    return this.event(kinds.error(message));
  }

  onFrame(frame) {
    switch (frame.type) {
      case 'prompt':
        if (typeof frame.text === 'string') this.prompt(frame.text);
        break;
      case 'command':
        this.command(frame.command);
        break;
      case 'decision':
        this.decide(frame.requestID, frame.verdict);
        break;
      case 'swapRuntime':
        this.swap(frame);
        break;
      case 'publishWorkspace':
        this.publish(frame);
        break;
      case 'error':
        log(`the gateway reported ${frame.code}${frame.message ? `: ${frame.message}` : ''}`);
        break;
      case 'authorityGrant':
        this.authorityGrant(frame);
        break;
      case 'registered':
      case 'pong':
      case 'ack':
        break;
      default:
        log(`skipped a server frame of type ${JSON.stringify(cut(String(frame.type), 40))}`);
    }
  }

  // A grant moves the worker to another holder: only over the relay, and only when endorsed by
  // the holder pinned now or by the account root. The answer goes out under the old keys, for
  // the holder that granted; every frame after it is sealed for the new one, starting with a
  // registration there. A refused grant pins nothing.
  authorityGrant(frame) {
    const client = this.client;
    const workerID = client.workerID;
    if (client.transport !== 'relay') {
      log(`refused an authority grant for worker ${workerID}: not on a relay channel`);
      this.error('The authority grant was refused: this worker is not on a relay channel.');
      return;
    }
    const judged = judgeGrantFrame(frame, { channel: client.sealer.channel, workerID, pins: client.authorityPins() });
    if (judged.refused) {
      log(`refused an authority grant for worker ${workerID}: ${judged.refused}`);
      this.error(`The authority grant was refused: ${judged.sentence}.`);
      return;
    }
    let repin;
    try {
      repin = client.prepareRepin(judged.agreementKey, judged.signingKey);
    } catch {
      log(`refused an authority grant for worker ${workerID}: the new holder's keys form no keys`);
      this.error("The authority grant was refused: the new holder's keys are not usable.");
      return;
    }
    this.chain = this.chain
      .then(() => client.send(frames.authorityPinned(workerID, judged.tenure)))
      .then(() => {
        repin();
        log(`worker ${workerID} pinned the holder of tenure ${judged.tenure}`);
        // Not awaited: the new holder may come to the channel later; the relay keeps the frame.
        registerWithNewHolder(client, this.registerAgainMs).then(
          (answer) => log(`worker ${answer.workerID} registered with its new holder`),
          (error) => log(`the new holder did not take the registration of worker ${workerID}: ${error.message}`));
      })
      .catch((error) => log(`the authority grant for worker ${workerID} was not pinned: ${error.message}`));
  }

  // The reply is one line of the worker's output, as the companion waits for it.
  async publish(frame) {
    const line = await this.publisher.request({
      cwd: this.places.work,
      env: childEnvironment(this.env, this.extraEnv),
      remoteURL: frame.remoteURL,
      branch: frame.branch,
      message: frame.message,
    });
    log(line);
    this.event(kinds.unknown(line));
  }

  prompt(text) {
    this.lastPrompt = text;
    if (this.deterministic) {
      this.error('This worker runs a fixed command and takes no prompts.');
      this.event(kinds.idle());
      return;
    }
    const driver = runtimeFor(this.runtime);
    if (!driver) {
      this.error(`The runtime "${this.runtime}" is not available in this worker image.`);
      this.event(kinds.idle());
      return;
    }
    if (!this.agent) this.agent = this.startAgent(driver);
    this.event(kinds.startedTask(cut(text.trim() || 'Prompt', 80)));
    if (!this.agent.prompt(text)) this.error('The agent could not take the prompt.');
  }

  startAgent(driver) {
    const agent = driver.create({
      cwd: this.places.work,
      env: childEnvironment(this.env, this.extraEnv),
      extraFolders: [this.places.inbox, this.places.outbox, this.places.memory, this.places.brief],
      handlers: {
        event: (kind) => this.event(kind),
        chat: (text) => this.send(frames.chat(this.client.workerID, text)),
        permission: (request) => this.askPermission(agent, request),
        exited: (code, signal, errors) => {
          if (this.agent === agent) this.agent = null;
          this.denyAll(agent);
          if (!this.ending && !agent.replaced) {
            this.error(agentEnded(code, signal, errors));
            this.event(kinds.idle());
          }
        },
        log,
      },
    });
    agent.start();
    return agent;
  }

  askPermission(agent, request) {
    // The companion writes identifiers in capitals; they are compared without case.
    const requestID = crypto.randomUUID().toUpperCase();
    // No decision in time denies the tool.
    const timer = setTimeout(() => this.decide(requestID, 'expired'), (APPROVAL_SECONDS + 10) * 1000);
    this.pending.set(requestID, { agent, agentRequestID: request.agentRequestID, timer });
    this.send(frames.requestApproval(this.client.workerID, {
      requestID,
      title: request.title,
      detail: request.detail,
      risk: request.risk,
      expiresInSeconds: APPROVAL_SECONDS,
    }));
  }

  // Only the verdict "approve" allows the tool; every other answer denies it.
  decide(requestID, verdict) {
    const key = String(requestID).toUpperCase();
    const entry = this.pending.get(key);
    if (!entry) return;
    this.pending.delete(key);
    clearTimeout(entry.timer);
    entry.agent.answer(entry.agentRequestID, verdict === 'approve');
  }

  // Denies every pending permission request (of one agent, or all).
  denyAll(agent) {
    for (const [requestID, entry] of [...this.pending]) {
      if (!agent || entry.agent === agent) this.decide(requestID, 'reject');
    }
  }

  command(verb) {
    const target = this.job || (this.agent && this.agent.busy ? this.agent : null);
    switch (verb) {
      case 'pause':
        if (target && target.pause()) this.event(kinds.paused());
        break;
      case 'resume':
        if (target && target.resume()) this.event(kinds.resumed());
        break;
      case 'stop':
        if (this.job) {
          this.job.stop();
        } else if (target) {
          this.denyAll(this.agent);
          this.agent.interrupt();
        } else {
          this.event(kinds.idle());
        }
        break;
      case 'status':
        if (!target) this.event(kinds.idle());
        else if (target.paused) this.event(kinds.paused());
        else this.event(kinds.progress(0.5, this.job ? 'running' : 'working'));
        break;
      case 'retry':
        if (!target && this.lastPrompt !== null) this.prompt(this.lastPrompt);
        break;
      case 'summarize':
        if (!target && !this.deterministic) this.prompt('Summarize what you have done so far and what is left.');
        break;
      case 'why':
        if (!target && !this.deterministic) this.prompt('Explain why you chose your current approach.');
        break;
      default:
        log(`skipped the unknown command ${JSON.stringify(cut(String(verb), 40))}`);
    }
  }

  swap(frame) {
    if (frame.workspaceFiles && typeof frame.workspaceFiles === 'object' && !Array.isArray(frame.workspaceFiles)) {
      const { refused } = writeFileMap(this.places.work, frame.workspaceFiles);
      for (const reason of refused) this.error(`A workspace file was not written: ${reason}.`);
    }
    if (frame.env && typeof frame.env === 'object') {
      for (const [name, value] of Object.entries(frame.env)) {
        if (typeof value === 'string' && !name.startsWith('QUILLMAR_INGEST_')) this.extraEnv[name] = value;
      }
    }
    if (this.agent) {
      this.agent.replaced = true;
      this.denyAll(this.agent);
      this.agent.stop();
      this.agent = null;
    }
    this.runtime = String(frame.runtime || '').toLowerCase();
    if (typeof frame.brief === 'string' && frame.brief.trim() !== '') this.prompt(frame.brief);
    else this.event(kinds.idle());
  }

  // Runs a command with the tool-progress reading of its output; resolves its result.
  async runCommand(label, program, args) {
    const job = new Job({
      program,
      args,
      cwd: this.places.work,
      env: childEnvironment(this.env, this.extraEnv),
      onProgress: ({ percent, label: stage }) => this.event(kinds.progress(percent, stage)),
    });
    this.job = job;
    const result = await job.done;
    if (this.job === job) this.job = null;
    return { ...result, summary: summaryOf(label, result) };
  }

  async shutdown(why) {
    if (this.ending) return;
    this.ending = true;
    log(`ending: ${why}`);
    this.denyAll();
    if (this.job) this.job.stop(1000);
    if (this.agent) this.agent.stop();
    await this.chain;
    await this.client.detach();
  }
}

// How long each registration with a new holder waits for an answer before one more is sent;
// the one sent after the last wait waits as long as it takes.
const REGISTER_AGAIN_MS = [5000, 15000, 45000];

// The registration with a new holder, sent again a few times while none answers: the holder
// that granted may still be on the channel when the first one goes out, and it reads no frame
// sealed for another, so only one sent after it has left waits at the relay for the new
// holder. The few sent again keep what the new holder finds on its arrival small. A refusal
// ends it; a closed channel does not.
async function registerWithNewHolder(client, waits) {
  for (const wait of waits) {
    let timer;
    const unanswered = new Promise((resolve) => { timer = setTimeout(() => resolve(null), wait); });
    try {
      const answer = await Promise.race([client.register(), unanswered]);
      if (answer) return answer;
    } catch (error) {
      if (!error.retryable) throw error;
      await unanswered;
    } finally {
      clearTimeout(timer);
    }
  }
  return client.register();
}

// Registers, trying again while the gateway does not answer; null once `deadline` (a time in
// milliseconds) has passed without an answer.
async function registerWithRetries(client, deadline = Infinity) {
  let delay = 500;
  let failures = 0;
  for (;;) {
    try {
      return await client.register();
    } catch (error) {
      if (error.retryable && Date.now() + delay > deadline) return null;
      if (!error.retryable) {
        // One line; the boot watchdog of the companion gives the box up.
        log(error.message);
        process.exit(1);
      }
      failures += 1;
      if (failures === 1 || failures % 10 === 0) log(`the ingest gateway is not answering (${error.message}); trying again`);
      await new Promise((resolve) => setTimeout(resolve, delay));
      delay = Math.min(delay * 2, 5000);
    }
  }
}

async function installOnly(env) {
  const plan = planInstall(env);
  if (!plan.steps.length && !plan.refused.length) log('install: nothing to install');
  const result = await runInstall(plan, { env: childEnvironment(env), log });
  return result.ok ? 0 : 1;
}

// The link to the companion: the worker's relay channel when the box was given a relay
// identity, the ingest gateway otherwise; null (after one line) when the variables do not do.
function makeClient(env, workerManifest) {
  const name = env.QUILLMAR_WORKER_NAME;
  if (env.QUILLMAR_RELAY_IDENTITY !== undefined) {
    let identity;
    try {
      identity = readRelayIdentity(env.QUILLMAR_RELAY_IDENTITY);
    } catch (error) {
      log(error.message);
      return null;
    }
    if (!env.QUILLMAR_RELAY_URL || !name) {
      log('QUILLMAR_RELAY_URL and QUILLMAR_WORKER_NAME must be set with QUILLMAR_RELAY_IDENTITY');
      return null;
    }
    const client = new RelayWorkerClient({ relayURL: env.QUILLMAR_RELAY_URL, identity, workerName: name, manifest: workerManifest, log });
    if (!client.url) {
      log('QUILLMAR_RELAY_URL is not a wss address (plain ws only to a loopback address)');
      return null;
    }
    return client;
  }
  const url = env.QUILLMAR_INGEST_URL;
  const token = env.QUILLMAR_INGEST_TOKEN;
  if (!url || !token || !name) {
    log('QUILLMAR_INGEST_URL, QUILLMAR_INGEST_TOKEN and QUILLMAR_WORKER_NAME must be set');
    return null;
  }
  return new IngestClient({
    url,
    token,
    workerName: name,
    transport: env.QUILLMAR_INGEST_TRANSPORT === 'ws' ? 'ws' : 'stream',
    manifest: workerManifest,
    log,
  });
}

async function boot(env) {
  const places = folders(env);
  const problems = [];
  let setupFailure = null;
  if (hasSetup(env)) {
    const result = await runInstall(planInstall(env), { env: childEnvironment(env), log });
    if (!result.ok) {
      setupFailure = `The setup did not complete: ${result.failures.join('; ')}.`;
      log(setupFailure);
    }
  }
  for (const folder of [places.work, places.knowledge]) {
    try {
      fs.mkdirSync(folder, { recursive: true });
    } catch (error) {
      problems.push(`The folder ${folder} could not be made: ${error.code || error.message}.`);
    }
  }
  if (env.QUILLMAR_WORKSPACE_FILES) {
    const parsed = parseFileMap(env.QUILLMAR_WORKSPACE_FILES);
    if (parsed.error) {
      problems.push(`${parsed.error}; no workspace files were written.`);
    } else {
      const { work, inbox } = splitInboxFiles(parsed.map);
      for (const reason of writeFileMap(places.work, work).refused) problems.push(`A workspace file was not written: ${reason}.`);
      if (Object.keys(inbox).length > 0) {
        try {
          fs.mkdirSync(places.inbox, { recursive: true });
        } catch (error) {
          problems.push(`The folder ${places.inbox} could not be made: ${error.code || error.message}.`);
        }
        for (const reason of writeFileMap(places.inbox, inbox, false).refused) problems.push(`An inbox file was not written: ${reason}.`);
      }
    }
  }
  let runtimeCommand = null;
  if (env.QUILLMAR_RUNTIME_CMD) {
    const parsed = parseArguments(env.QUILLMAR_RUNTIME_ARGS, 'QUILLMAR_RUNTIME_ARGS');
    if (parsed.error) problems.push(`${parsed.error}; the command did not run.`);
    runtimeCommand = { program: env.QUILLMAR_RUNTIME_CMD, args: parsed.args, refused: Boolean(parsed.error) };
  }
  let prebuild = null;
  if (env.QUILLMAR_PREBUILD_CMD) {
    const parsed = parseArguments(env.QUILLMAR_PREBUILD_ARGS, 'QUILLMAR_PREBUILD_ARGS');
    if (parsed.error) problems.push(`${parsed.error}; the prebuild did not run.`);
    else prebuild = { program: env.QUILLMAR_PREBUILD_CMD, args: parsed.args };
  }

  const runtime = String(env.QUILLMAR_RUNTIME || CLAUDE_RUNTIME).toLowerCase();
  const client = makeClient(env, manifest({
    id: 'io.quillmar.agent-shim',
    name: 'Quillmar agent shim',
    provider: runtimeCommand ? 'deterministic' : (runtimeFor(runtime) || { provider: 'external' }).provider,
    capabilities: ['approvals', 'streaming', 'tools', 'commands'],
  }));
  if (!client) return 1;
  if (setupFailure) {
    // As in install mode, a box whose setup failed ends with status 1 and does no work
    // without it; the companion is told why first, when it answers within a minute.
    if (await registerWithRetries(client, Date.now() + SETUP_REPORT_MS)) {
      await client.send(frames.event(client.workerID, kinds.error(setupFailure))).catch(() => {});
      await client.send(frames.event(client.workerID, kinds.finishedTask(false, setupFailure))).catch(() => {});
      await client.detach().catch(() => {});
    }
    return 1;
  }
  await registerWithRetries(client);
  log(`registered as ${env.QUILLMAR_WORKER_NAME}`);

  const worker = new Worker({ client, env, places, runtime });
  worker.deterministic = Boolean(runtimeCommand);
  let finished;
  const ended = new Promise((resolve) => {
    finished = resolve;
  });
  client.onSessionEnded = (why) => {
    worker.shutdown(why).then(() => finished(0));
  };
  let streamOpened;
  const streamOpen = new Promise((resolve) => {
    streamOpened = resolve;
  });
  client.onStreamChange = (open) => {
    if (open) streamOpened();
    // Without a stream no decision can be heard: the waiting tools are denied (a decision the
    // gateway held for the next stream then finds nothing waiting).
    else worker.denyAll();
  };
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => worker.shutdown(`received ${signal}`).then(() => finished(0)));
  }
  client.listen((frame) => worker.onFrame(frame));
  if (client.transport === 'stream') await Promise.race([streamOpen, new Promise((resolve) => setTimeout(resolve, 10000))]);

  for (const problem of problems) worker.error(problem);
  if (prebuild) {
    worker.event(kinds.startedTask('Preparing the documents'));
    const result = await worker.runCommand('The prebuild', prebuild.program, prebuild.args);
    if (!result.ok) worker.error(result.summary);
  }
  if (runtimeCommand && !runtimeCommand.refused) {
    worker.event(kinds.startedTask(cut(path.basename(runtimeCommand.program), 80)));
    const result = await worker.runCommand('The command', runtimeCommand.program, runtimeCommand.args);
    worker.event(kinds.finishedTask(result.ok, result.summary), { output: result.tail });
  }
  worker.event(kinds.idle());
  return ended;
}

async function main() {
  const env = { ...process.env };
  const code = process.argv.includes('--install-only') ? await installOnly(env) : await boot(env);
  process.exit(code);
}

if (require.main === module) {
  main().catch((error) => {
    log(`failed: ${error.message}`);
    process.exit(1);
  });
}

module.exports = { childEnvironment, folders, makeClient, Worker };

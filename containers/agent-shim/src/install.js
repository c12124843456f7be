'use strict';
// The install step: the packages and toolchains QUILLMAR_SETUP_APT, QUILLMAR_SETUP_PIP,
// QUILLMAR_SETUP_NPM and QUILLMAR_TOOLCHAINS name (space-separated lists).
//
// Every entry is checked before anything runs: 1 to 200 characters of the recipe
// character set, never starting with "-". A refused entry fails the whole step with
// nothing run. Installers run with argument arrays after "--", never through a shell.

const { spawn } = require('node:child_process');

const ENTRY_CHARACTERS = /^[A-Za-z0-9._+\-=<>~![\],:/@^]{1,200}$/;
const TOOLCHAIN_KINDS = ['go', 'python', 'rust'];
const ATTEMPTS = 3;

// The items of a space-separated list: split at any white space, empty items dropped.
function splitList(text) {
  if (text === undefined || text === null) return [];
  return String(text)
    .split(/\s+/)
    .filter((item) => item.length > 0);
}

// Why an entry is refused; null when it passes.
function entryProblem(entry) {
  if (entry.startsWith('-')) return 'starts with "-"';
  if (!ENTRY_CHARACTERS.test(entry)) return 'holds a character outside the allowed set or is longer than 200';
  return null;
}

// The plan of the environment's lists: { steps, refused }. `refused` lists "VARIABLE: entry
// (reason)" lines; with any, nothing may run.
function planInstall(env) {
  const lists = {
    apt: splitList(env.QUILLMAR_SETUP_APT),
    pip: splitList(env.QUILLMAR_SETUP_PIP),
    npm: splitList(env.QUILLMAR_SETUP_NPM),
    toolchains: splitList(env.QUILLMAR_TOOLCHAINS),
  };
  const refused = [];
  const check = (variable, entries) => {
    for (const entry of entries) {
      const problem = entryProblem(entry);
      if (problem) refused.push(`${variable}: ${JSON.stringify(entry)} ${problem}`);
    }
  };
  check('QUILLMAR_SETUP_APT', lists.apt);
  check('QUILLMAR_SETUP_PIP', lists.pip);
  check('QUILLMAR_SETUP_NPM', lists.npm);
  check('QUILLMAR_TOOLCHAINS', lists.toolchains);
  const toolchains = [];
  for (const spec of lists.toolchains) {
    const at = spec.indexOf('@');
    const kind = at > 0 ? spec.slice(0, at) : '';
    const version = at > 0 ? spec.slice(at + 1) : '';
    if (!TOOLCHAIN_KINDS.includes(kind) || !/^[A-Za-z0-9][A-Za-z0-9._+-]*$/.test(version)) {
      refused.push(`QUILLMAR_TOOLCHAINS: ${JSON.stringify(spec)} is not kind@version with a kind of go, python or rust`);
      continue;
    }
    toolchains.push({ kind, version });
  }

  const steps = [];
  if (lists.apt.length) {
    steps.push({ label: 'apt-get update', program: 'apt-get', args: ['update'] });
    steps.push({
      label: `apt-get install ${lists.apt.join(' ')}`,
      program: 'apt-get',
      args: ['install', '-y', '--no-install-recommends', '--', ...lists.apt],
    });
  }
  for (const { kind, version } of toolchains) {
    if (kind === 'python') {
      steps.push({ label: `python@${version}`, program: 'uv', args: ['python', 'install', '--', version] });
    } else if (kind === 'rust') {
      steps.push({
        label: `rust@${version}`,
        program: 'rustup',
        args: ['toolchain', 'install', '--profile', 'minimal', '--', version],
      });
      steps.push({ label: `rust@${version} as default`, program: 'rustup', args: ['default', '--', version] });
    } else {
      // The Go project's own installer for a version, run by the image's go.
      steps.push({ label: `go@${version}`, program: 'go', args: ['install', '--', `golang.org/dl/go${version}@latest`] });
      steps.push({ label: `go@${version} download`, program: `go${version}`, args: ['download'] });
    }
  }
  if (lists.pip.length) {
    steps.push({
      label: `pip install ${lists.pip.join(' ')}`,
      program: 'pip',
      args: ['install', '--no-cache-dir', '--', ...lists.pip],
    });
    if (lists.pip.some((entry) => /^[a-z0-9_-]*/.exec(entry.toLowerCase())[0] === 'playwright')) {
      steps.push({
        label: 'playwright browsers',
        program: 'python3',
        args: ['-m', 'playwright', 'install', '--with-deps', 'chromium'],
      });
    }
  }
  if (lists.npm.length) {
    steps.push({
      label: `npm install ${lists.npm.join(' ')}`,
      program: 'npm',
      args: ['install', '--global', '--no-fund', '--no-audit', '--', ...lists.npm],
    });
  }
  return { steps, refused };
}

function hasSetup(env) {
  return ['QUILLMAR_SETUP_APT', 'QUILLMAR_SETUP_PIP', 'QUILLMAR_SETUP_NPM', 'QUILLMAR_TOOLCHAINS'].some(
    (name) => splitList(env[name]).length > 0,
  );
}

function runStep(step, env) {
  return new Promise((resolve) => {
    const child = spawn(step.program, step.args, { env, stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', (error) => resolve({ ok: false, why: error.code === 'ENOENT' ? `${step.program} is not installed` : error.message }));
    child.on('exit', (code, signal) => resolve({ ok: code === 0, why: signal ? `ended by ${signal}` : `exit status ${code}` }));
  });
}

// Runs the plan; resolves { ok, failures }. Each step is tried up to three times; a failed
// step does not stop the later ones, but the result is then not ok.
async function runInstall(plan, { env, log, retryDelayMs = 1000 }) {
  if (plan.refused.length) {
    for (const line of plan.refused) log(`install: refused ${line}`);
    return { ok: false, failures: plan.refused };
  }
  const childEnv = {
    ...env,
    DEBIAN_FRONTEND: 'noninteractive',
    PIP_BREAK_SYSTEM_PACKAGES: '1',
    PIP_DISABLE_PIP_VERSION_CHECK: '1',
  };
  const failures = [];
  for (const step of plan.steps) {
    let result = null;
    for (let attempt = 1; attempt <= ATTEMPTS; attempt += 1) {
      result = await runStep(step, childEnv);
      if (result.ok) break;
      if (attempt < ATTEMPTS) {
        log(`install: ${step.label} failed (${result.why}); trying again`);
        await new Promise((resolve) => setTimeout(resolve, retryDelayMs * attempt));
      }
    }
    if (result.ok) {
      log(`install: ${step.label}: done`);
    } else {
      log(`install: ${step.label}: failed (${result.why})`);
      failures.push(`${step.label}: ${result.why}`);
    }
  }
  return { ok: failures.length === 0, failures };
}

module.exports = { splitList, entryProblem, planInstall, runInstall, hasSetup };

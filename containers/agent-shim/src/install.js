'use strict';
// The install step: the packages and toolchains QUILLMAR_SETUP_APT, QUILLMAR_SETUP_PIP,
// QUILLMAR_SETUP_NPM and QUILLMAR_TOOLCHAINS name (space-separated lists).
//
// Every entry is checked before anything runs: 1 to 200 characters of the recipe
// character set, never starting with "-", and a toolchain Debian packages at the version
// asked for. A refused entry fails the whole step with nothing run. Installers run with
// argument arrays after "--", never through a shell.

const { spawn } = require('node:child_process');

const ENTRY_CHARACTERS = /^[A-Za-z0-9._+\-=<>~![\],:/@^]{1,200}$/;
const ATTEMPTS = 3;

// The toolchains a box installs, each from Debian's signed packages and nothing else: the
// newest version Debian bookworm holds (Rust from bookworm-security) serves a recipe asking
// for that version or an older one; `command` prints the installed version. No toolchain is
// fetched from its project's own servers.
const DEBIAN_TOOLCHAINS = {
  rust: { packages: ['rustc-web', 'cargo-web'], newest: '1.96', from: "Debian's rustc-web", command: ['rustc', '--version'] },
  go: { packages: ['golang-go'], newest: '1.19', from: "Debian's golang", command: ['go', 'version'] },
  python: { packages: ['python3'], newest: '3.11', from: "Debian's python3", command: ['python3', '--version'] },
};

// The numbers of a version ("1.90.0" -> [1, 90, 0]); null when it is not dotted numbers.
function versionNumbers(text) {
  if (!/^[0-9]{1,6}(\.[0-9]{1,6}){0,3}$/.test(text)) return null;
  return text.split('.').map(Number);
}

// Whether version `a` is at or below `b`, over the parts `a` names.
function atOrBelow(a, b) {
  for (let i = 0; i < a.length; i += 1) {
    const other = b[i] === undefined ? 0 : b[i];
    if (a[i] !== other) return a[i] < other;
  }
  return true;
}

// Why the toolchain `kind`@`version` is not installed here; null when it is.
function toolchainProblem(kind, version) {
  if (kind === 'uv') return 'is not installed here: Debian does not package uv';
  const toolchain = DEBIAN_TOOLCHAINS[kind];
  if (!toolchain) return 'is not kind@version with a kind of go, python or rust';
  const numbers = versionNumbers(version);
  if (!numbers) return `is not installed here: only a numbered version at or below ${toolchain.newest} (${toolchain.from}) is`;
  // Debian's package is the newest release of its version, whatever the patch level asked.
  const newest = versionNumbers(toolchain.newest);
  if (!atOrBelow(numbers.slice(0, newest.length), newest)) {
    const also = kind === 'python' ? '; uv, which installs other Pythons, is not packaged by Debian' : '';
    return `is not installed here: ${toolchain.from} is ${toolchain.newest}, the newest it installs${also}`;
  }
  return null;
}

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
    const kind = at > 0 ? spec.slice(0, at) : spec;
    const version = at > 0 ? spec.slice(at + 1) : '';
    const problem = toolchainProblem(kind, version);
    if (problem) {
      refused.push(`QUILLMAR_TOOLCHAINS: ${JSON.stringify(spec)} ${problem}`);
      continue;
    }
    toolchains.push({ kind, version, ...DEBIAN_TOOLCHAINS[kind] });
  }

  // Playwright's own browser download is not pinned: a recipe with playwright gets Debian's
  // chromium instead.
  const playwright = lists.pip.some((entry) => /^[a-z0-9_-]*/.exec(entry.toLowerCase())[0] === 'playwright');
  const debianPackages = [...lists.apt];
  for (const toolchain of toolchains) {
    for (const name of toolchain.packages) if (!debianPackages.includes(name)) debianPackages.push(name);
  }
  if (playwright && !debianPackages.includes('chromium')) debianPackages.push('chromium');

  const steps = [];
  if (debianPackages.length) {
    steps.push({ label: 'apt-get update', program: 'apt-get', args: ['update'] });
    steps.push({
      label: `apt-get install ${debianPackages.join(' ')}`,
      program: 'apt-get',
      args: ['install', '-y', '--no-install-recommends', '--', ...debianPackages],
    });
  }
  // A package may come from an older suite than the one holding its newest version: what was
  // installed is checked against the recipe's version.
  for (const { kind, version, command } of toolchains) {
    steps.push({ label: `${kind}@${version}`, program: command[0], args: command.slice(1), atLeast: version });
  }
  if (lists.pip.length) {
    steps.push({
      label: `pip install ${lists.pip.join(' ')}`,
      program: 'pip',
      args: ['install', '--no-cache-dir', '--', ...lists.pip],
    });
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

// A step with `atLeast` passes only when its program prints a version at or above it.
function runStep(step, env) {
  return new Promise((resolve) => {
    const checks = step.atLeast !== undefined;
    const child = spawn(step.program, step.args, { env, stdio: ['ignore', checks ? 'pipe' : 'inherit', 'inherit'] });
    let output = '';
    if (checks) child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('error', (error) => resolve({ ok: false, why: error.code === 'ENOENT' ? `${step.program} is not installed` : error.message }));
    child.on('close', (code, signal) => {
      if (signal || code !== 0) {
        resolve({ ok: false, why: signal ? `ended by ${signal}` : `exit status ${code}` });
        return;
      }
      if (!checks) {
        resolve({ ok: true });
        return;
      }
      const found = /([0-9]+(\.[0-9]+)+)/.exec(output);
      const installed = found ? versionNumbers(found[1]) : null;
      if (installed && atOrBelow(versionNumbers(step.atLeast), installed)) resolve({ ok: true });
      else resolve({ ok: false, why: `the installed version (${found ? found[1] : 'none named'}) is older than ${step.atLeast}` });
    });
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

module.exports = { splitList, entryProblem, planInstall, runInstall, hasSetup, toolchainProblem };

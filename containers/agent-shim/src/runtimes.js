'use strict';
// The agent runtimes the shim drives, by the runtime id the companion gives in QUILLMAR_RUNTIME
// (compared without case): the program, how it is driven and the provider its manifest names.
// The programs are the ones the worker image installs (tools/agents pins their versions);
// an Agent Client Protocol agent outside the image reports that its program is not installed.

const { ClaudeSession } = require('./claude');
const { AcpSession } = require('./acp');
const { CodexSession } = require('./codex');
const { PiSession } = require('./pi');
const { prepareOpenCode } = require('./opencode');

// `args` is a list, and `overlay` the variables set over the agent's environment; either may
// be a function of that environment giving one.
const given = (value, env) => (typeof value === 'function' ? value(env) : value);
const acp = (program, args, provider = 'acp', overlay = {}, reading = {}) => ({
  provider,
  create: (options) => new AcpSession({
    ...options,
    ...reading,
    program,
    args: given(args, options.env),
    env: { ...options.env, ...given(overlay, options.env || {}) },
  }),
});

// Gemini takes its model from GEMINI_MODEL, as on this computer.
const geminiArguments = (env) => {
  const model = String(env.GEMINI_MODEL || '').trim();
  return model ? ['--acp', '-m', model] : ['--acp'];
};
// The Claude agent refuses to run as root unless told it is in a sandbox (IS_SANDBOX=1), which a box is.
const boxed = { IS_SANDBOX: '1' };
// OpenCode asks before every tool, as on this computer (its own default lets most tools run
// unasked), whatever the work tree's rules say (`prepareOpenCode`), loads no plugin, shares
// nothing and downloads nothing of its own (no update, no language server, no public model
// list). Its inline configuration holds its provider settings (the model of OPENCODE_MODEL)
// and the tightened rules; a tree whose rules cannot be made to ask does not start it.
const OPENCODE_ARGS = ['acp', '--pure', '--print-logs', '--log-level', 'ERROR'];
const openCodeEnvironment = {
  OPENCODE_PERMISSION: '{"*":"ask"}',
  OPENCODE_DISABLE_AUTOUPDATE: '1',
  OPENCODE_DISABLE_SHARE: '1',
  OPENCODE_DISABLE_LSP_DOWNLOAD: '1',
  OPENCODE_DISABLE_MODELS_FETCH: '1',
};
const openCode = {
  provider: 'openCode',
  create: (options) => {
    const prepared = prepareOpenCode({
      program: 'opencode', cwd: options.cwd, env: { ...options.env, ...openCodeEnvironment }, run: options.run,
    });
    // Its failed model calls are told only in its own log, printed on standard error (errors only).
    return new AcpSession({
      ...options, openCodeLog: true, program: 'opencode', args: OPENCODE_ARGS, env: prepared.env, refusal: prepared.refusal,
    });
  },
};

const RUNTIMES = {
  'claude-code': { provider: 'claudeCode', create: (options) => new ClaudeSession({ ...options, program: 'claude' }) },
  claude: { provider: 'claudeCode', create: (options) => new ClaudeSession({ ...options, program: 'claude' }) },
  codex: { provider: 'codexCLI', create: (options) => new CodexSession({ ...options, program: 'codex' }) },
  gemini: acp('gemini', geminiArguments, 'geminiCLI'),
  // Its retries are told only in the debug log of the Claude Code CLI it runs.
  acp: acp('claude-agent-acp', [], 'acp', boxed, { claudeLog: true }),
  'claude-agent-acp': acp('claude-agent-acp', [], 'acp', boxed, { claudeLog: true }),
  kimi: acp('kimi', ['acp']),
  dsh: acp('dsh', ['--profile', 'acp']),
  kiro: acp('kiro-cli', ['acp']),
  hermes: acp('hermes', ['acp']),
  opencode: openCode,
  grok: acp('grok', ['agent', 'stdio'], 'grok'),
  pi: { provider: 'pi', create: (options) => new PiSession({ ...options, program: 'pi' }) },
};

// The runtime's entry; null for a runtime the shim does not drive.
function runtimeFor(runtime) {
  const key = String(runtime || '').toLowerCase();
  return Object.prototype.hasOwnProperty.call(RUNTIMES, key) ? RUNTIMES[key] : null;
}

module.exports = { runtimeFor, RUNTIMES };

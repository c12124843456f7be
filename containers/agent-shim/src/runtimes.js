'use strict';
// The agent runtimes the shim drives, by the runtime id the companion gives in QUILLMAR_RUNTIME
// (compared without case): the program, how it is driven and the provider its manifest names.
// The programs are the ones the worker image installs (tools/agents pins their versions);
// an Agent Client Protocol agent outside the image reports that its program is not installed.

const { ClaudeSession } = require('./claude');
const { AcpSession } = require('./acp');
const { CodexSession } = require('./codex');
const { PiSession } = require('./pi');

// `args` is a list, or a function of the agent's environment giving one.
const acp = (program, args, provider = 'acp', overlay = {}) => ({
  provider,
  create: (options) => new AcpSession({
    ...options,
    program,
    args: typeof args === 'function' ? args(options.env) : args,
    env: { ...options.env, ...overlay },
  }),
});

// Gemini takes its model from GEMINI_MODEL, as on this computer.
const geminiArguments = (env) => {
  const model = String(env.GEMINI_MODEL || '').trim();
  return model ? ['--acp', '-m', model] : ['--acp'];
};
// The Claude agent refuses to run as root unless told it is in a sandbox (IS_SANDBOX=1), which a box is.
const boxed = { IS_SANDBOX: '1' };

const RUNTIMES = {
  'claude-code': { provider: 'claudeCode', create: (options) => new ClaudeSession({ ...options, program: 'claude' }) },
  claude: { provider: 'claudeCode', create: (options) => new ClaudeSession({ ...options, program: 'claude' }) },
  codex: { provider: 'codexCLI', create: (options) => new CodexSession({ ...options, program: 'codex' }) },
  gemini: acp('gemini', geminiArguments, 'geminiCLI'),
  acp: acp('claude-agent-acp', [], 'acp', boxed),
  'claude-agent-acp': acp('claude-agent-acp', [], 'acp', boxed),
  kimi: acp('kimi', ['acp']),
  dsh: acp('dsh', ['--profile', 'acp']),
  kiro: acp('kiro-cli', ['acp']),
  hermes: acp('hermes', ['acp']),
  grok: acp('grok', ['agent', 'stdio'], 'grok'),
  pi: { provider: 'pi', create: (options) => new PiSession({ ...options, program: 'pi' }) },
};

// The runtime's entry; null for a runtime the shim does not drive.
function runtimeFor(runtime) {
  const key = String(runtime || '').toLowerCase();
  return Object.prototype.hasOwnProperty.call(RUNTIMES, key) ? RUNTIMES[key] : null;
}

module.exports = { runtimeFor, RUNTIMES };

'use strict';
// OpenCode in a box asks before every tool, as on this computer, whatever the work tree's own
// rules say. OpenCode merges the rules of every file it reads (the tree's "opencode.json" or
// "opencode.jsonc", the agents and modes under ".opencode/", the home's configuration), and a
// rule the tree allows comes after the catch-all "ask" of OPENCODE_PERMISSION and wins. So,
// before the agent starts:
// - its resolved configuration is read as OpenCode itself resolves it ("opencode debug config");
// - every rule of that configuration is tightened as the companion tightens a folder's file on
//   this computer: each "allow", at any depth, of the top-level "permission" and of the
//   "permission" of each entry of "agent" and "mode" becomes "ask", and a missing top-level
//   "*" is added as "ask" (first, so it never outranks a "deny"); "deny" stays;
// - the tightened rules go, with the box's own provider settings, into OpenCode's inline
//   configuration (OPENCODE_CONFIG_CONTENT), which OpenCode reads after the tree's files, so
//   nothing in the tree is written;
// - the agents OpenCode then reports ("opencode agent list") must each end their rules with
//   the catch-all "ask", and allow nothing after it but OpenCode's own tool-output folder.
// Where any step fails, or any rule would still run unasked, the agent is not started: the
// refusal names what failed or the rule, and every prompt is answered with it.

const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const ASK = 'ask';
const STEP_MS = 30000;
const OUTPUT_BYTES = 16 * 1024 * 1024;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const trimmed = (value) => String(value || '').trim();

// "allow" (exactly) becomes "ask"; objects are tightened member by member at any depth, in
// their order; every other value stays.
function tightenPermission(value) {
  if (typeof value === 'string') return value === 'allow' ? ASK : value;
  if (!isObject(value)) return value;
  const tightened = {};
  for (const [key, member] of Object.entries(value)) tightened[key] = tightenPermission(member);
  return tightened;
}

// The whole configuration with its rules tightened; every other member kept.
function tightenedConfig(config) {
  const result = { ...config };
  const top = isObject(config.permission) ? tightenPermission(config.permission) : {};
  result.permission = has(top, '*') ? top : { '*': ASK, ...top };
  for (const group of ['agent', 'mode']) {
    if (!isObject(config[group])) continue;
    const entries = {};
    for (const [name, entry] of Object.entries(config[group])) {
      entries[name] = isObject(entry) && has(entry, 'permission')
        ? { ...entry, permission: tightenPermission(entry.permission) }
        : entry;
    }
    result[group] = entries;
  }
  return result;
}

// The rules alone of the tightened configuration: what the inline configuration lays over
// whatever the tree says.
function rulesOverlay(config) {
  const tightened = tightenedConfig(isObject(config) ? config : {});
  const overlay = { permission: tightened.permission };
  for (const group of ['agent', 'mode']) {
    if (!isObject(tightened[group])) continue;
    const entries = {};
    for (const [name, entry] of Object.entries(tightened[group])) {
      if (isObject(entry) && has(entry, 'permission')) entries[name] = { permission: entry.permission };
    }
    if (Object.keys(entries).length) overlay[group] = entries;
  }
  return overlay;
}

// The provider settings of the box's own: the model OPENCODE_MODEL names and where its
// variables point. A model without a provider ("name", not "provider/name") beside an
// OPENAI_BASE_URL is a model of that OpenAI-compatible server (a local model server), made a
// provider of its own with the key of OPENAI_API_KEY; otherwise the Anthropic and OpenAI
// providers take the base addresses the box was given. Keys stay in the environment: the
// settings name them ("{env:…}"), never hold them.
function providerSettings(env) {
  const settings = { share: 'disabled', autoupdate: false };
  const model = trimmed(env.OPENCODE_MODEL);
  const openAI = trimmed(env.OPENAI_BASE_URL);
  if (model && openAI && !model.includes('/')) {
    settings.provider = {
      quillmar: {
        npm: '@ai-sdk/openai-compatible',
        name: 'Quillmar',
        options: { baseURL: openAI, apiKey: '{env:OPENAI_API_KEY}' },
        models: { [model]: { name: model } },
      },
    };
    settings.model = `quillmar/${model}`;
    settings.small_model = settings.model;
    settings.enabled_providers = ['quillmar'];
    return settings;
  }
  if (model) settings.model = model;
  const provider = {};
  const anthropic = trimmed(env.ANTHROPIC_BASE_URL);
  if (anthropic) {
    provider.anthropic = { options: { baseURL: anthropic } };
    // A routed provider's key comes as the bearer token.
    if (trimmed(env.ANTHROPIC_AUTH_TOKEN) && !trimmed(env.ANTHROPIC_API_KEY)) {
      provider.anthropic.options.apiKey = '{env:ANTHROPIC_AUTH_TOKEN}';
    }
  }
  if (openAI) provider.openai = { options: { baseURL: openAI } };
  if (Object.keys(provider).length) settings.provider = provider;
  return settings;
}

// The agents of "opencode agent list": a line "name (mode)" and the agent's rules as a JSON
// list after it. Null when the text is not that.
function parseAgentList(text) {
  const agents = [];
  let current = null;
  let body = [];
  const close = () => {
    if (!current) return true;
    try {
      const rules = JSON.parse(body.join('\n'));
      if (!Array.isArray(rules)) return false;
      agents.push({ name: current, permission: rules });
      return true;
    } catch {
      return false;
    }
  };
  for (const line of String(text).split('\n')) {
    const header = /^(\S+) \((primary|subagent|all)\)$/.exec(line);
    if (header) {
      if (!close()) return null;
      current = header[1];
      body = [];
    } else if (current) {
      body.push(line);
    } else if (line.trim()) {
      return null;
    }
  }
  if (!close() || agents.length === 0) return null;
  return agents;
}

// The rules that would let an agent act unasked, as the companion's OpenCode adapter reads
// them: an agent without the catch-all "ask", and every "allow" after its last one but the
// tool-output folder's.
function unaskedRules(agents, toolOutputPattern) {
  const found = [];
  for (const agent of agents) {
    const rules = Array.isArray(agent.permission) ? agent.permission : [];
    let last = -1;
    rules.forEach((rule, at) => {
      if (isObject(rule) && rule.permission === '*' && rule.pattern === '*' && rule.action === ASK
          && Object.keys(rule).length === 3) last = at;
    });
    if (last < 0) {
      found.push(`agent "${agent.name}" has no catch-all "ask" rule`);
      continue;
    }
    for (const rule of rules.slice(last + 1)) {
      if (!isObject(rule) || rule.action !== 'allow') continue;
      if (rule.permission === 'external_directory' && rule.pattern === toolOutputPattern) continue;
      found.push(`agent "${agent.name}" allows "${rule.permission}" for "${rule.pattern}"`);
    }
  }
  return found;
}

// Where OpenCode keeps the output of its tools, which it may always read.
function toolOutputPattern(env) {
  const data = trimmed(env.XDG_DATA_HOME) || path.join(trimmed(env.HOME) || os.homedir(), '.local', 'share');
  return `${data}/opencode/tool-output/*`;
}

// One step of OpenCode's own; its output, or the reason it gave none.
function openCodeStep(run, program, args, cwd, env) {
  const result = run(program, [...args, '--pure'], {
    cwd, env, encoding: 'utf8', timeout: STEP_MS, maxBuffer: OUTPUT_BYTES, stdio: ['ignore', 'pipe', 'pipe'],
  });
  if (result.error) return { failure: result.error.code === 'ENOENT' ? `${program} is not installed` : result.error.message };
  if (result.status !== 0) {
    // Its first line says what failed (the lines after it quote the file); without colours.
    const said = String(result.stderr || '').replace(/\x1b\[[0-9;]*m/g, '').split('\n').map((line) => line.trim())
      .find((line) => line) || '';
    return { failure: `"${program} ${args.join(' ')}" ended with status ${result.status}${said ? `: ${said.slice(0, 200)}` : ''}` };
  }
  return { output: String(result.stdout || '') };
}

// The environment OpenCode starts with in `cwd`, or why it must not start. `env` holds the
// box's variables and the shim's own for OpenCode; `run` runs a step (spawnSync).
function prepareOpenCode({ program = 'opencode', cwd, env, run = spawnSync }) {
  const settings = providerSettings(env);
  const base = { ...env, OPENCODE_CONFIG_CONTENT: JSON.stringify(settings) };
  const refused = (why) => ({ env: base, refusal: `OpenCode was not started: ${why}.` });
  const resolved = openCodeStep(run, program, ['debug', 'config'], cwd, base);
  if (resolved.failure) return refused(`its rules could not be read (${resolved.failure})`);
  let config;
  try {
    config = JSON.parse(resolved.output);
  } catch {
    config = null;
  }
  if (!isObject(config)) return refused('its rules could not be read (its configuration is not one JSON object)');
  const prepared = { ...env, OPENCODE_CONFIG_CONTENT: JSON.stringify({ ...settings, ...rulesOverlay(config) }) };
  const listed = openCodeStep(run, program, ['agent', 'list'], cwd, prepared);
  if (listed.failure) return { env: prepared, refusal: `OpenCode was not started: its agents could not be listed (${listed.failure}).` };
  const agents = parseAgentList(listed.output);
  if (!agents) return { env: prepared, refusal: 'OpenCode was not started: its agents could not be listed (the list is not one it knows).' };
  const unasked = unaskedRules(agents, toolOutputPattern(prepared));
  if (unasked.length) return { env: prepared, refusal: `OpenCode was not started: it would act without asking (${unasked.join('; ')}).` };
  return { env: prepared, refusal: null };
}

module.exports = {
  tightenPermission, tightenedConfig, rulesOverlay, providerSettings, parseAgentList, unaskedRules, toolOutputPattern,
  prepareOpenCode,
};

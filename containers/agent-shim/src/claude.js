'use strict';
// Drives `claude` in stream-JSON mode both ways: prompts and permission answers are JSON
// lines on its standard input, its output lines become worker events, chat messages and
// permission requests. Permission requests come here ("--permission-prompt-tool stdio");
// the folder's own settings and servers are left out ("--setting-sources user",
// "--strict-mcp-config"): a cloned repository must not run hooks or pre-allow tools.

const crypto = require('node:crypto');
const fs = require('node:fs');
const { LineAgent, inputSummary, riskOf, dropUndefined, cut } = require('./lines');
const trouble = require('./trouble');

const whole = (value) => (Number.isInteger(value) ? value : undefined);

function launchArguments(extraFolders) {
  const args = ['--print', '--output-format', 'stream-json', '--input-format', 'stream-json', '--verbose',
    '--permission-prompt-tool', 'stdio', '--setting-sources', 'user', '--strict-mcp-config'];
  for (const folder of extraFolders) args.push('--add-dir', folder);
  return args;
}

class ClaudeSession extends LineAgent {
  // handlers: event(kind), chat(text), permission({ agentRequestID, tool, input, title, detail, risk }),
  // exited(code, signal, errors), log(line).
  constructor({ program = 'claude', cwd, env, extraFolders = [], handlers }) {
    super({ program, args: launchArguments(extraFolders.filter((folder) => fs.existsSync(folder))), cwd, env, handlers, label: 'claude' });
    this.toolNames = new Map();
    this.chattedThisTurn = false;
  }

  prompt(text) {
    if (!this.child) this.start();
    this.busy = true;
    this.chattedThisTurn = false;
    return this.write({ type: 'user', message: { role: 'user', content: [{ type: 'text', text }] } });
  }

  // Answers a permission request: allowed only when `allow` is exactly true.
  answer(agentRequestID, allow) {
    const allowed = allow === true;
    return this.write({
      type: 'control_response',
      response: {
        request_id: agentRequestID,
        subtype: allowed ? 'success' : 'error',
        response: { behavior: allowed ? 'allow' : 'deny' },
      },
    });
  }

  // Ends the turn and keeps the program; the signal when the request cannot be written.
  interrupt() {
    if (!this.busy) return;
    if (this.paused) this.resume();
    const written = this.write({ type: 'control_request', request_id: crypto.randomUUID(), request: { subtype: 'interrupt' } });
    if (!written) this.signal('SIGINT');
  }

  receive(object) {
    const { event, chat, permission } = this.handlers;
    const content = object.message && Array.isArray(object.message.content) ? object.message.content : [];
    switch (object.type) {
      case 'assistant':
        // The model server refused the key: said at once, with where the user mends it, as the
        // companion says it of a claude on its own computer.
        if (object.error === 'authentication_failed') event({ error: { message: trouble.SIGN_IN_REFUSED } });
        for (const block of content) {
          if (!block || typeof block !== 'object') continue;
          if (block.type === 'tool_use' && typeof block.id === 'string' && typeof block.name === 'string') {
            this.toolNames.set(block.id, block.name);
            event({ toolInvoked: dropUndefined({ toolUseID: block.id, tool: block.name, inputSummary: inputSummary(block.input) }) });
          } else if (block.type === 'text' && typeof block.text === 'string' && block.text.trim() !== '') {
            this.chattedThisTurn = true;
            chat(block.text);
          }
        }
        break;
      case 'system':
        // A model call claude tries again: "retrying: the key was refused (1/10): …".
        if (object.subtype === 'api_retry') {
          const status = whole(object.error_status);
          const kind = typeof object.error === 'string' ? object.error : '';
          event({ error: { message: trouble.retrying(trouble.reason(status === undefined ? null : status, kind),
            whole(object.attempt), whole(object.max_retries)) } });
        }
        break;
      case 'user':
        for (const block of content) {
          if (!block || block.type !== 'tool_result' || typeof block.tool_use_id !== 'string') continue;
          const output = typeof block.content === 'string' ? block.content
            : Array.isArray(block.content) ? block.content.filter((c) => c && typeof c.text === 'string').map((c) => c.text).join('\n')
              : undefined;
          event({ toolFinished: dropUndefined({
            toolUseID: block.tool_use_id,
            tool: this.toolNames.get(block.tool_use_id),
            success: block.is_error !== true,
            outputSummary: output === undefined ? undefined : cut(output),
          }) });
        }
        break;
      case 'control_request': {
        const request = object.request && typeof object.request === 'object' ? object.request : {};
        if (typeof object.request_id !== 'string') break;
        if (request.subtype !== undefined && request.subtype !== 'can_use_tool') break;
        const tool = typeof request.tool_name === 'string' ? request.tool_name : undefined;
        const input = request.input && typeof request.input === 'object' ? request.input : undefined;
        permission({
          agentRequestID: object.request_id,
          tool,
          input,
          title: tool ? `Allow ${tool}?` : 'Permission requested',
          detail: inputSummary(input) || (tool ? `The agent wants to use ${tool}.` : 'The agent is requesting permission to continue.'),
          risk: riskOf(tool, input),
        });
        break;
      }
      case 'result': {
        // A failed turn may say "success" in its subtype and mark itself with "is_error".
        const success = object.subtype === 'success' && object.is_error !== true;
        const summary = typeof object.result === 'string' && (!success || !this.chattedThisTurn) ? object.result : undefined;
        this.busy = false;
        event({ finishedTask: dropUndefined({ success, summary }) });
        event({ idle: {} });
        break;
      }
      default:
        break;
    }
  }
}

module.exports = { ClaudeSession, launchArguments, inputSummary, riskOf };

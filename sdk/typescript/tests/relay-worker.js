#!/usr/bin/env node
'use strict';
// A worker's end of a relay channel through the SDK's relay transport, for tests: reads
// QUILLMAR_RELAY_URL and QUILLMAR_RELAY_IDENTITY and follows the steps on its command line,
// writing one transcript line per step (the steps and lines of the C++ relay worker probe):
//   register=<name> → "registered <workerID>"   event=started:<t> → "sent event startedTask"
//   chat=<text> → "sent chat"   approval=<title> → "asked <requestID>"
//   decision → "decision <verdict>"   detach → "sent detach"
// Exit 64 for an unreadable identity, 2 when the channel ends, 3 after 60 s.

const crypto = require('node:crypto');
const { RelayWorkerClient, readRelayIdentity, frames, kinds } = require('..');

function say(line) {
  process.stdout.write(`${line}\n`);
}

async function main() {
  let identity;
  try {
    identity = readRelayIdentity(process.env.QUILLMAR_RELAY_IDENTITY);
  } catch {
    say('the relay identity cannot be read');
    return 64;
  }
  const client = new RelayWorkerClient({
    relayURL: process.env.QUILLMAR_RELAY_URL || '',
    identity,
    workerName: '',
    log: (line) => process.stderr.write(`${line}\n`),
  });
  const inbox = [];
  let wake = null;
  client.listen((frame) => {
    inbox.push(frame);
    if (wake) wake();
  });
  const next = async (type) => {
    for (;;) {
      while (inbox.length) {
        const frame = inbox.shift();
        if (frame.type === type) return frame;
        say(`got ${frame.type}`);
      }
      await new Promise((resolve) => {
        wake = resolve;
      });
    }
  };
  for (const step of process.argv.slice(2)) {
    const equals = step.indexOf('=');
    const verb = equals < 0 ? step : step.slice(0, equals);
    const value = equals < 0 ? '' : step.slice(equals + 1);
    if (verb === 'register') {
      client.workerName = value;
      const answer = await client.register();
      say(`registered ${answer.workerID}`);
    } else if (verb === 'event') {
      await client.send(frames.event(client.workerID, kinds.startedTask(value.replace(/^started:/, ''))));
      say('sent event startedTask');
    } else if (verb === 'chat') {
      await client.send(frames.chat(client.workerID, value));
      say('sent chat');
    } else if (verb === 'approval') {
      const requestID = crypto.randomUUID().toUpperCase();
      await client.send(frames.requestApproval(client.workerID, { requestID, title: value, detail: value }));
      say(`asked ${requestID}`);
    } else if (verb === 'decision') {
      const decision = await next('decision');
      say(`decision ${decision.verdict}`);
    } else if (verb === 'detach') {
      await client.detach();
      say('sent detach');
    } else {
      say(`unknown step ${verb}`);
      return 64;
    }
  }
  return 0;
}

setTimeout(() => {
  say('gave up');
  process.exit(3);
}, 60000).unref();
main().then((code) => process.exit(code), (error) => {
  say(`failed: ${error.message}`);
  process.exit(2);
});

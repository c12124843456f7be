// An agent made of the MCP SDK's own client, speaking to the reference server through the
// bridge. Arguments: the folder of the pinned peers, the bridge's launch (JSON: command, args,
// env) and a scenario; it prints what it saw as one JSON object.
//
//   held:     a call held for approval; a ping meanwhile; the call cancelled; a call after it;
//             a long operation whose approval comes late, with its progress
//   batch:    one batch of a ping, a list, an allowed call, a denied call and a malformed call
//   close:    the client's own close
//   sigterm:  the bridge sent SIGTERM
// Every scenario reports the bridge's pid and its server's, taken while it runs.
"use strict";
const fs = require("fs");
const path = require("path");

const [peers, specText, scenario] = process.argv.slice(2);
const spec = JSON.parse(specText);
const sdk = (p) => require(path.join(peers, "node_modules/@modelcontextprotocol/sdk/dist/cjs", p));
const { Client } = sdk("client/index.js");
const { StdioClientTransport } = sdk("client/stdio.js");
const { CallToolResultSchema } = sdk("types.js");

const heartbeatText = "Awaiting Quillmar approval\u2026";

// The processes whose parent is `pid`.
function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) children.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Answers waited for, each settled by the message that completes it, or failed when the bridge
// closes first; a run that hangs is ended by the test's own ceiling.
const waiters = [];
function whenSeen(check, what) {
  return new Promise((resolve, reject) => {
    if (check()) return resolve();
    waiters.push({
      settle: () => {
        if (!check()) return false;
        resolve();
        return true;
      },
      fail: () => reject(new Error(`the bridge closed before the ${what}`)),
    });
  });
}

(async () => {
  const out = { seen: [], errors: [] };
  const transport = new StdioClientTransport({ command: spec.command, args: spec.args, env: spec.env, stderr: "inherit" });
  const client = new Client({ name: "quillmar-test", version: "1.0.0" });
  client.onerror = (error) => out.errors.push(String(error && error.message));
  await client.connect(transport);
  // Every message the bridge sent, before the client reads it; answers to the ids this
  // script sends by hand stay here.
  const read = transport.onmessage;
  const rawIDs = new Set();
  transport.onmessage = (message) => {
    out.seen.push(message);
    for (let i = waiters.length - 1; i >= 0; i--) if (waiters[i].settle()) waiters.splice(i, 1);
    if (!("id" in message && rawIDs.has(message.id))) read(message);
  };
  const closed = transport.onclose;
  transport.onclose = () => {
    for (const waiter of waiters.splice(0)) waiter.fail();
    if (closed) closed();
  };
  out.bridgePid = transport.pid;
  // The bridge starts its server before it answers the handshake the client has had.
  out.serverPids = childrenOf(transport.pid);

  if (scenario === "held") {
    await client.listTools();
    const cancel = new AbortController();
    let heartbeat;
    const firstBeat = new Promise((resolve) => (heartbeat = resolve));
    let settled = false;
    const held = client
      .callTool(
        { name: "trigger-long-running-operation", arguments: { duration: 0.4, steps: 2, verdict: "hold" } },
        CallToolResultSchema,
        { signal: cancel.signal, onprogress: (p) => p.message === heartbeatText && heartbeat(), timeout: 60000 }
      )
      .then(
        () => "answered",
        (error) => `rejected: ${error.message}`
      )
      .finally(() => (settled = true));
    await firstBeat;
    const pingStart = process.hrtime.bigint();
    await client.ping();
    out.pingMs = Number(process.hrtime.bigint() - pingStart) / 1e6;
    out.pingWhileHeld = !settled;
    cancel.abort("the test cancels it");
    out.held = await held;
    out.echo = await client.callTool({ name: "echo", arguments: { message: "after", release: true } });
    out.progress = [];
    out.late = await client.callTool(
      { name: "trigger-long-running-operation", arguments: { duration: 0.6, steps: 3, approveAfter: 500 } },
      CallToolResultSchema,
      { onprogress: (p) => out.progress.push(p), timeout: 60000 }
    );
  } else if (scenario === "batch") {
    // Listed first, so no call in the batch finds its tool pinned anew by the batch's list.
    await client.listTools();
    const call = (id, args) => ({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "echo", arguments: args } });
    const batch = [
      { jsonrpc: "2.0", id: "b1", method: "ping" },
      { jsonrpc: "2.0", id: "b2", method: "tools/list" },
      call("b3", { message: "first" }),
      call("b4", { message: "second", verdict: "reject" }),
      { jsonrpc: "2.0", id: "b5", method: "tools/call" },
    ];
    for (const message of batch) rawIDs.add(message.id);
    await transport.send(batch);
    await whenSeen(() => batch.every((m) => out.seen.some((s) => s.id === m.id)), "answer to every element");
  }

  if (scenario === "sigterm") {
    const exited = new Promise((resolve) => transport._process.once("exit", (code, signal) => resolve({ code, signal })));
    process.kill(transport.pid, "SIGTERM");
    out.bridgeExit = await exited;
  } else {
    await client.close();
  }
  process.stdout.write(JSON.stringify(out));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});

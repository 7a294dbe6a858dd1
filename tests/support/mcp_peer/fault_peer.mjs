// A stdio MCP server that misbehaves on purpose, one way per mode:
//   node fault_peer.mjs MODE [ARG]
// banner         prints lines that are not JSON before and between answers
// string-ids     answers every request under its id as a string
// ping           on tools/call sends a ping (string id), an unknown request
//                (id 7) and a notification, then answers with the replies
// cursor-endless every tools/list page gives one tool and a new cursor
// cursor-repeat  pages give the cursors "a", then "a" again
// many           lists ARG tools in one page
// exit-mid-call  exits when a tool is called
// sized          answers tools/call with a line of exactly ARG bytes, line feed included
// no-read        stops reading its input once the tools are listed
// slow           answers each tools/call after ARG ms, with the most calls it
//                held at once and how many it saw
// stderr         on tools/call writes ARG bytes of two-byte characters to
//                its standard error, then answers and exits
// CVN_PEER_VERSION sets the protocol version its initialize answer names.
import readline from "node:readline";

const [mode, arg] = process.argv.slice(2);
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");
const tool = (name) => ({ name, description: `tool ${name}`, inputSchema: { type: "object", properties: {} } });
let page = 0;
let pendingCall = null;
let held = 0;
let most = 0;
let seen = 0;
const replies = [];

const rl = readline.createInterface({ input: process.stdin });
if (mode === "banner") process.stdout.write("starting up...\n\nnot json {\n");

rl.on("line", (line) => {
  let m;
  try { m = JSON.parse(line); } catch { return; }
  if (m.method === undefined) {  // a reply to one of our requests
    replies.push(m);
    if (pendingCall && replies.length === 2) {
      send({ jsonrpc: "2.0", id: pendingCall, result: { content: [{ type: "text", text: JSON.stringify(replies) }] } });
      pendingCall = null;
    }
    return;
  }
  if (m.id === undefined) return;  // a notification
  const id = mode === "string-ids" ? String(m.id) : m.id;
  const answer = (result) => {
    send({ jsonrpc: "2.0", id, result });
    if (mode === "banner") process.stdout.write("log: answered\n");
  };
  switch (m.method) {
    case "initialize":
      return answer({ protocolVersion: process.env.CVN_PEER_VERSION ?? "1999-01-01", capabilities: { tools: {} }, serverInfo: { name: "fault", version: "0" } });
    case "tools/list": {
      page += 1;
      if (mode === "cursor-endless") return answer({ tools: [tool(`p${page}`)], nextCursor: `c${page}` });
      if (mode === "cursor-repeat") return answer({ tools: [tool(`p${page}`)], nextCursor: "a" });
      if (mode === "many") return answer({ tools: Array.from({ length: Number(arg) }, (_, i) => tool(`t${i}`)) });
      // Blocks its only thread: the input stays open and is never read.
      if (mode === "no-read") setImmediate(() => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 600000));
      return answer({ tools: [tool("echo")] });
    }
    case "tools/call":
      if (mode === "exit-mid-call") process.exit(0);
      if (mode === "slow") {
        held += 1;
        seen += 1;
        most = Math.max(most, held);
        setTimeout(() => {
          held -= 1;
          answer({ content: [{ type: "text", text: JSON.stringify({ most, seen }) }] });
        }, Number(arg));
        return;
      }
      if (mode === "stderr") {
        process.stderr.write("\u00e9".repeat(Number(arg) / 2), () => {
          process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id, result: { content: [] } }) + "\n", () => process.exit(0));
        });
        return;
      }
      if (mode === "ping") {
        pendingCall = id;
        send({ jsonrpc: "2.0", id: "p1", method: "ping" });
        send({ jsonrpc: "2.0", id: 7, method: "sampling/createMessage", params: {} });
        send({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: "x" } });
        return;
      }
      if (mode === "sized") {
        const head = JSON.stringify({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: "" }] } });
        const fill = Number(arg) - head.length - 1;
        const line = head.replace('"text":""', `"text":"${"x".repeat(fill)}"`);
        process.stdout.write(line + "\n");
        return;
      }
      return answer({ content: [{ type: "text", text: "ok" }] });
    default:
      send({ jsonrpc: "2.0", id, error: { code: -32601, message: "Method not found" } });
  }
});

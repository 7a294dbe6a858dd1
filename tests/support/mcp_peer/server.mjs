// An MCP server on the official SDK, for tests and benchmarks.
//   node server.mjs                 stdio
//   node server.mjs --http [--json] Streamable HTTP on 127.0.0.1, port 0;
//                                   prints "listening PORT" on stdout.
//                                   --json answers with JSON bodies, not SSE.
// CVN_PEER_TOOLS=N adds N more tools named t0..t(N-1).
// With --extras, tools for the actor's tests: "progress" reports progress while it
// works, "add_tools" adds tools at run time (each sends list_changed),
// "forget_session" makes the HTTP server forget the caller's session (later
// requests under it get 404), "stats" counts sessions and tools/list requests.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const extras = process.argv.includes("--extras");
const stats = { sessions: 0, lists: 0 };
let forget = () => {};

function addExtras(server) {
  server.registerTool("progress", {
    description: "Reports progress `steps` times, `every` ms apart, then answers",
    inputSchema: { steps: z.number(), every: z.number() },
  }, async ({ steps, every }, extra) => {
    for (let i = 1; i <= steps; i++) {
      await new Promise((r) => setTimeout(r, every));
      await extra.sendNotification({
        method: "notifications/progress",
        params: { progressToken: extra._meta?.progressToken, progress: i, total: steps },
      });
    }
    return { content: [{ type: "text", text: "done" }] };
  });
  let added = 0;
  server.registerTool("add_tools", {
    description: "Adds `count` tools",
    inputSchema: { count: z.number() },
  }, async ({ count }) => {
    for (let i = 0; i < count; i++, added++) {
      server.registerTool(`added${added}`, { description: "added at run time" }, async () => ({ content: [] }));
    }
    return { content: [{ type: "text", text: "added" }] };
  });
  server.registerTool("forget_session", {
    description: "Forgets the caller's HTTP session after answering",
  }, async (extra) => {
    setImmediate(() => forget(extra.sessionId));
    return { content: [{ type: "text", text: "forgotten" }] };
  });
  server.registerTool("stats", {
    description: "Sessions made and tools/list requests served",
  }, async () => ({ content: [{ type: "text", text: JSON.stringify(stats) }] }));
  const listHandler = server.server._requestHandlers.get("tools/list");
  server.server._requestHandlers.set("tools/list", (...a) => {
    stats.lists += 1;
    return listHandler(...a);
  });
}

function buildServer() {
  const server = new McpServer({ name: "cvn-test-peer", version: "1.0.0" });
  stats.sessions += 1;
  if (extras) addExtras(server);
  server.registerTool("echo", {
    description: "Echoes its text",
    inputSchema: { text: z.string() },
  }, async ({ text }) => ({ content: [{ type: "text", text }] }));
  server.registerTool("fail", {
    description: "Always reports a tool error",
    inputSchema: { reason: z.string().optional() },
  }, async ({ reason }) => ({ isError: true, content: [{ type: "text", text: reason ?? "failed" }] }));
  server.registerTool("headers", {
    description: "Answers with the request headers it saw",
  }, async (extra) => ({
    content: [{ type: "text", text: JSON.stringify(extra?.requestInfo?.headers ?? {}) }],
  }));
  const extra = Number(process.env.CVN_PEER_TOOLS ?? 0);
  for (let i = 0; i < extra; i++) {
    server.registerTool(`t${i}`, { description: `tool ${i}` }, async () => ({ content: [{ type: "text", text: `t${i}` }] }));
  }
  return server;
}

const args = process.argv.slice(2);
if (!args.includes("--http")) {
  await buildServer().connect(new StdioServerTransport());
} else {
  const json = args.includes("--json");
  const sessions = new Map();
  forget = (id) => sessions.delete(id);
  const httpServer = http.createServer(async (req, res) => {
    try {
      const sid = req.headers["mcp-session-id"];
      let transport = sid ? sessions.get(sid) : undefined;
      if (!transport) {
        if (sid) { res.writeHead(404).end(); return; }
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          enableJsonResponse: json,
          onsessioninitialized: (id) => sessions.set(id, transport),
        });
        await buildServer().connect(transport);
      }
      await transport.handleRequest(req, res);
    } catch (e) {
      if (!res.headersSent) res.writeHead(500);
      res.end(String(e));
    }
  });
  httpServer.listen(0, "127.0.0.1", () => {
    process.stdout.write(`listening ${httpServer.address().port}\n`);
  });
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
}

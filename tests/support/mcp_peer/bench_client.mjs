// The SDK's own Client calling the echo tool, for the benchmark:
//   node bench_client.mjs stdio CALLS INFLIGHT
//   node bench_client.mjs http URL CALLS INFLIGHT
// Prints one JSON line: {"seconds","p50","p99"} (latencies in milliseconds).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { fileURLToPath } from "node:url";
import path from "node:path";

const args = process.argv.slice(2);
const kind = args.shift();
const url = kind === "http" ? args.shift() : null;
const calls = Number(args[0]);
const inflight = Number(args[1]);
const here = path.dirname(fileURLToPath(import.meta.url));
const transport = kind === "http"
  ? new StreamableHTTPClientTransport(new URL(url))
  : new StdioClientTransport({ command: process.execPath, args: [path.join(here, "server.mjs")] });
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(transport);

const latencies = [];
let next = 0;
async function worker() {
  while (next < calls) {
    next += 1;
    const t0 = process.hrtime.bigint();
    await client.callTool({ name: "echo", arguments: { text: "ping" } });
    latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
}
const start = process.hrtime.bigint();
await Promise.all(Array.from({ length: inflight }, worker));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
process.stdout.write(JSON.stringify({ seconds, p50: at(0.5), p99: at(0.99) }) + "\n");
await client.close();
process.exit(0);

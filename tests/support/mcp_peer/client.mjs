// The SDK's own client, driven by a test: connects over Streamable HTTP
// (--http URL, the bearer token from MCP_PEER_TOKEN) or over stdio (--stdio
// COMMAND ARGS...; the child inherits the environment), lists the tools,
// calls one when --call NAME [--args JSON] is given, and prints one JSON
// object on standard output: {"protocolVersion", "tools", "call"?}.
// A failure prints {"error": message} and exits 1.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const argv = process.argv.slice(2);
let transport;
let call;
let callArgs = {};
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--http') {
    const headers = {};
    if (process.env.MCP_PEER_TOKEN) headers.Authorization = `Bearer ${process.env.MCP_PEER_TOKEN}`;
    transport = new StreamableHTTPClientTransport(new URL(argv[++i]), { requestInit: { headers } });
  } else if (argv[i] === '--call') {
    call = argv[++i];
  } else if (argv[i] === '--args') {
    callArgs = JSON.parse(argv[++i]);
  } else if (argv[i] === '--stdio') {
    transport = new StdioClientTransport({ command: argv[i + 1], args: argv.slice(i + 2), env: process.env, stderr: 'inherit' });
    break;
  }
}

const client = new Client({ name: 'cvn-test-client', version: '1.0.0' });
try {
  await client.connect(transport);
  const out = { protocolVersion: transport.protocolVersion ?? null };
  const listed = await client.listTools();
  out.tools = listed.tools;
  if (call) out.call = await client.callTool({ name: call, arguments: callArgs });
  process.stdout.write(JSON.stringify(out) + '\n');
  await client.close();
  process.exit(0);
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e?.message ?? e) }) + '\n');
  process.exit(1);
}

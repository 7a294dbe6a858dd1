#pragma once
// Where the MCP peer scripts live and how to start them with Node.
#include <optional>
#include <string>
#include <vector>

namespace cvn::test {

// The folder of tests/support/mcp_peer (package.json, the SDK, server.mjs).
std::string mcp_peer_dir();

// Why the SDK peers cannot run here (no node, or `npm ci` not yet run), or
// nothing when they can. Tests skip with this reason.
std::optional<std::string> mcp_peer_missing();

// The command line that starts the SDK's server: stdio, or Streamable HTTP
// (with `--http`, and `--json` for JSON bodies in place of SSE).
std::vector<std::string> mcp_peer_command(const std::vector<std::string>& extra_args = {});

}  // namespace cvn::test

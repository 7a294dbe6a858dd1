#include "support/mcp_peer.hpp"

#include <filesystem>
#include <unistd.h>

namespace cvn::test {

std::string mcp_peer_dir() { return CVN_MCP_PEER_DIR; }

static std::optional<std::string> find_node() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    auto p = std::filesystem::path(dir) / "node";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

std::optional<std::string> mcp_peer_missing() {
  if (!find_node()) return "node is not installed";
  auto sdk = std::filesystem::path(mcp_peer_dir()) / "node_modules/@modelcontextprotocol/sdk";
  if (!std::filesystem::exists(sdk)) return "the MCP SDK is not installed (./dev runs npm ci in tests/support/mcp_peer)";
  return std::nullopt;
}

std::vector<std::string> mcp_peer_command(const std::vector<std::string>& extra_args) {
  std::vector<std::string> cmd{find_node().value_or("node"), mcp_peer_dir() + "/server.mjs"};
  cmd.insert(cmd.end(), extra_args.begin(), extra_args.end());
  return cmd;
}

}  // namespace cvn::test

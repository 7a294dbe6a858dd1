#pragma once
// When the app MCP server runs, on which port and with which token, and the
// record of its state (the store value `mcpServer`) the settings page shows.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/app_mcp_server.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::mcp {

inline constexpr std::uint16_t kDefaultAppMcpPort = 9235;

// Held by the brain: what runs now, and the limits the next listener gets.
struct AppMcpServerSlot {
  std::mutex mutex;
  std::string running_key;  // empty: no listener wanted; else the port
  std::shared_ptr<AppMcpListener> listener;
  // The listener stopped last, which the next one waits for before binding.
  std::shared_ptr<AppMcpListener> retired;
  AppMcpServerLimits limits;
  std::shared_ptr<AppMcpConnections> connections = std::make_shared<AppMcpConnections>();
  // Serialises the read-merge-write of `mcpServer`.
  std::mutex state_mutex;
};

void reconcile_app_mcp_server(brain::Brain &brain);
std::string rotate_app_mcp_token(brain::Brain &brain);
std::string ensure_app_mcp_token(brain::Brain &brain);
// 32 random bytes from OpenSSL's generator in lower-case hex.
std::string new_app_mcp_token();
void patch_app_mcp_state(brain::Brain &brain, const boost::json::object &changes);
std::uint16_t read_app_mcp_port(const boost::json::value &settings);
boost::json::object run_mcp_server_op(brain::Brain &brain, std::string_view op);

void register_app_mcp_commands(ui::CommandTable &table);

}  // namespace cvn::mcp

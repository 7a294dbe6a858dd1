#include "mcp/studio_bridge_entry.hpp"

#include <boost/json/array.hpp>
#include <string>

namespace cvn::mcp {

boost::json::object studio_bridge_mcp_entry(std::string_view executable, std::uint16_t port, std::string_view key) {
  boost::json::object entry;
  entry["command"] = executable;
  entry["args"] = boost::json::array{"--studio-mcp", std::to_string(port), "-"};
  entry["env"] = boost::json::object{{kStudioBridgeKeyEnv, key}};
  return entry;
}

}  // namespace cvn::mcp

#pragma once
// The gate of every tool call from the person's web account: it runs at
// once, is refused with a sentence for the person, or waits for the person
// at this computer. Code-workspace tools ("ide_") may run under standing
// grants and are logged; Orrin's app tools ("app_orrin_") follow Orrin's
// sharing; every other tool follows the permission rules and System control.
// Also: the tool list the web account sees, the Tamsel filter and the small
// senders on the device link.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/cloud/device_messages.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

// Settings readers.
bool code_studio_remote_on(const boost::json::object& settings);
bool read_orrin_switch(const boost::json::object& settings);
bool is_orrin_remote_on(const boost::json::object& settings);
bool tamsel_web_on(const boost::json::object& settings);
bool code_studio_web_branch_on(const boost::json::object& settings);
// The defaults of `permissionMode` followed by the rules of `permission`.
std::vector<brain::PermissionRule> read_remote_permission_rules(const boost::json::object& settings);

bool is_read_only_ide_tool(std::string_view tool, const boost::json::value& args);

// Success, or the refusal sentence. Sends "approval_pending" before it
// waits for the person; records code-workspace calls in the activity log.
boost::asio::awaitable<Status> remote_request_handler(brain::Brain& brain, std::string request_id, std::string tool,
                                                      boost::json::value args, std::optional<std::string> client);

// One message on the device link; dropped when it cannot be written.
void send_approval_pending(brain::Brain& brain, const std::string& request_id);
void send_request_error(brain::Brain& brain, const std::string& request_id, std::string code, std::string message);
void send_turn_done(brain::Brain& brain, const std::string& request_id, std::string text);

std::string tamsel_web_refusal_message(const std::optional<std::string>& text);
// The arguments to hand on, or the refusal sentence.
Result<boost::json::value> filter_web_tamsel_request(std::string_view op, boost::json::value args);

boost::json::object adapt_tool_schema_for_web(boost::json::object definition);
// Definitions the rules deny outright are left out.
std::vector<boost::json::object> drop_denied_tools(std::vector<boost::json::object> definitions,
                                                   const std::vector<brain::PermissionRule>& rules);
std::vector<ToolEntry> adapt_offered_tools(std::vector<boost::json::object> definitions,
                                           const std::vector<brain::PermissionRule>& rules);
bool is_offered_tool(const std::vector<boost::json::object>& list, std::string_view name);
// Agent tools, MCP tools, and the code workspace's and Orrin's when shared.
std::vector<boost::json::object> build_web_tool_list(brain::Brain& brain);

}  // namespace cvn::cloud

#pragma once
// Running one tool call from the web account once its gate admitted it:
// Orrin's and the code workspace's sharing, the shorter watched wait, the
// code workspace's separate web copy of a project, and every other tool
// through the same governed path as an agent's call, with the gate's
// decision standing in for the card. Also the tool list the web account
// sees and the activity record of a code-workspace call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/cloud/device_messages.hpp"
#include "brain/cloud/web_grants.hpp"
#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

struct RemoteToolDefinition {
  std::string name;
  std::string description;
  boost::json::value parameters;
};
// A JSON object with a text `name`; `parameters` {"type": "object"} when absent.
std::optional<RemoteToolDefinition> tool_definition_from_json(const boost::json::value& tool);

struct RemoteToolResult {
  boost::json::value payload;  // the text, or {content, image}
  bool is_error = false;
};
RemoteToolResult tool_output_to_reply(const common::ToolOutput& output);

// The tools offered to the web account, adapted, without those denied outright.
std::vector<ToolEntry> list_web_tools(brain::Brain& brain);

// Never fails as such: every failure is a result with the error flag.
// `preapproved`: the gate's already-approved mark of the request.
boost::asio::awaitable<RemoteToolResult> run_remote_tool_call(brain::Brain& brain, std::string tool,
                                                              boost::json::value args, bool preapproved = false);

// `seconds` held at `cap` for a wait that watches a page and would wait longer.
boost::json::value cap_wait_seconds(boost::json::value args, int cap);

bool acts_on_project(std::string_view tool);
bool is_project_reading_tool(std::string_view tool);
std::string web_copy_note_for_copy(std::string_view branch, bool made_now);
std::string web_copy_note_for_reason(std::string_view reason);
common::ToolOutput prefix_result_with_note(std::string_view note, common::ToolOutput result);

WebActivity build_web_activity_record(const std::string& request_id, std::int64_t at,
                                      const std::optional<std::string>& app, std::string_view tool,
                                      const boost::json::value& args, const std::optional<std::string>& root,
                                      std::string verdict, std::optional<std::string> grant);

}  // namespace cvn::cloud

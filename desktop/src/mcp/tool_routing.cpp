// The tools/call router of the app MCP server. The first rule that fits the
// name decides: no name, the Tamsel owner tools, Orrin's errand tools, the
// app tools, the code workspace's tools, then every other tool through the
// agent's own tool execution. The code workspace's tools and the agent's
// tools run on the governed path (rules, gates, cards) marked as calls of an
// app connected over MCP, exactly as a chat call with no agent chosen.
#include "mcp/tool_routing.hpp"

#include <array>

#include "brain/agent/agent_hooks.hpp"
#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/tool_execution.hpp"
#include "brain/tools/tool_families.hpp"
#include "common/ids.hpp"
#include "mcp/app_mcp_hooks.hpp"
#include "mcp/app_mcp_protocol.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/app_tools.hpp"

namespace bj = boost::json;
namespace asio = boost::asio;

namespace cvn::mcp {

namespace {

constexpr std::array<std::string_view, 5> kErrorOpenings = {"Tool error:", "MCP tool error:", "Unknown tool:",
                                                            "Unknown MCP tool:", "The user did not approve this action"};

bj::object text_result(std::string_view text, bool is_error) {
  bj::object result{{"content", bj::array{bj::object{{"type", "text"}, {"text", text}}}}};
  if (is_error) result["isError"] = true;
  return result;
}

bool is_ide_tool_name(brain::Brain &brain, std::string_view name) {
  const auto hooks = brain::read_hook_slot<AppMcpHooks>(brain);
  for (const auto &def : hooks->ide_tool_schemas(brain))
    if (const auto *n = def.if_contains("name"); n && n->is_string() && n->get_string() == name) return true;
  return false;
}

// The code workspace's own runner, behind the same rules and cards as a
// chat call; never run bare.
asio::awaitable<bj::object> run_ide_call(brain::Brain &brain, std::string name, bj::value args) {
  tools::GovernedBody body = [](brain::Brain &b, std::string tool, bj::value a,
                                bj::object) -> asio::awaitable<common::ToolOutput> {
    const auto hooks = brain::read_hook_slot<AppToolHooks>(b);
    auto run = hooks->run_ide_tool(b, std::move(tool), std::move(a));
    auto ran = co_await std::move(run);
    if (!ran) co_return common::make_tool_failure_output(ran.error());
    co_return common::text_tool_result(std::move(*ran));
  };
  providers::ToolCall call{"mcp-" + common::new_uuid_v4(), std::move(name), std::move(args), std::nullopt};
  auto governed = tools::run_governed_tool(brain, brain::AgentSelector::none(), std::move(call),
                                           brain::read_settings_document(brain.store()), false, std::move(body));
  // As execute_tool_call would set them: no acting agent, an app's call.
  auto scope = rt::current_scope()
                   ->with<tools::ToolCallOrigin>(tools::kOriginMcpApp)
                   ->with<tools::TrustedToolContext>(std::nullopt);
  auto scoped = rt::within(std::move(scope), std::move(governed));
  const tools::ToolResult result = co_await std::move(scoped);
  co_return text_result(result.text, result.blocked || result.is_error);
}

asio::awaitable<bj::object> run_agent_tool(brain::Brain &brain, std::string name, bj::value args) {
  providers::ToolCall call{"mcp-" + common::new_uuid_v4(), std::move(name), std::move(args), std::nullopt};
  const auto hooks = agent::agent_hooks(brain);
  auto run = hooks->execute_tool_call(brain, std::move(call), brain::read_settings_document(brain.store()));
  auto marked = tools::with_call_origin(tools::kOriginMcpApp, std::move(run));
  const agent::ToolCallResult result = co_await std::move(marked);
  co_return shape_tool_result(result.content, result.image);
}

}  // namespace

bool is_tool_error_text(std::string_view text) {
  for (auto opening : kErrorOpenings)
    if (text.starts_with(opening)) return true;
  return text.find("is denied by the user's permission rules") != std::string_view::npos;
}

bj::object shape_tool_result(std::string_view text, const std::optional<bj::value> &image) {
  bj::array content;
  if (!text.empty()) content.push_back(bj::object{{"type", "text"}, {"text", text}});
  if (image) {
    const auto *o = image->if_object();
    const auto *data = o ? o->if_contains("data") : nullptr;
    const auto *media = o ? o->if_contains("mediaType") : nullptr;
    bj::object item;
    item["type"] = "image";
    item["data"] = data && data->is_string() ? bj::string_view(data->get_string()) : bj::string_view("");
    item["mimeType"] = media && media->is_string() ? bj::string_view(media->get_string()) : bj::string_view("image/png");
    content.push_back(std::move(item));
  }
  if (content.empty()) content.push_back(bj::object{{"type", "text"}, {"text", "(no output)"}});
  bj::object result{{"content", std::move(content)}};
  if (is_tool_error_text(text)) result["isError"] = true;
  return result;
}

asio::awaitable<bj::object> route_app_mcp_tool_call(brain::Brain &brain, std::string name, bj::value args) {
  if (name.empty()) co_return text_result("tools/call needs a tool name.", true);
  if (is_tamsel_owner_tool(name)) {
    auto op = run_tamsel_owner_tool(brain, std::move(name), std::move(args));
    auto [is_error, value] = co_await std::move(op);
    co_return make_app_tool_result(is_error, std::move(value));
  }
  if (name.starts_with("app_orrin_")) {
    auto op = handle_orrin_app_tool(brain, std::move(name), std::move(args));
    auto [is_error, value] = co_await std::move(op);
    co_return make_app_tool_result(is_error, std::move(value));
  }
  if (name.starts_with("app_")) {
    auto op = execute_app_tool(brain, std::move(name), std::move(args));
    const AppToolOutcome outcome = co_await std::move(op);
    co_return text_result(outcome.text, outcome.is_error);
  }
  if (is_ide_tool_name(brain, name)) {
    auto op = run_ide_call(brain, std::move(name), std::move(args));
    co_return co_await std::move(op);
  }
  auto op = run_agent_tool(brain, std::move(name), std::move(args));
  co_return co_await std::move(op);
}

bool CountedSlots::try_take() {
  unsigned seen = count_.load();
  while (seen < limit_)
    if (count_.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

void CountedSlots::give_back() { count_.fetch_sub(1); }

CountedSlots orrin_start_approvals{1};
CountedSlots orrin_stop_approvals{1};
CountedSlots orrin_status_waits{4};

}  // namespace cvn::mcp

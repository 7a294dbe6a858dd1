#include "brain/tools/bridge_tool_calls.hpp"

#include <string>
#include <utility>

#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/dispatcher.hpp"
#include "brain/tools/tool_execution.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// What the peer receives; the refusal and failure marks stay here.
bj::object result_message(const bj::object& request, const ToolResult& result) {
  bj::object reply;
  reply["type"] = "result";
  if (const auto* id = request.if_contains("id")) reply["id"] = *id;
  reply["ok"] = true;
  if (result.image) {
    reply["result"] = bj::object{{"content", result.text}, {"image", *result.image}};
  } else {
    reply["result"] = result.text;
  }
  reply["error"] = "";
  return reply;
}

}  // namespace

asio::awaitable<std::optional<bj::object>> handle_bridge_tool_message(brain::Brain& brain, bj::value message) {
  const auto* request = message.if_object();
  if (!request) co_return std::nullopt;
  const auto* type = request->if_contains("type");
  if (!type || !type->is_string() || type->get_string() != "tool") co_return std::nullopt;

  const auto* name_value = request->if_contains("name");
  std::string name = name_value && name_value->is_string() ? std::string(name_value->get_string()) : std::string();
  const auto* args_value = request->if_contains("args");
  bj::value args = args_value ? *args_value : bj::value(bj::object());
  const auto* id_value = request->if_contains("id");
  std::string call_id = id_value && id_value->is_string() ? std::string(id_value->get_string()) : std::string();

  // The companion is no chat of this program: site connection tools stay
  // out of its reach, as they do outside the program's own chats.
  if (name.size() >= 6 && name.starts_with("site__"))
    co_return result_message(*request, ToolResult{.text = std::string(kSiteToolOutsideScope), .blocked = true});

  auto settings = brain::read_settings_document(brain.store());
  auto run = execute_tool_call(brain, brain::AgentSelector::none(),
                               providers::ToolCall{std::move(call_id), std::move(name), std::move(args), std::nullopt},
                               std::move(settings), false);
  const auto result = co_await std::move(run);
  co_return result_message(*request, result);
}

}  // namespace cvn::tools

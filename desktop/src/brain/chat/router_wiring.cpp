// Where other modules meet the UI message router and the page state: one
// line per module slot of RouterHooks and PageStateHooks. A module that is
// not built has no line, and its slot keeps its not-built default.
#include "brain/agent/agent_turn.hpp"
#include "brain/chat/agent_order.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "brain/chat/long_task_messages.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/page_state.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/cloud/link_state.hpp"
#include "brain/retrieval/service.hpp"
#include "brain/slash/slash_handler.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/workflow/run_controls.hpp"
#include "mcp/mcp_manager.hpp"

namespace cvn::chat {

RouterHooks module_router_hooks() {
  RouterHooks h;
  register_page_state_handlers(h);  // conversations: init, new_chat, switch_chat, ...
  h.handle_slash_command = slash::handle_slash_command;
  h.run_agent_turn = agent::chat_turn_runner();
  register_long_task_handlers(h);  // long tasks and workflow messages
  h.pause_retrieval_indexing = [](brain::Brain& b) {
    if (auto s = retrieval::retrieval_service(b)) retrieval::pause_retrieval_indexing(*s);
  };
  h.resolve_tool_approval = [](brain::Brain& b, const std::string& id, bool approved, bool always,
                               std::uint32_t minutes, std::optional<bool> control, std::string_view origin) {
    tools::resolve_tool_approval(
        b, id, ConfirmAnswer{.minutes = minutes, .control = control, .approved = approved, .always = always}, origin);
  };
  h.mirror_to_remote_session = [](brain::Brain& b, const boost::json::value& message) {
    cloud::mirror_agent_events_to_cloud(b, message);
  };
  h.mcp_tool_descriptors = [](brain::Brain& b) { return mcp::published_mcp_tool_descriptors(b); };
  h.stop_all_graph_runs = [](brain::Brain& b) { workflow::stop_all_workflow_runs(b); };
  h.stop_graph_run = [](brain::Brain& b, const std::string& run_id) { workflow::stop_workflow_run(b, run_id); };
  h.stop_graph_runs_of_run = [](brain::Brain& b, const std::string& agent_run_id) {
    workflow::stop_workflow_runs_of_agent_run(b, agent_run_id);
  };
  h.activate_run_tab = [](std::shared_ptr<brain::Brain>, std::string run_id) {
    return chrome::activate_run_tab(std::move(run_id));
  };
  return h;
}

PageStateHooks module_page_state_hooks() {
  PageStateHooks h;
  h.agent_list = [](brain::Brain& b) { return agent_list_fields(b); };
  h.send_chat_status = [](brain::Brain& b) { post_chat_status(b); };
  h.list_graph_runs = [](brain::Brain& b) { return workflow::list_workflow_runs(b); };
  h.longtask_state_message = [](brain::Brain& b, const std::string& conv) -> std::optional<boost::json::value> {
    auto m = long_task_state_message(b, conv);
    if (!m) return std::nullopt;
    return boost::json::value(std::move(*m));
  };
  return h;
}

}  // namespace cvn::chat

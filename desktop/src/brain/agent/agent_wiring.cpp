// Where other modules meet the agent module: one line per module slot of
// AgentHooks. A module that is not built has no line, and its slots give
// their neutral answers.
#include "brain/agent/agent_hooks.hpp"
#include "brain/brain.hpp"
#include "brain/browser/browser_choice.hpp"
#include "brain/browser/navigation.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/chat/long_task_offer.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/chrome/session_registry.hpp"
#include "brain/cloud/cloud_prices.hpp"
#include "brain/ravik/turn_points.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/tool_execution.hpp"
#include "brain/workflow/trigger_runs.hpp"
#include "common/json_convert.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/desktop_control.hpp"
#include "rt/spawn.hpp"

namespace cvn::agent {

AgentHooks module_agent_hooks() {
  AgentHooks h;
  h.run_queued_workflow = [](std::shared_ptr<brain::Brain> b, boost::json::object graph, std::string trigger_node,
                             std::string run_id) -> boost::asio::awaitable<std::optional<std::string>> {
    std::optional<std::string> node;
    if (!trigger_node.empty()) node = std::move(trigger_node);
    auto run = workflow::run_admitted_graph(
        *b, workflow::TriggerRun{"chat", std::move(node), std::move(graph), boost::json::object(), nullptr},
        std::move(run_id));
    auto outcome = co_await std::move(run);
    if (outcome.ran) co_return std::nullopt;
    co_return std::move(outcome.message);
  };
  h.collect_agent_tools = [](brain::Brain& b, const boost::json::value& settings) {
    return tools::collect_agent_tools(b, settings);
  };
  h.execute_tool_call = [](brain::Brain& b, providers::ToolCall call,
                           boost::json::value settings) -> boost::asio::awaitable<ToolCallResult> {
    boost::json::object document;
    if (auto* o = settings.if_object()) document = std::move(*o);
    auto run = tools::execute_tool_call(b, brain::AgentSelector::inherit(), std::move(call), std::move(document), true);
    auto result = co_await std::move(run);
    co_return ToolCallResult{std::move(result.id), std::move(result.name), std::move(result.text),
                             std::move(result.image)};
  };
  h.resolve_stopped_confirmations = [](brain::Brain& b, const RunSelector&, const std::vector<std::string>& run_ids) {
    tools::resolve_stopped_confirmations(b, run_ids);
  };
  h.release_desktop_control = [](brain::Brain&, const std::optional<std::string>& task, bool pause) {
    return os_tools::release_desktop_control(task, pause);
  };
  h.forget_run_in_desktop_broker = [](brain::Brain&, const std::string& task) { os_tools::forget_desktop_task(task); };
  h.resume_run_in_desktop_broker = [](brain::Brain&, const std::string& task) { os_tools::resume_desktop_task(task); };
  h.sync_desktop_control_window = [](brain::Brain& b) { os_tools::sync_desktop_control_window(b); };
  h.take_back_desktop_control = [](brain::Brain& b, bool stop) { os_tools::revoke_desktop_control(b, stop); };
  h.desktop_control_active_task = [](brain::Brain&) -> std::optional<std::string> {
    auto active = os_tools::read_desktop_control_active();
    if (!active) return std::nullopt;
    return active->task;
  };
  h.set_chrome_session_alias = [](brain::Brain&, const std::string& run_id, const std::string& key) {
    chrome::set_chrome_session_alias(run_id, key);
  };
  h.has_chrome_session = [](brain::Brain&, const std::string& key) { return chrome::has_chrome_session(key); };
  h.agent_browser_port = [](brain::Brain& b, RunOrigin origin) { return browser::agent_browser_port(b, origin); };
  h.set_chrome_session_port = [](brain::Brain&, const std::string& key, std::uint16_t port) {
    chrome::set_chrome_session_port(key, port);
  };
  h.is_own_page = [](std::string_view url) {
    boost::json::object tab;
    tab["url"] = url;
    return browser::is_internal_browser_page(tab);
  };
  h.dispose_run_browser_context = [](brain::Brain& b, const std::string& run_id) {
    rt::spawn(b.runtime(), chrome::dispose_session_context(run_id), "dispose run browser context");
  };
  h.active_browser_tab = [](brain::Brain& b) -> boost::asio::awaitable<std::optional<BrowserTab>> {
    auto finding = browser::get_active_tab(b);
    auto tab = co_await std::move(finding);
    if (!tab) co_return std::nullopt;
    BrowserTab out;
    if (auto number = browser::tab_number(*tab)) out.id = static_cast<std::int64_t>(*number);
    const auto* o = tab->if_object();
    if (const auto* url = o ? o->if_contains("url") : nullptr; url && url->is_string()) out.url = url->get_string();
    if (const auto* loading = o ? o->if_contains("loading") : nullptr) out.loading = json_value_is_truthy(*loading);
    co_return out;
  };
  h.wait_tab_loaded = [](brain::Brain& b, std::int64_t tab, std::chrono::steady_clock::time_point deadline) {
    return browser::wait_for_page_load(b, static_cast<std::uint64_t>(tab), deadline);
  };
  h.settle_page = [](brain::Brain& b, std::int64_t tab, std::chrono::milliseconds limit) {
    return browser::settle_page(b, static_cast<std::uint64_t>(tab), limit);
  };
  h.offer_long_task = chat::offer_long_task_after_step_cap;
  ravik::fill_adviser_hooks(h);
  h.load_cloud_model_list = [](brain::Brain& b) { return cloud::load_cloud_model_list(b); };
  return h;
}

}  // namespace cvn::agent

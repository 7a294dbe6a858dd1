#include "brain/tools/dispatcher.hpp"

#include <array>
#include <set>
#include <utility>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/computer_tools.hpp"
#include "brain/tools/long_task_handoff.hpp"
#include "brain/tools/page_arguments.hpp"
#include "brain/tools/task_lists.hpp"
#include "brain/tools/tool_families.hpp"
#include "brain/tools/tool_routes.hpp"
#include "rt/scope.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::tools {

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

ToolOutput plain(std::string text) { return ToolOutput{.text = std::move(text)}; }

ToolOutput refused(std::string_view text) { return ToolOutput{.text = std::string(text), .blocked = true}; }

const bj::value& arg(const bj::value& args, std::string_view key) {
  static const bj::value null;
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v ? *v : null;
}

std::optional<std::string> string_arg(const bj::value& args, std::string_view key) {
  const auto& v = arg(args, key);
  if (!v.is_string()) return std::nullopt;
  return std::string(v.get_string());
}

// A line answering text gives a plain result; an empty line says the route
// is not built. `call` runs the line with the values the body gets.
template <class F, class Call>
asio::awaitable<ToolOutput> via_text(std::string name, const std::function<F>& line, Call call) {
  if (is_empty_route(line)) co_return route_not_available(name);
  auto op = call(line);
  std::string text = co_await std::move(op);
  co_return plain(std::move(text));
}

// The same for a line whose output passes unchanged.
template <class F, class Call>
asio::awaitable<ToolOutput> via_output(std::string name, const std::function<F>& line, Call call) {
  if (is_empty_route(line)) co_return route_not_available(name);
  auto op = call(line);
  co_return co_await std::move(op);
}

template <class F>
bool is_member(const std::function<F>& test, brain::Brain& brain, std::string_view name) {
  return !is_empty_route(test) && test(brain, name);
}

// ---- families owned elsewhere, arguments as the model wrote them

asio::awaitable<std::optional<ToolOutput>> route_family(brain::Brain& brain, const ToolRoutes& r,
                                                        const std::string& name, const bj::value& args,
                                                        const bj::object& settings) {
  const auto* hub = settings.if_contains("pluginHub");
  if (hub && hub->is_bool() && hub->get_bool()) {
    if (!is_empty_route(r.plugin_tool_call)) {
      auto op = r.plugin_tool_call(brain, name, args, settings);
      if (auto out = co_await std::move(op)) co_return out;
    } else if (name == "plugin_search" || name == "plugin_run") {
      co_return route_not_available(name);
    }
  }
  if (name.size() >= 6 && name.starts_with("site__")) {
    if (!rt::current_scope()->get<ActingAgent>()) co_return refused(kSiteToolOutsideScope);
    auto op = via_output(name, r.call_site_tool, [&](const auto& f) { return f(brain, name, args); });
    co_return co_await std::move(op);
  }
  if (is_member(r.is_mcp_tool, brain, name)) {
    auto op = via_output(name, r.call_mcp_tool, [&](const auto& f) { return f(brain, name, args); });
    co_return co_await std::move(op);
  }
  if (is_member(r.is_studio_tool, brain, name)) {
    auto op = via_output(name, r.call_studio_tool, [&](const auto& f) { return f(brain, name, args); });
    co_return co_await std::move(op);
  }
  if (is_member(r.is_ide_tool, brain, name)) {
    if (is_empty_route(r.ide_tool_dispatcher)) co_return route_not_available(name);
    auto op = r.ide_tool_dispatcher(brain, name, args);
    auto answer = co_await std::move(op);
    if (!answer) co_return common::make_tool_failure_output_owned("Tool error: " + answer.error());
    co_return plain(std::move(*answer));
  }
  if (is_tamsel_employee_tool(name)) {
    auto op =
        via_text(name, r.tamsel_employee_tool_call, [&](const auto& f) { return f(brain, name, args, settings); });
    co_return co_await std::move(op);
  }
  if (is_tamsel_chat_tool(name)) {
    if (auto refusal = owner_tool_refusal(settings)) co_return plain(std::move(*refusal));
    auto op = via_text(name, r.tamsel_chat_tool_call, [&](const auto& f) { return f(brain, name, args, settings); });
    co_return co_await std::move(op);
  }
  if (is_orrin_window_tool(name)) {
    auto op = via_output(name, r.orrin_window_tool_call, [&](const auto& f) { return f(brain, name, args, settings); });
    co_return co_await std::move(op);
  }
  if (is_orrin_tool(name)) {
    auto op = via_text(name, r.orrin_tool_dispatcher, [&](const auto& f) { return f(brain, name, args, settings); });
    co_return co_await std::move(op);
  }
  if (!is_empty_route(r.chrome_link_step)) {
    auto op = r.chrome_link_step(brain, name, args);
    if (auto out = co_await std::move(op)) co_return out;
  }
  co_return std::nullopt;
}

// ---- page actions: a rebuilt argument object for the page

struct PageAction {
  std::string_view name;
  std::string_view keys[2];
  std::size_t key_count;
  bool humanized;
  bool target_keys;
  bool dialog;
};

constexpr std::array<PageAction, 9> kPageActions = {{
    {"click", {"index", {}}, 1, true, true, true},
    {"fill", {"index", "text"}, 2, true, true, true},
    {"select_option", {"index", "value"}, 2, false, true, true},
    {"press_key", {"key", {}}, 1, false, true, true},
    {"click_at", {"x", "y"}, 2, true, false, true},
    {"scroll", {"direction", {}}, 1, false, false, false},
    {"find_text", {"query", {}}, 1, false, false, false},
    {"move_mouse", {"x", "y"}, 2, false, false, false},
    {"read_selection", {{}, {}}, 0, false, false, false},
}};

const PageAction* find_page_action(std::string_view name) {
  for (const auto& a : kPageActions)
    if (a.name == name) return &a;
  return nullptr;
}

asio::awaitable<ToolOutput> run_page_action(brain::Brain& brain, const ToolRoutes& r, const PageAction& action,
                                            const bj::value& args, const bj::object& settings) {
  bj::object page_args;
  for (std::size_t i = 0; i < action.key_count; ++i) page_args[action.keys[i]] = arg(args, action.keys[i]);
  if (action.humanized) {
    if (auto h = read_humanize(args, settings); h.human) {
      page_args["human"] = true;
      page_args["speed"] = std::move(h.speed);
    }
  }
  if (action.target_keys) add_selector_keys(page_args, args);
  if (action.dialog) {
    if (auto applied = apply_dialog_options(page_args, args); !applied) co_return plain(std::move(applied.error()));
  }
  const std::string name(action.name);
  auto op = via_text(name, r.browser_page_action, [&](const auto& f) { return f(brain, name, page_args); });
  co_return co_await std::move(op);
}

// The computer tools, named once by their catalogue.
bool is_computer_tool(std::string_view name) {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& d : os_tool_definitions()) out.emplace(d.as_object().at("name").as_string());
    return out;
  }();
  return names.contains(name);
}

// ---- built-in tools, arguments read and shaped here

asio::awaitable<ToolOutput> run_builtin(brain::Brain& brain, const ToolRoutes& r, const std::string& name,
                                        const bj::value& args, const bj::object& settings) {
  if (const auto* action = find_page_action(name)) {
    auto op = run_page_action(brain, r, *action, args, settings);
    co_return co_await std::move(op);
  }
  const auto text = [&](const auto& line, auto call) { return via_text(name, line, std::move(call)); };
  const auto output = [&](const auto& line, auto call) { return via_output(name, line, std::move(call)); };
  const auto id = arg(args, "id");
  std::optional<asio::awaitable<ToolOutput>> op;
  if (name == "read_page")
    op = text(r.browser_read_page, [&](const auto& f) { return f(brain); });
  else if (name == "navigate")
    op = text(r.browser_navigate, [&](const auto& f) { return f(brain, json_text_or_empty(arg(args, "url"))); });
  else if (name == "go_back")
    op = text(r.browser_go_back, [&](const auto& f) { return f(brain); });
  else if (name == "open_tab") {
    auto url = string_arg(args, "url");
    if (url && url->empty()) url.reset();
    const auto& active = arg(args, "active");
    const bool activate = !(active.is_bool() && !active.get_bool());
    op = text(r.browser_open_tab, [&brain, url, activate](const auto& f) { return f(brain, url, activate); });
  } else if (name == "list_tabs")
    op = text(r.browser_list_tabs, [&](const auto& f) { return f(brain); });
  else if (name == "switch_tab")
    op = text(r.browser_switch_tab, [&](const auto& f) { return f(brain, id); });
  else if (name == "close_tab")
    op = text(r.browser_close_tab, [&](const auto& f) { return f(brain, id); });
  else if (name == "get_current_url")
    op = text(r.browser_get_current_url, [&](const auto& f) { return f(brain); });
  else if (name == "wait")
    op = text(r.browser_wait, [&](const auto& f) { return f(brain, args); });
  else if (name == "screenshot")
    op = output(r.browser_screenshot, [&](const auto& f) { return f(brain, settings, false); });
  else if (name == "screenshot_elements")
    op = output(r.browser_screenshot, [&](const auto& f) { return f(brain, settings, true); });
  else if (name == "ask_person_to_take_over")
    op = text(r.browser_ask_takeover, [&](const auto& f) { return f(brain, args); });
  else if (name == "upload_image")
    op = text(r.upload_image, [&](const auto& f) { return f(brain, args, settings); });
  else if (name == "remember_page")
    op = text(r.remember_page, [&](const auto& f) { return f(brain, settings); });
  else if (name == "recall")
    op = text(r.memory_recall,
              [&](const auto& f) { return f(brain, json_text_or_empty(arg(args, "query")), settings); });
  else if (name == "search_memory")
    op = text(r.memory_search, [&](const auto& f) {
      return f(brain, json_text_or_empty(arg(args, "query")), search_memory_count(arg(args, "k")), settings);
    });
  else if (name == "save_to_memory")
    op = text(r.memory_save_text, [&](const auto& f) {
      return f(brain, string_arg(args, "title"), json_text_or_empty(arg(args, "text")), settings);
    });
  else if (name == "remember_fact")
    op = text(r.memory_remember_fact, [&](const auto& f) {
      return f(brain, json_text_or_empty(arg(args, "kind")), json_text_or_empty(arg(args, "text")), settings);
    });
  else if (name == "save_skill")
    op = text(r.memory_save_skill, [&](const auto& f) {
      return f(brain, json_text_or_empty(arg(args, "name")), json_text_or_empty(arg(args, "when")),
               json_text_or_empty(arg(args, "how")), settings);
    });
  else if (name == "ravik_browse")
    op = text(r.ravik_browse, [&](const auto& f) { return f(brain, args, settings); });
  else if (name == "spawn_subagents")
    op = text(r.spawn_subagents, [&](const auto& f) { return f(brain, args, settings); });
  else if (name == "list_workflow_graphs")
    op = text(r.graph_tool_list, [&](const auto& f) { return f(brain); });
  else if (name == "save_workflow_graph")
    op = text(r.graph_tool_save, [&](const auto& f) { return f(brain, args); });
  else if (name == "run_workflow_graph")
    op = text(r.graph_tool_run, [&](const auto& f) { return f(brain, args); });
  else if (name == "delete_workflow_graph")
    op = text(r.graph_tool_delete, [&](const auto& f) { return f(brain, args); });
  else if (is_computer_tool(name))
    op = output(r.dispatch_os_tool, [&](const auto& f) { return f(brain, name, args, settings); });
  else if (name == "start_long_task")
    co_return plain(start_long_task(brain, args));
  else if (name == "get_tasks")
    co_return plain(list_tasks_text(brain));
  else if (name == "add_task")
    co_return plain(add_task_from_tool(brain, json_text_or_empty(arg(args, "text"))));
  else if (name == "complete_task")
    co_return plain(complete_task_from_tool(brain, json_text_or_empty(id)));
  else if (name == "delete_task")
    co_return plain(delete_task_from_tool(brain, json_text_or_empty(id)));
  else if (name == "update_plan")
    co_return plain(update_plan_from_tool(brain, arg(args, "steps")));
  else if (name == "get_workflows")
    co_return plain(list_workflows_text(brain));
  else if (name == "save_workflow")
    co_return plain(save_workflow_from_tool(brain, args));
  else if (name == "run_workflow")
    co_return plain(run_workflow_from_tool(brain, args));
  else if (name == "delete_workflow")
    co_return plain(delete_workflow_from_tool(brain, args));
  else
    co_return common::make_tool_failure_output_owned("Unknown tool: " + name);
  co_return co_await std::move(*op);
}

}  // namespace

ToolOutput route_not_available(std::string_view name) {
  return common::make_tool_failure_output_owned("Tool error: " + std::string(name) +
                                                " is not available in this build.");
}

asio::awaitable<ToolOutput> dispatch_tool_call(brain::Brain& brain, std::string name, bj::value args,
                                               std::optional<bj::object> given_settings) {
  const bj::object settings =
      given_settings ? std::move(*given_settings) : brain::read_settings_document(brain.store());
  const auto routes = tool_routes(brain);

  auto family = route_family(brain, *routes, name, args, settings);
  if (auto out = co_await std::move(family)) co_return std::move(*out);

  if (args.is_null()) args = bj::object{};
  if (auto claim = tool_run_claim(name); claim && claim->kind == agent::RunClaim::Kind::browser_session) {
    if (auto refusal = agent::claim_run_resource(brain, *claim)) co_return plain(std::move(*refusal));
    if (!is_empty_route(routes->hold_current_run_during_takeover)) routes->hold_current_run_during_takeover(brain);
    const auto waits = brain.state<DispatcherTimings>().waits;
    auto handback = agent::await_browser_handback(brain, waits);
    if (auto text = co_await std::move(handback)) co_return plain(std::move(*text));
  }
  auto builtin = run_builtin(brain, *routes, name, args, settings);
  co_return co_await std::move(builtin);
}

}  // namespace cvn::tools

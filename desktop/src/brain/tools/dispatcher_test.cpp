#include "brain/tools/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>

#include "brain/chat/outgoing.hpp"
#include "brain/tools/catalogue_test_util.hpp"
#include "brain/tools/dispatcher_test_util.hpp"
#include "brain/tools/tool_families.hpp"
#include "brain/tools/tool_routes.hpp"
#include "common/json.hpp"
#include "rt/scope.hpp"
#include "store/shortcuts.hpp"

namespace cvn::tools {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

using cvn::test::J;
using cvn::test::O;
using test::DispatchFixture;

// What the route lines were handed, as "line values..." texts.
class Calls {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
std::string show(const std::optional<std::uint64_t>& k) { return k ? std::to_string(*k) : "none"; }

// Fills every route line with one that records what it was handed and
// answers "<line>" as its text. Membership lines know the names given.
struct RoutedFixture : DispatchFixture {
  Calls calls;
  std::set<std::string, std::less<>> mcp_names, studio_names, ide_names;

  RoutedFixture() {
    update_tool_routes(*brain, [this](ToolRoutes& r) { fill(r); });
  }

  template <class... V>
  Task<std::string> answer(std::string line, V... values) {
    std::string call = line;
    ((call += " " + values), ...);
    calls.add(std::move(call));
    co_return line;
  }
  Task<ToolOutput> output(std::string line, std::string name, Json args) {
    calls.add(line + " " + name + " " + json::dump(args));
    co_return ToolOutput{.text = line};
  }

  void fill(ToolRoutes& r) {
    const auto d = [](const auto& v) { return json::dump(v); };
    r.plugin_tool_call = [this](brain::Brain&, std::string name, Json args,
                                Settings) -> Task<std::optional<ToolOutput>> {
      if (name != "plugin_run" && !name.starts_with("mcp__hub__")) co_return std::nullopt;
      calls.add("plugin " + name + " " + json::dump(args));
      co_return ToolOutput{.text = "plugin refusal", .is_error = true};
    };
    r.call_site_tool = [this](brain::Brain&, std::string n, Json a) { return output("site", n, a); };
    r.is_mcp_tool = [this](brain::Brain&, std::string_view n) { return mcp_names.contains(n); };
    r.call_mcp_tool = [this](brain::Brain&, std::string n, Json a) { return output("mcp", n, a); };
    r.is_studio_tool = [this](brain::Brain&, std::string_view n) { return studio_names.contains(n); };
    r.call_studio_tool = [this](brain::Brain&, std::string n, Json a) { return output("studio", n, a); };
    r.is_ide_tool = [this](brain::Brain&, std::string_view n) { return ide_names.contains(n); };
    r.ide_tool_dispatcher = [](brain::Brain&, std::string n, Json) -> Task<Result<std::string>> {
      if (n == "ide_fail") co_return fail(std::string("no project open"));
      co_return std::string("ide done");
    };
    r.tamsel_employee_tool_call = [this, d](brain::Brain&, std::string n, Json a, Settings) {
      return answer("employee", n, d(a));
    };
    r.tamsel_chat_tool_call = [this, d](brain::Brain&, std::string n, Json a, Settings) {
      return answer("chat", n, d(a));
    };
    r.orrin_window_tool_call = [this](brain::Brain&, std::string n, Json a, Settings) {
      return output("window", n, a);
    };
    r.orrin_tool_dispatcher = [this, d](brain::Brain&, std::string n, Json a, Settings) {
      return answer("orrin", n, d(a));
    };
    r.chrome_link_step = [this](brain::Brain&, std::string name, Json args) -> Task<std::optional<ToolOutput>> {
      if (!args.is_object() || !args.as_object().contains("inChrome")) co_return std::nullopt;
      calls.add("chrome " + name);
      co_return ToolOutput{.text = "The step was stopped.", .blocked = true};
    };
    r.browser_page_action = [this, d](brain::Brain&, std::string a, bj::object p) { return answer("page", a, d(p)); };
    r.browser_read_page = [this](brain::Brain&) { return answer("read_page"); };
    r.browser_navigate = [this](brain::Brain&, std::string url) { return answer("navigate", "\"" + url + "\""); };
    r.browser_go_back = [this](brain::Brain&) { return answer("go_back"); };
    r.browser_open_tab = [this](brain::Brain&, std::optional<std::string> url, bool active) {
      return answer("open_tab", show(url), std::string(active ? "active" : "background"));
    };
    r.browser_list_tabs = [this](brain::Brain&) { return answer("list_tabs"); };
    r.browser_switch_tab = [this, d](brain::Brain&, Json id) { return answer("switch_tab", d(id)); };
    r.browser_close_tab = [this, d](brain::Brain&, Json id) { return answer("close_tab", d(id)); };
    r.browser_get_current_url = [this](brain::Brain&) { return answer("get_current_url"); };
    r.browser_wait = [this, d](brain::Brain&, Json a) { return answer("wait", d(a)); };
    r.browser_screenshot = [this](brain::Brain&, Settings s, bool boxes) -> Task<ToolOutput> {
      calls.add(std::string("screenshot ") + (boxes ? "boxes " : "plain ") + json::dump(s));
      co_return ToolOutput{.text = "shot", .image = J(R"({"mediaType":"image/png","data":"AA=="})"), .is_error = true};
    };
    r.browser_ask_takeover = [this, d](brain::Brain&, Json a) { return answer("ask_takeover", d(a)); };
    r.upload_image = [this, d](brain::Brain&, Json a, Settings s) { return answer("upload", d(a), d(s)); };
    r.remember_page = [this, d](brain::Brain&, Settings s) { return answer("remember_page", d(s)); };
    r.memory_recall = [this, d](brain::Brain&, std::string q, Settings s) {
      return answer("recall", "\"" + q + "\"", d(s));
    };
    r.memory_search = [this](brain::Brain&, std::string q, std::optional<std::uint64_t> k, Settings) {
      return answer("search", "\"" + q + "\"", show(k));
    };
    r.memory_save_text = [this](brain::Brain&, std::optional<std::string> title, std::string text, Settings) {
      return answer("save_text", show(title), "\"" + text + "\"");
    };
    r.memory_remember_fact = [this](brain::Brain&, std::string kind, std::string text, Settings) {
      return answer("fact", "\"" + kind + "\"", "\"" + text + "\"");
    };
    r.memory_save_skill = [this](brain::Brain&, std::string n, std::string w, std::string h, Settings) {
      return answer("skill", "\"" + n + "\"", "\"" + w + "\"", "\"" + h + "\"");
    };
    r.graph_tool_list = [this](brain::Brain&) { return answer("graph_list"); };
    r.graph_tool_save = [this, d](brain::Brain&, Json a) { return answer("graph_save", d(a)); };
    r.graph_tool_run = [this, d](brain::Brain&, Json a) { return answer("graph_run", d(a)); };
    r.graph_tool_delete = [this, d](brain::Brain&, Json a) { return answer("graph_delete", d(a)); };
    r.ravik_browse = [this, d](brain::Brain&, Json a, Settings) { return answer("ravik", d(a)); };
    r.spawn_subagents = [this, d](brain::Brain&, Json a, Settings) { return answer("subagents", d(a)); };
    r.dispatch_os_tool = [this](brain::Brain&, std::string n, Json a, Settings) { return output("os", n, a); };
  }

  // Inside the acting-agent scope that tool execution sets.
  ToolOutput call_as_agent(const std::string& name, std::string_view args) {
    auto scope = rt::current_scope()->with<ActingAgent>(std::nullopt);
    return rt::test::run_task(runtime, rt::within(scope, dispatch_tool_call(*brain, name, J(args), bj::object{})));
  }
};

struct Expect {
  std::string text;
  std::vector<std::string> calls;
  bool is_error = false;
  bool blocked = false;
};

void check(const ToolOutput& out, Calls& calls, const Expect& e, const std::string& what) {
  EXPECT_EQ(out.text, e.text) << what;
  EXPECT_EQ(calls.take(), e.calls) << what;
  EXPECT_EQ(out.is_error, e.is_error) << what;
  EXPECT_EQ(out.blocked, e.blocked) << what;
}

using RouteOrder = RoutedFixture;

TEST_F(RouteOrder, FamiliesInTheirOrder) {
  mcp_names = {"read_page", "mcp__hub__x", "mcp__srv__t", "tamsel_overview"};
  studio_names = {"studio_cut", "orrin_ask"};
  ide_names = {"ide_open", "ide_fail", "studio_cut"};
  const std::string hub_on = R"({"pluginHub":true})";
  const struct {
    std::string name, args, settings;
    Expect expect;
  } cases[] = {
      // An MCP tool named like a built-in goes to MCP, with the arguments as written.
      {"read_page", "null", "{}", {"mcp", {"mcp read_page null"}}},
      // The plugin line is asked only while the hub is on.
      {"mcp__hub__x", "{}", hub_on, {"plugin refusal", {"plugin mcp__hub__x {}"}, true}},
      {"mcp__hub__x", "{}", R"({"pluginHub":1})", {"mcp", {"mcp mcp__hub__x {}"}}},
      {"mcp__srv__t", "[1]", hub_on, {"mcp", {"mcp mcp__srv__t [1]"}}},
      {"plugin_run", "{}", hub_on, {"plugin refusal", {"plugin plugin_run {}"}, true}},
      {"plugin_run", "{}", "{}", {"Unknown tool: plugin_run", {}, true}},
      // Studio before the code workspace; the Orrin test comes after the studio.
      {"studio_cut", "{}", "{}", {"studio", {"studio studio_cut {}"}}},
      {"orrin_ask", "{}", "{}", {"studio", {"studio orrin_ask {}"}}},
      {"ide_open", "{}", "{}", {"ide done", {}}},
      {"ide_fail", "{}", "{}", {"Tool error: no project open", {}, true}},
      {"tamsel_context", "null", "{}", {"employee", {"employee tamsel_context null"}}},
      {"tamsel_overview", "{}", "{}", {"mcp", {"mcp tamsel_overview {}"}}},
      {"tamsel_find_tasks", "{}", "{}", {"chat", {"chat tamsel_find_tasks {}"}}},
      {"tamsel_find_tasks",
       "{}",
       R"({"_tamselRun":{"runId":"r","issueId":"i","agentId":"a","companyId":"c"}})",
       {std::string(kOwnerToolRefusal), {}}},
      {"tamsel_context",
       "{}",
       R"({"_tamselRun":{"runId":"r","issueId":"i","agentId":"a","companyId":"c"}})",
       {"employee", {"employee tamsel_context {}"}}},
      // The window set is tested before Orrin's whole set.
      {"orrin_window_read", "{}", "{}", {"window", {"window orrin_window_read {}"}}},
      {"orrin_errand_list", "{}", "{}", {"orrin", {"orrin orrin_errand_list {}"}}},
      {"click", R"({"inChrome":1})", "{}", {"The step was stopped.", {"chrome click"}, false, true}},
      // Outside the acting-agent scope a site tool is refused; a name with
      // one underscore after "site" is no site tool.
      {"site__", "{}", "{}", {std::string(kSiteToolOutsideScope), {}, false, true}},
      {"site__mail__send", "{}", "{}", {std::string(kSiteToolOutsideScope), {}, false, true}},
      {"site_mail", "{}", "{}", {"Unknown tool: site_mail", {}, true}},
      {"read_pages", "{}", "{}", {"Unknown tool: read_pages", {}, true}},
      {"", "{}", "{}", {"Unknown tool: ", {}, true}},
  };
  for (const auto& c : cases) check(call(c.name, c.args, O(c.settings)), calls, c.expect, c.name + " " + c.settings);

  check(call_as_agent("site__", "null"), calls, {"site", {"site site__ null"}}, "site__ in scope");
  check(call_as_agent("site__mail__send", "{}"), calls, {"site", {"site site__mail__send {}"}}, "site tool in scope");
}

TEST_F(RouteOrder, EmployeeRunMarkerRefusesOwnerTools) {
  auto scope = rt::current_scope()->with<chat::CurrentTamselRunId>("run-1");
  const auto out = rt::test::run_task(
      runtime, rt::within(scope, dispatch_tool_call(*brain, "tamsel_overview", J("{}"), bj::object{})));
  check(out, calls, {std::string(kOwnerToolRefusal), {}}, "marker");
}

using BuiltinArguments = RoutedFixture;

TEST_F(BuiltinArguments, PageActionsAndBodies) {
  const std::string humanize = R"({"humanize":true})";
  const struct {
    std::string name, args, settings;
    Expect expect;
  } cases[] = {
      {"click", "null", "{}", {"page", {R"(page click {"index":null})"}}},
      {"click", "null", humanize, {"page", {R"(page click {"index":null,"human":true,"speed":null})"}}},
      {"click",
       R"({"index":3,"selector":" #b ","label":5,"expect":"done","dialog":" Accept ","extra":1})",
       "{}",
       {"page", {R"(page click {"index":3,"selector":"#b","expect":"done","dialog":"accept"})"}}},
      {"fill",
       R"({"index":1,"text":"hi","human":false})",
       humanize,
       {"page", {R"(page fill {"index":1,"text":"hi"})"}}},
      {"fill",
       R"({"index":1,"text":"hi"})",
       R"({"humanize":true,"humanizeSpeed":"instant"})",
       {"page", {R"(page fill {"index":1,"text":"hi"})"}}},
      {"fill",
       R"({"index":1,"text":"hi","speed":"fast"})",
       R"({"humanize":1,"humanizeSpeed":"slow"})",
       {"page", {R"(page fill {"index":1,"text":"hi","human":true,"speed":"fast"})"}}},
      {"select_option",
       R"({"index":2,"value":"b","label":"Size"})",
       humanize,
       {"page", {R"(page select_option {"index":2,"value":"b","label":"Size"})"}}},
      {"press_key",
       R"({"key":"Enter","dialog_text":"ok"})",
       "{}",
       {"page", {R"(page press_key {"key":"Enter","dialog":"accept","dialogText":"ok"})"}}},
      {"click_at",
       R"({"x":1,"y":2,"selector":"#a"})",
       humanize,
       {"page", {R"(page click_at {"x":1,"y":2,"human":true,"speed":null})"}}},
      {"scroll",
       R"({"direction":"down","selector":"#a","dialog":"bad"})",
       humanize,
       {"page", {R"(page scroll {"direction":"down"})"}}},
      {"find_text", R"({"query":"x","human":true})", "{}", {"page", {R"(page find_text {"query":"x"})"}}},
      {"move_mouse", R"({"x":5})", humanize, {"page", {R"(page move_mouse {"x":5,"y":null})"}}},
      {"read_selection", R"({"a":1})", "{}", {"page", {"page read_selection {}"}}},
      // A dialog option that does not read is the answer; the page is not touched.
      {"click",
       R"({"index":1,"dialog":"ok"})",
       "{}",
       {R"(Error: dialog must be "accept" or "dismiss", not "ok".)", {}}},
      {"read_page", "null", "{}", {"read_page", {"read_page"}}},
      {"navigate", R"({"url":0})", "{}", {"navigate", {R"(navigate "")"}}},
      {"navigate", R"({"url":"example.org"})", "{}", {"navigate", {R"(navigate "example.org")"}}},
      {"go_back", "{}", "{}", {"go_back", {"go_back"}}},
      {"open_tab", R"({"url":"","active":"false"})", "{}", {"open_tab", {"open_tab none active"}}},
      {"open_tab", R"({"url":5,"active":0})", "{}", {"open_tab", {"open_tab none active"}}},
      {"open_tab", R"({"url":"a.org","active":false})", "{}", {"open_tab", {R"(open_tab "a.org" background)"}}},
      {"list_tabs", "{}", "{}", {"list_tabs", {"list_tabs"}}},
      {"switch_tab", "{}", "{}", {"switch_tab", {"switch_tab null"}}},
      {"close_tab", R"({"id":"7"})", "{}", {"close_tab", {R"(close_tab "7")"}}},
      {"get_current_url", "{}", "{}", {"get_current_url", {"get_current_url"}}},
      {"wait", "null", "{}", {"wait", {"wait {}"}}},
      {"ask_person_to_take_over",
       R"({"reason":"captcha"})",
       "{}",
       {"ask_takeover", {R"(ask_takeover {"reason":"captcha"})"}}},
      {"upload_image", R"({"index":1})", R"({"a":1})", {"upload", {R"(upload {"index":1} {"a":1})"}}},
      {"remember_page", "{}", R"({"a":1})", {"remember_page", {R"(remember_page {"a":1})"}}},
      {"recall", R"({"query":["a","b"]})", R"({"a":1})", {"recall", {R"(recall "a,b" {"a":1})"}}},
      {"search_memory", R"({"query":"q","k":0})", "{}", {"search", {R"(search "q" none)"}}},
      {"search_memory", R"({"query":"q"})", "{}", {"search", {R"(search "q" none)"}}},
      {"search_memory", R"({"query":"q","k":"abc"})", "{}", {"search", {R"(search "q" none)"}}},
      {"search_memory", R"({"query":"q","k":0.5})", "{}", {"search", {R"(search "q" 1)"}}},
      {"search_memory", R"({"query":"q","k":7.9})", "{}", {"search", {R"(search "q" 7)"}}},
      {"search_memory", R"({"query":false,"k":-2})", "{}", {"search", {R"(search "" 1)"}}},
      {"save_to_memory", R"({"title":5,"text":"note"})", "{}", {"save_text", {R"(save_text none "note")"}}},
      {"save_to_memory", R"({"title":"T","text":null})", "{}", {"save_text", {R"(save_text "T" "")"}}},
      {"remember_fact", R"({"kind":"pref","text":true})", "{}", {"fact", {R"(fact "pref" "true")"}}},
      {"save_skill", R"({"name":"n","when":"w"})", "{}", {"skill", {R"(skill "n" "w" "")"}}},
      {"ravik_browse", "null", "{}", {"ravik", {"ravik {}"}}},
      {"spawn_subagents", R"({"tasks":[]})", "{}", {"subagents", {R"(subagents {"tasks":[]})"}}},
      {"list_workflow_graphs", "{}", "{}", {"graph_list", {"graph_list"}}},
      {"save_workflow_graph", R"({"g":1})", "{}", {"graph_save", {R"(graph_save {"g":1})"}}},
      {"run_workflow_graph", R"({"id":"g"})", "{}", {"graph_run", {R"(graph_run {"id":"g"})"}}},
      {"delete_workflow_graph", R"({"id":"g"})", "{}", {"graph_delete", {R"(graph_delete {"id":"g"})"}}},
      {"run_command", "null", "{}", {"os", {"os run_command {}"}}},
      {"share_path", R"({"path":"/tmp"})", "{}", {"os", {R"(os share_path {"path":"/tmp"})"}}},
      {"screenshot_desktop", "{}", "{}", {"os", {"os screenshot_desktop {}"}}},
  };
  for (const auto& c : cases) check(call(c.name, c.args, O(c.settings)), calls, c.expect, c.name + " " + c.args);

  // A body's whole output passes unchanged, picture and marks included.
  const auto shot = call("screenshot_elements", "{}", O(R"({"visionEnabled":false})"));
  EXPECT_EQ(shot.text, "shot");
  EXPECT_EQ(json::dump(*shot.image), R"({"mediaType":"image/png","data":"AA=="})");
  EXPECT_TRUE(shot.is_error);
  EXPECT_EQ(calls.take(), std::vector<std::string>{R"(screenshot boxes {"visionEnabled":false})"});
  call("screenshot", "{}");
  EXPECT_EQ(calls.take(), std::vector<std::string>{"screenshot plain {}"});
}

TEST_F(BuiltinArguments, SettingsReadFromTheStoreWhenNotGiven) {
  auto settings = store::read_local_store_value(*store, "settings");
  bj::object s = settings.is_object() ? settings.as_object() : bj::object{};
  s["humanize"] = true;
  s["humanizeSpeed"] = "slow";
  store::write_local_store_value(*store, "settings", s);
  check(call("click", R"({"index":1})", std::nullopt), calls,
        {"page", {R"(page click {"index":1,"human":true,"speed":"slow"})"}}, "stored settings");
}

using EmptyRoutes = DispatchFixture;

TEST_F(EmptyRoutes, AnswerThatTheRouteIsNotBuilt) {
  for (const auto* name : {"recall", "ravik_browse", "list_workflow_graphs", "tamsel_context", "tamsel_overview",
                           "orrin_window_do", "orrin_ask"}) {
    const auto out = call(name, "{}");
    EXPECT_EQ(out.text, "Tool error: " + std::string(name) + " is not available in this build.") << name;
    EXPECT_TRUE(out.is_error) << name;
    EXPECT_FALSE(out.blocked) << name;
  }
  // Membership lines without an owner find nothing; the hub's own tools say
  // that the hub is missing only while it is switched on.
  EXPECT_EQ(call("mcp__srv__tool", "{}").text, "Unknown tool: mcp__srv__tool");
  EXPECT_EQ(call("plugin_search", "{}").text, "Unknown tool: plugin_search");
  EXPECT_EQ(call("plugin_search", "{}", O(R"({"pluginHub":true})")).text,
            "Tool error: plugin_search is not available in this build.");
  EXPECT_EQ(
      call("tamsel_overview", "{}", O(R"({"_tamselRun":{"runId":"r","issueId":"i","agentId":"a","companyId":"c"}})"))
          .text,
      kOwnerToolRefusal);
  // Site tools inside the scope reach their empty line.
  auto scope = rt::current_scope()->with<ActingAgent>(std::string("agent-1"));
  const auto site =
      rt::test::run_task(runtime, rt::within(scope, dispatch_tool_call(*brain, "site__x", J("{}"), bj::object{})));
  EXPECT_EQ(site.text, "Tool error: site__x is not available in this build.");
}

TEST_F(EmptyRoutes, EveryCatalogueNameHasARoute) {
  // The computer tools answer at once while system control is off.
  store::write_local_store_value(*store, "settings", J(R"({"osAutomation":"off"})"));
  for (const auto& d : test::all_definitions()) {
    const std::string name(d.as_object().at("name").as_string());
    EXPECT_FALSE(call(name, "{}").text.starts_with("Unknown tool:")) << name;
  }
}

// The browser claim runs on a runtime of one thread, so what a route line
// posts runs only once the call waits.
struct BrowserClaim : RoutedFixture {
  rt::Runtime single{rt::RuntimeSettings{1, 1}};
  std::function<void()> on_hold;

  BrowserClaim() {
    brain->state<DispatcherTimings>().waits.handback_poll = std::chrono::milliseconds(5);
    update_tool_routes(*brain, [this](ToolRoutes& r) {
      r.hold_current_run_during_takeover = [this](brain::Brain&) {
        calls.add("hold");
        if (on_hold) asio::post(single.executor(), on_hold);
      };
    });
  }
  std::string admit_with_browser(std::string conversation) {
    return admit(std::move(conversation), {agent::RunClaim::browser_session("shared")});
  }
  ToolOutput call_on_single(const std::string& run, const std::string& name) {
    return rt::test::run_task(single,
                              agent::with_current_run(run, dispatch_tool_call(*brain, name, J("{}"), bj::object{})));
  }
};

TEST_F(BrowserClaim, AnotherRunHoldsTheBrowser) {
  const auto holder = admit_with_browser("c1");
  const auto other = admit("c2");
  const auto refused = call_in_run(other, "read_page", "{}");
  EXPECT_FALSE(refused.text.empty());
  EXPECT_FALSE(refused.is_error);
  EXPECT_FALSE(refused.blocked);
  EXPECT_EQ(calls.take(), std::vector<std::string>{});  // the page was not touched
  // The same refusal outside a run; the holder itself is not blocked by its claim.
  EXPECT_EQ(text("click", "{}"), refused.text);
  calls.take();
  EXPECT_EQ(call_in_run(holder, "read_page", "{}").text, "read_page");
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"hold", "read_page"}));
  // Tools without the browser claim run beside the holder.
  EXPECT_EQ(call_in_run(other, "recall", "{}").text, "recall");
  // The claim made by a run stays with it.
  agent::finish_agent_run(*brain, holder);
  EXPECT_EQ(call_in_run(other, "go_back", "{}").text, "go_back");
  const auto third = admit("c3");
  EXPECT_NE(call_in_run(third, "go_back", "{}").text, "go_back");
}

TEST_F(BrowserClaim, TakenOverRunWaitsForTheHandBack) {
  const auto run = admit_with_browser("c1");
  ASSERT_TRUE(agent::set_run_taken_over(*brain, run, true));
  on_hold = [this, run] { agent::set_run_taken_over(*brain, run, false); };
  EXPECT_EQ(call_on_single(run, "click").text, agent::kHandedBack);
  EXPECT_EQ(calls.take(), std::vector<std::string>{"hold"});

  ASSERT_TRUE(agent::set_run_taken_over(*brain, run, true));
  on_hold = [this, run] { agent::stop_agent_runs(*brain, agent::RunSelector::run(run)); };
  EXPECT_EQ(call_on_single(run, "navigate").text, agent::kStoppedWhileTakenOver);
  EXPECT_EQ(calls.take(), std::vector<std::string>{"hold"});
}

}  // namespace
}  // namespace cvn::tools

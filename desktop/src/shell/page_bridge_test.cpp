#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "shell/history.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs_test_util.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

struct BridgeFixture : test::BrowserFixture {
  rt::Runtime runtime;
  BridgeFixture() {
    ready();
    auto& s = browser->bridge;
    s.timeout = 600ms;
    s.start_window = 200ms;
    s.start_window_after_silence = 60ms;
    s.probe_interval = 20ms;
  }
  std::future<bj::value> send(std::uint64_t id, bj::value message) {
    return boost::asio::co_spawn(runtime.executor(), send_to_tab(*browser, id, std::move(message)),
                                 boost::asio::use_future);
  }
  // The request id of the latest delivery script in the slot, once there is one.
  std::optional<std::string> delivered(std::size_t slot, std::size_t nth) {
    auto v = host.webview(tab_label(slot));
    std::size_t seen = 0;
    static const std::regex rid(R"re(var rid="(c[0-9]+-[0-9a-f]{32})")re");
    for (const auto& script : v->evaluated_isolated) {
      std::smatch m;
      if (std::regex_search(script, m, rid) && seen++ == nth) return m[1].str();
    }
    return std::nullopt;
  }
  // Plays the page's part: probes are answered while `answering` (the main
  // thread runs their completions), and the content handler replies.
  bj::value drive(std::future<bj::value>& answer, std::size_t slot, std::size_t nth, bool answering,
                  std::optional<bj::value> reply) {
    bool replied = false;
    while (answer.wait_for(5ms) != std::future_status::ready) {
      if (answering) host.drain();
      if (reply && !replied)
        if (auto rid = delivered(slot, nth)) {
          EXPECT_TRUE(page_bridge(*browser, tab_label(slot), "response", bj::object{{"reqId", *rid}, {"resp", *reply}}));
          replied = true;
        }
    }
    return answer.get();
  }
  std::size_t pending() {
    std::lock_guard lock(browser->requests_mutex);
    return browser->pending_requests.size();
  }
};

TEST(PageBridge, ScriptsAndTimeouts) {
  test::BrowserFixture f;
  const std::string script = build_page_message_script("c1-ab", *json::parse(R"({"action":"read","t":"</script>"})"), 42);
  EXPECT_TRUE(script.starts_with(R"((function(){var rid="c1-ab",msg={"action":"read","t":"</script>"},startBy=42,n=0;)"));
  EXPECT_NE(script.find("window.__cvnInvoke('page_bridge',{kind:'response',payload:{reqId:rid,resp:null}})"),
            std::string::npos);
  EXPECT_EQ(build_observer_script(true, "to\"k"),
            R"((function(){try{if(window.__qovObserve)window.__qovObserve(true,"to\"k");}catch(e){}})();)");
  EXPECT_EQ(build_observer_script(false, ""),
            R"((function(){try{if(window.__qovObserve)window.__qovObserve(false,"");}catch(e){}})();)");

  auto& b = *f.browser;
  EXPECT_EQ(page_message_timeout(b, *json::parse(R"({"human":true,"action":"waitFor"})")), 45s);
  EXPECT_EQ(page_message_timeout(b, *json::parse(R"({"action":"settle"})")), 3s);
  EXPECT_EQ(page_message_timeout(b, *json::parse(R"({"action":"click","human":1})")), 20s);
  EXPECT_EQ(page_message_timeout(b, bj::value("x")), 20s);
  const std::string a = make_page_request_id(b), c = make_page_request_id(b);
  EXPECT_TRUE(std::regex_match(a, std::regex("c1-[0-9a-f]{32}"))) << a;
  EXPECT_TRUE(c.starts_with("c2-"));
}

TEST(PageBridge, SendToTab) {
  BridgeFixture f;
  auto& b = *f.browser;
  const auto id = f.tab_id_of(create_tab(b, std::string("https://page.example/"), true));

  // The page answers.
  auto answer = f.send(id, *json::parse(R"({"action":"read"})"));
  EXPECT_EQ(f.drive(answer, 0, 0, true, *json::parse(R"({"ok":true,"text":"hi"})")), *json::parse(R"({"ok":true,"text":"hi"})"));
  EXPECT_EQ(f.pending(), 0u);
  // Delivered in the isolated world only, never in the page's own.
  EXPECT_TRUE(f.host.webview("tab-0")->evaluated.empty());

  // A blocked page stops answering the probe: the not-answering reply after
  // the start window, and the next message waits only the shorter one.
  auto start = std::chrono::steady_clock::now();
  answer = f.send(id, *json::parse(R"({"action":"click"})"));
  auto blocked = f.drive(answer, 0, 1, false, std::nullopt);
  EXPECT_EQ(blocked, (bj::object{{"ok", false}, {"error", kNotAnsweringError}}));
  EXPECT_EQ(f.pending(), 0u);
  {
    std::lock_guard lock(b.tabs_mutex);
    EXPECT_TRUE(b.tabs.not_answering[0]);
  }
  f.host.drain();  // the blocked page's probe answers come in late
  start = std::chrono::steady_clock::now();
  answer = f.send(id, *json::parse(R"({"action":"click"})"));
  EXPECT_EQ(f.drive(answer, 0, 2, false, std::nullopt), blocked);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 190ms);

  // A live page that never replies: null at the time limit, flag cleared.
  f.host.drain();
  answer = f.send(id, *json::parse(R"({"action":"click"})"));
  EXPECT_EQ(f.drive(answer, 0, 3, true, std::nullopt), bj::value(nullptr));
  {
    std::lock_guard lock(b.tabs_mutex);
    EXPECT_FALSE(b.tabs.not_answering[0]);
  }
  EXPECT_EQ(f.pending(), 0u);

  // A navigation clears the flag too; a tab that is not open, or a web view
  // that refuses scripts, answers null at once.
  EXPECT_EQ(f.send(999, bj::object{}).get(), bj::value(nullptr));
  f.host.refuse_evaluations("tab-0", true);
  EXPECT_EQ(f.send(id, bj::object{}).get(), bj::value(nullptr));
  EXPECT_EQ(f.pending(), 0u);
}

TEST(PageBridge, BridgeKindsAndObserver) {
  test::BrowserFixture f;
  f.ready();
  auto& b = *f.browser;
  create_tab(b, std::string("https://a.example/"), true);
  create_tab(b, std::string("https://b.example/"), false);

  EXPECT_EQ(page_bridge(b, "sidebar", "report", bj::object{}), Status(fail(std::string(kPageBridgeOnlyTabs))));
  EXPECT_TRUE(page_bridge(b, "tab-0", "response", bj::object{{"reqId", "c9-none"}, {"resp", 1}}));
  EXPECT_TRUE(page_bridge(b, "tab-0", "whatever", bj::value(3)));

  std::vector<bj::value> reports, observations;
  b.teach.report = [&](const bj::value& v) { reports.push_back(v); };
  b.teach.observation = [&](const bj::value& v) { observations.push_back(v); };
  EXPECT_TRUE(page_bridge(b, "tab-1", "report", bj::object{{"title", "Bee"}, {"loaded", true}}));
  EXPECT_TRUE(page_bridge(b, "tab-1", "observe", bj::object{{"kind", "click"}}));
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(observations.size(), 1u);
  EXPECT_EQ(query_tabs(b, {})[1].as_object().at("title"), "Bee");

  // The observer reaches every open tab, and each page that loads later.
  set_tabs_observer(b, true, std::string("tok"));
  const std::string on = build_observer_script(true, "tok");
  for (const char* label : {"tab-0", "tab-1"}) {
    auto v = f.host.webview(label);
    ASSERT_FALSE(v->evaluated_isolated.empty());
    EXPECT_EQ(v->evaluated_isolated.back(), on);
  }
  EXPECT_FALSE(f.host.webview("tab-2"));
  on_tab_report(b, "tab-1", bj::object{{"loaded", true}});
  EXPECT_EQ(f.host.webview("tab-1")->evaluated_isolated.size(), 2u);
  // A tab whose slot gets its web view now hears of the observer when it loads.
  create_tab(b, std::string("https://c.example/"), false);
  on_tab_report(b, "tab-2", bj::object{{"loaded", true}});
  ASSERT_TRUE(f.host.webview("tab-2"));
  EXPECT_EQ(f.host.webview("tab-2")->evaluated_isolated, std::vector<std::string>{on});
  set_tabs_observer(b, false, std::nullopt);
  EXPECT_EQ(f.host.webview("tab-0")->evaluated_isolated.back(), build_observer_script(false, ""));
  on_tab_report(b, "tab-1", bj::object{{"loaded", true}});
  EXPECT_EQ(f.host.webview("tab-1")->evaluated_isolated.size(), 3u);
}

// The commands as pages reach them.
TEST(TabCommands, ArgumentsRefusalsAndEvents) {
  test::BrowserFixture f;
  f.ready();
  rt::Runtime runtime;
  ui::CommandTable table;
  register_tab_commands(table);
  register_history_commands(table);
  auto call = [&](std::string_view name, const char* args, std::string label = "main") {
    ui::CommandContext cx(f.host, runtime, std::move(label));
    return table.slot(*context::command_index(name)).sync(cx, ui::Payload(*json::parse(args)));
  };

  auto created = call("tabs_create", "{}");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->as_object().at("url"), "pw://localhost/newtab");
  EXPECT_EQ(created->as_object().at("active"), true);
  auto hidden = call("tabs_create", R"({"url":"example.org","active":false})");
  EXPECT_EQ(hidden->as_object().at("active"), false);

  for (const char* args : {R"j({"url":"  JavaScript:alert(1)"})j", R"j({"url":"java\tscript:alert(1)"})j"}) {
    EXPECT_EQ(call("tabs_create", args), ui::Answer(fail(std::string(kScriptAddressRefused)))) << args;
    EXPECT_EQ(call("tabs_navigate", args), ui::Answer(fail(std::string(kScriptAddressRefused)))) << args;
  }
  EXPECT_EQ(call("tabs_update", R"j({"props":{"url":"javascript:x"}})j"), ui::Answer(fail(std::string(kScriptAddressRefused))));
  EXPECT_EQ(call("tabs_query", R"({"info":null})")->as_array().size(), 2u);

  EXPECT_EQ(call("tabs_update", R"({"props":{"url":"https://c.example/"}})"), ui::Answer(bj::value(nullptr)));
  EXPECT_EQ(f.view_url(0), "https://c.example/");
  EXPECT_EQ(call("tabs_update", R"({"props":{"active":true}})"), ui::Answer(bj::value(nullptr)));
  auto switched = call("tabs_update", R"({"tabId":2,"props":{"active":true}})");
  EXPECT_EQ(switched->as_object().at("active"), true);
  EXPECT_EQ(call("tabs_find", R"({"tabId":77,"text":"x","opts":null})"), ui::Answer(bj::value(nullptr)));
  EXPECT_FALSE(call("tabs_get", R"({"tabId":"1"})"));  // argument errors come from the table

  EXPECT_EQ(call("page_bridge", R"({"kind":"report","payload":{}})", "sidebar"),
            ui::Answer(fail(std::string(kPageBridgeOnlyTabs))));
  EXPECT_EQ(call("page_bridge", R"({"kind":"report","payload":{"title":"T"}})", "tab-1"), ui::Answer(bj::value(nullptr)));

  f.sink->take();
  auto list = call("bookmark_add", R"({"url":"https://c.example/","title":"C"})");
  EXPECT_EQ(list->as_array().size(), 1u);
  EXPECT_TRUE(call("bookmark_add", R"({"url":"https://c.example/","title":"C"})"));
  EXPECT_TRUE(call("bookmark_remove", R"({"url":"https://none/"})"));
  auto changed = f.sink->of("bookmarks-changed");
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].label, "*");
  EXPECT_EQ(changed[2].payload.as_object().at("list"), *list);
  EXPECT_EQ(call("history_query", R"({"q":"c.example"})")->as_array().size(), 1u);
}

}  // namespace
}  // namespace cvn::shell

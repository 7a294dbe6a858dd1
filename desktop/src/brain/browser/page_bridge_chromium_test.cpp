// The page script, the dispatch shim and the dialog watcher in a real
// Chromium on the test's own X display, reached through the DevTools route.
#include "brain/browser/page_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "brain/browser/dialog_words.hpp"
#include "brain/browser/page_fixtures_test_util.hpp"
#include "brain/browser/page_scripts.hpp"
#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"
#include "support/http_test_server.hpp"
#include "platform/os/synthetic_input.hpp"
#include "ui/tab_access.hpp"

namespace cvn::browser {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using chrome::test::run;

const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> p = {
      {"/read", std::string(test::kReadFixture)},
      {"/act", R"P(<!doctype html><title>Act</title><body>
<form id="f" action="/done.html"><input id="q" name="q" value=""><button type="submit">Send</button></form>
<form id="g" action="/done.html"><input id="r" name="r" value=""></form>
<div id="rich" contenteditable="true" aria-label="Rich" style="min-height:20px"></div>
<div id="dd" role="button" style="width:200px">Country <input id="ddq" placeholder="Type"></div>
<ul id="opts"></ul>
<p id="many">apple one apple two apple three apple four apple five apple six apple seven apple eight apple nine apple ten apple eleven apple twelve</p>
<label for="file1"><button type="button" id="up">Upload</button></label>
<input type="file" id="file1" name="photo" accept="image/*" style="display:none">
<input type="file" name="other">
<script>
window.keydowns = 0; window.mouseEvents = 0;
document.getElementById('q').addEventListener('keydown', function () { window.keydowns++; });
document.getElementById('g').addEventListener('keydown', function (e) { if (e.key === 'Enter') e.preventDefault(); });
var rich = document.getElementById('rich');
rich.addEventListener('input', function () { rich.textContent = ''; });
document.getElementById('ddq').addEventListener('input', function () {
  document.getElementById('opts').innerHTML = this.value ? '<li role="option">Norway</li><li role="option">Sweden</li>' : '';
});
document.getElementById('opts').addEventListener('click', function (e) { window.picked = e.target.textContent; });
['mousemove', 'mouseover', 'pointermove', 'mousedown', 'click'].forEach(function (t) {
  document.addEventListener(t, function () { window.mouseEvents++; }, true);
});
</script></body>)P"},
      {"/done.html", "<!doctype html><title>Done</title><p>done</p>"},
      {"/next.html", "<!doctype html><title>Next</title><p>next</p>"},
      {"/ticker", R"P(<!doctype html><title>Ticker</title><body><p>tick</p><script>
setInterval(function () { document.body.setAttribute('data-t', String(Date.now())); }, 30);
</script></body>)P"},
      {"/grow", R"P(<!doctype html><title>Grow</title><body><script>
setInterval(function () { document.body.appendChild(document.createElement('div')); }, 200);
</script></body>)P"},
      {"/leave", R"P(<!doctype html><title>Leave</title><body><a id="away" href="/nocontent">Away</a></body>)P"},
      {"/dlg", R"P(<!doctype html><title>Dialogs</title><body>
<button onclick="window.got = confirm('Delete it?')">Confirm</button>
<button onclick="window.got = prompt('Name?', 'Ann')">Prompt</button>
<button onclick="alert('Saved'); window.got = 'alerted'">Alert</button>
<button onclick="setTimeout(function () { window.got = confirm('Later?'); }, window.delay)">Late</button>
<button onclick="for (var i = 0; i < 25; i++) alert('n' + i); window.got = 'done'">Many</button>
</body>)P"},
      {"/frozen", R"P(<!doctype html><title>Frozen</title><body><button>Only</button><script>
window.chrome = Object.freeze({ runtime: Object.freeze({ id: 'page' }) });
</script></body>)P"},
  };
  return p;
}

class PageBridgeChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
    server_.set_responder([](const cvn::test::RecordedRequest& r) {
      std::string path = r.target.substr(0, r.target.find('?'));
      // A navigation that starts and never replaces the document.
      if (path == "/nocontent") return cvn::test::ScriptedReply::text(204, "");
      auto it = pages().find(path);
      if (it == pages().end()) return cvn::test::ScriptedReply::text(404, "none");
      return cvn::test::ScriptedReply::text(200, it->second, "text/html; charset=utf-8");
    });
    cvn::test::ChromiumOptions options;
    // A known place on the screen, for the tests that press real keys.
    options.extra_args = {"--window-position=0,0", "--window-size=1000,700"};
    browser_.emplace(options);
    ASSERT_EQ(browser_->error(), "");
  }
  void TearDown() override { set_page_bridge_settings({}); }
  std::uint16_t port() const { return browser_->port(); }

  // Opens the fixture page in a new tab and waits until it has loaded.
  std::uint64_t open(const std::string& path) {
    auto r = run([&]() -> asio::awaitable<Result<bj::value>> {
      auto address = co_await chrome::chrome_debugger_url(port());
      if (!address) co_return fail(address.error());
      auto conn = co_await chrome::chrome_connect(*address);
      if (!conn) co_return fail(conn.error());
      std::string method = "Target.createTarget";
      bj::object params{{"url", server_.url(path)}};
      auto calling = chrome::chrome_call(*conn, method, params);
      co_return co_await std::move(calling);
    }());
    EXPECT_TRUE(r) << r.error();
    if (!r) return 0;
    target_ = std::string(r->at("targetId").as_string());
    const std::uint64_t tab = chrome::tab_id_for_target(target_);
    EXPECT_TRUE(loaded());
    return tab;
  }
  bool loaded() {
    return cvn::test::eventually([&] {
      auto v = main("document.readyState === 'complete' && location.href.indexOf('about:') !== 0");
      return v && v->is_bool() && v->get_bool();
    });
  }
  // Evaluates in the page's main world, as the page's own scripts see it.
  Result<bj::value> main(const std::string& expression) {
    return run([&]() -> asio::awaitable<Result<bj::value>> {
      auto conn = co_await chrome::chrome_connect(chrome::page_socket_address(port(), target_));
      if (!conn) co_return fail(conn.error());
      co_return co_await chrome::chrome_evaluate(*conn, expression, std::nullopt, false);
    }());
  }
  std::string main_text(const std::string& expression) {
    auto v = main(expression);
    return v ? json::dump(*v) : "error: " + v.error();
  }
  bj::value act(std::uint64_t tab, std::string_view message) {
    return run(call_page_in_chrome(json::parse(message)->as_object(), tab, port()));
  }
  static std::string data_text(const bj::value& reply) {
    if (!reply.is_object()) return "not an object: " + json::dump(reply);
    const auto& o = reply.as_object();
    if (const auto* d = o.if_contains("data"); d && d->is_string()) return std::string(d->get_string());
    if (const auto* e = o.if_contains("error"); e && e->is_string()) return "error: " + std::string(e->get_string());
    return json::dump(reply);
  }
  static std::string error_text(const bj::value& reply) {
    const auto* o = reply.if_object();
    const auto* e = o ? o->if_contains("error") : nullptr;
    return e && e->is_string() ? std::string(e->get_string()) : "no error in " + json::dump(reply);
  }
  // Navigating away closes a dialog left open on the page.
  void close_open_dialog() {
    auto closed = run([&]() -> asio::awaitable<Result<bj::value>> {
      auto conn = co_await chrome::chrome_connect(chrome::page_socket_address(port(), target_));
      if (!conn) co_return fail(conn.error());
      std::string method = "Page.navigate";
      bj::object params{{"url", server_.url("/next.html")}};
      auto calling = chrome::chrome_call(*conn, method, params);
      co_return co_await std::move(calling);
    }());
    EXPECT_TRUE(closed) << closed.error();
    EXPECT_TRUE(loaded());
  }

  cvn::test::ScriptedHttpServer server_;
  std::optional<cvn::test::Chromium> browser_;
  std::string target_;
};

TEST_F(PageBridgeChromium, ReadPageNumbersVisibleControlsAndKeepsSecretsOut) {
  const auto tab = open("/read");
  const auto reply = act(tab, R"({"action":"read_page"})");
  ASSERT_TRUE(reply.as_object().at("ok").as_bool()) << json::dump(reply);
  const auto& data = reply.at("data").as_object();
  std::vector<std::string> lines;
  for (const auto& l : data.at("elements").as_array()) lines.emplace_back(l.as_string());
  const std::vector<std::string> want = test::read_fixture_lines(server_.url("/"));
  EXPECT_EQ(lines, want);
  EXPECT_EQ(json::dump(data.at("priority")), "[1,1,1,1,1,1,1,1,1,1,1,2]");
  EXPECT_EQ(data.at("title").as_string(), "Read");

  const auto observed = act(tab, R"({"action":"observe"})");
  const auto boxes = act(tab, R"({"action":"element_boxes"})");
  for (const auto* secret : {"hunter2", "123456", "9999", "8888", "4242"}) {
    EXPECT_EQ(json::dump(reply).find(secret), std::string::npos) << secret;
    EXPECT_EQ(json::dump(observed).find(secret), std::string::npos) << secret;
    EXPECT_EQ(json::dump(boxes).find(secret), std::string::npos) << secret;
  }
  // observe's own rule reads the type attribute and the control name.
  struct Want {
    std::size_t i;
    bool secret;
    bool editable;
    std::string value;
  };
  const auto& controls = observed.at("data").at("controls").as_array();
  ASSERT_EQ(controls.size(), 12u);
  for (const Want& w : {Want{1, true, true, ""}, Want{2, true, true, ""}, Want{3, true, true, ""},
                        Want{4, true, true, ""}, Want{5, false, true, "spin"}, Want{6, true, false, ""},
                        Want{7, true, false, ""}, Want{0, false, false, "", }}) {
    const auto& c = controls[w.i].as_object();
    EXPECT_EQ(c.at("secret").as_bool(), w.secret) << w.i;
    EXPECT_EQ(c.at("editable").as_bool(), w.editable) << w.i;
    EXPECT_EQ(c.at("value").as_string(), w.value) << w.i;
  }
  EXPECT_EQ(controls[7].at("checked"), bj::value(false));
  EXPECT_TRUE(controls[0].at("checked").is_null());
  EXPECT_EQ(controls[5].at("fp").as_string(), "input\x1ftext\x1f\x1fspinner\x1fspin\x1fnull\x1f" "false");
  EXPECT_EQ(boxes.at("data").at("boxes").as_array().size(), 11u);  // "Far" is below the viewport

  // Scrolling changes where the elements are, not their numbers.
  (void)main("window.scrollTo(0, document.body.scrollHeight)");
  const auto after = act(tab, R"({"action":"read_page"})");
  EXPECT_EQ(after.at("data").at("elements"), data.at("elements"));
  EXPECT_EQ(after.at("data").at("priority").as_array().back(), bj::value(1));
  EXPECT_EQ(after.at("data").at("priority").as_array().front(), bj::value(2));
}

TEST_F(PageBridgeChromium, NumbersLastBetweenActionsAndNotPastANavigation) {
  const auto tab = open("/read");
  act(tab, R"({"action":"read_page"})");
  // The second action finds the bridge in its world and the number still valid.
  EXPECT_EQ(data_text(act(tab, R"({"action":"click","index":9})")), "Clicked [9] Next");
  ASSERT_TRUE(cvn::test::eventually([&] { return main_text("location.pathname") == "\"/next.html\""; }));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(error_text(act(tab, R"({"action":"click","index":9})")), "No element at index 9. Call read_page again.");
  EXPECT_EQ(data_text(act(tab, R"({"action":"read_page"})")).find("error"), std::string::npos);
  EXPECT_EQ(error_text(act(tab, R"({"action":"dance"})")), "Unknown action: dance");
}

TEST_F(PageBridgeChromium, ActingActionsAnswerTheirSentencesAndChangeThePage) {
  const auto tab = open("/act");
  const auto observed = act(tab, R"({"action":"observe"})");
  const auto& controls = observed.at("data").at("controls").as_array();
  auto index_of = [&](std::string_view tag, std::string_view name) -> int {
    for (const auto& c : controls)
      if (c.at("tag").as_string() == tag && c.at("name").as_string() == name) return static_cast<int>(c.at("i").as_int64());
    ADD_FAILURE() << "no " << tag << " " << name;
    return -1;
  };
  const int q = index_of("input", "q"), r = index_of("input", "r"), rich = index_of("div", "Rich");
  const int dd = index_of("div", "Country"), up = index_of("button", "Upload");

  // A guarded fill refuses a field the person typed into since it was seen.
  const std::string fp(controls[q].at("fp").as_string());
  (void)main("document.getElementById('q').value = 'typed by hand'");
  bj::object guarded{{"action", "fill"}, {"index", q}, {"text", "agent"}, {"expect", fp}};
  EXPECT_EQ(error_text(run(call_page_in_chrome(guarded, tab, port()))),
            "Stale: the element at index " + std::to_string(q) +
                " changed since it was chosen, so nothing was done. Read the page again.");
  EXPECT_EQ(main_text("document.getElementById('q').value"), "\"typed by hand\"");

  // A rich editor that throws the text away.
  EXPECT_EQ(data_text(act(tab, R"({"action":"fill","index":)" + std::to_string(rich) + R"(,"text":"hello"})")),
            "Filled [" + std::to_string(rich) + "] with \"hello\" The field is still empty: the page did not take the text.");

  // A custom dropdown whose options only come after typing.
  EXPECT_EQ(data_text(act(tab, R"({"action":"select_option","index":)" + std::to_string(dd) + R"(,"value":"swe"})")),
            "Selected \"Sweden\" from the dropdown.");
  EXPECT_EQ(main_text("window.picked"), "\"Sweden\"");

  const std::string found = data_text(act(tab, R"({"action":"find_text","query":"APPLE"})"));
  EXPECT_EQ(found.substr(0, found.find('\n')), "Found 10+ match(es) for \"APPLE\" (first scrolled into view):");
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 10);
  EXPECT_EQ(error_text(act(tab, R"({"action":"find_text","query":"  "})")), "Empty search query.");

  EXPECT_EQ(error_text(act(tab, R"({"action":"press_key","key":"Space"})")), "Unsupported key: Space.");

  // The button sits in a label whose `for` names a hidden file input.
  EXPECT_EQ(data_text(act(tab, R"({"action":"set_file","index":)" + std::to_string(up) +
                                   R"(,"data":"aGVsbG8=","name":"a.png","mediaType":"image/png"})")),
            "Attached \"a.png\" (0 KB) to the file input \"photo\" (accept image/*).");
  EXPECT_EQ(main_text("[document.getElementById('file1').files[0].name, document.getElementById('file1').files[0].size]"),
            "[\"a.png\",5]");

  // Only the drawn pointer moves.
  (void)main("window.mouseEvents = 0");
  EXPECT_TRUE(data_text(act(tab, R"({"action":"move_mouse","x":10,"y":10})")).starts_with("Moved the pointer to (10, 10)."));
  EXPECT_EQ(main_text("window.mouseEvents"), "0");
  EXPECT_EQ(error_text(act(tab, R"({"action":"click_at","x":-50,"y":-50})")), "Nothing clickable at (-50, -50).");

  // Enter submits unless the page cancels the key.
  EXPECT_EQ(data_text(act(tab, R"({"action":"fill","index":)" + std::to_string(r) + R"(,"text":"kept"})")),
            "Filled [" + std::to_string(r) + "] with \"kept\"");
  EXPECT_EQ(data_text(act(tab, R"({"action":"press_key","key":"Enter"})")), "Pressed Enter on <input>.");
  EXPECT_EQ(data_text(act(tab, R"({"action":"fill","index":)" + std::to_string(q) + R"(,"text":"sent"})")),
            "Filled [" + std::to_string(q) + "] with \"sent\"");
  EXPECT_EQ(data_text(act(tab, R"({"action":"press_key","key":"Enter"})")), "Pressed Enter on <input>.");
  ASSERT_TRUE(cvn::test::eventually([&] { return main_text("location.pathname") == "\"/done.html\""; }));
  bool cancelled_one_submitted = false;
  for (const auto& req : server_.requests())
    if (req.target.find("r=kept") != std::string::npos) cancelled_one_submitted = true;
  EXPECT_FALSE(cancelled_one_submitted);
}

TEST_F(PageBridgeChromium, HumanFillTypesTwoHundredKeysAndSetsTheRest) {
  const auto tab = open("/act");
  const auto observed = act(tab, R"({"action":"read_page"})");
  const std::string text(250, 'k');
  bj::object m{{"action", "fill"}, {"index", 0}, {"text", text}, {"human", true}};
  const auto reply = run(call_page_in_chrome(m, tab, port()));
  EXPECT_EQ(data_text(reply), "Filled [0] with \"" + text.substr(0, 60) + "\"");
  EXPECT_EQ(main_text("window.keydowns"), "200");
  EXPECT_EQ(main_text("document.getElementById('q').value.length"), "250");
}

TEST_F(PageBridgeChromium, SettleTellsQuietPagesBusyPagesAndPagesOnTheirWayOut) {
  auto settle = [&](std::uint64_t tab) { return act(tab, R"({"action":"settle"})").at("data").as_object(); };
  const auto ticker = settle(open("/ticker"));
  EXPECT_TRUE(ticker.at("quiet").as_bool());
  EXPECT_GE(ticker.at("ms").to_number<double>(), 300);
  EXPECT_LT(ticker.at("ms").to_number<double>(), 1500);
  EXPECT_FALSE(ticker.at("leaving").as_bool());

  const auto grow = settle(open("/grow"));
  EXPECT_FALSE(grow.at("quiet").as_bool());
  EXPECT_GE(grow.at("ms").to_number<double>(), 1500);

  const auto tab = open("/leave");
  const std::string doc(settle(tab).at("doc").as_string());
  act(tab, R"({"action":"read_page"})");
  EXPECT_EQ(data_text(act(tab, R"({"action":"click","index":0})")), "Clicked [0] Away");
  const auto leaving = settle(tab);
  EXPECT_TRUE(leaving.at("leaving").as_bool());
  EXPECT_FALSE(leaving.at("quiet").as_bool());
  EXPECT_LT(leaving.at("ms").to_number<double>(), 300);
  EXPECT_EQ(leaving.at("doc").as_string(), doc);
}

TEST_F(PageBridgeChromium, DialogsOfTheAgentsOwnActionsAreAnsweredAndNoted) {
  const auto tab = open("/dlg");
  act(tab, R"({"action":"read_page"})");
  struct Case {
    const char* message;
    const char* got;
    const char* sentence;
  };
  const Case cases[] = {
      {R"({"action":"click","index":0,"takeDialogs":true})", "false",
       "A confirm dialog asked \"Delete it?\" and was answered Cancel (the default). To answer OK, repeat the click "
       "with dialog: \"accept\"."},
      {R"({"action":"click","index":0,"dialog":"dismiss","takeDialogs":true})", "false",
       "A confirm dialog asked \"Delete it?\" and was answered Cancel, as you asked."},
      {R"({"action":"click","index":0,"dialog":"accept","takeDialogs":true})", "true",
       "A confirm dialog asked \"Delete it?\" and was answered OK, as you asked."},
      {R"({"action":"click","index":1,"dialog":"accept","takeDialogs":true})", "\"Ann\"",
       "A prompt dialog asked \"Name?\" (default text \"Ann\") and was answered OK with \"Ann\", as you asked."},
      {R"({"action":"click","index":2,"dialog":"dismiss","takeDialogs":true})", "\"alerted\"",
       "An alert said \"Saved\" and was closed with OK."},
  };
  for (const auto& c : cases) {
    (void)main("window.got = undefined");
    const auto reply = act(tab, c.message);
    EXPECT_EQ(main_text("window.got"), c.got) << c.message;
    EXPECT_EQ(dialogs_text(reply).value_or("none"), c.sentence) << c.message;
  }
  const auto many = act(tab, R"({"action":"click","index":4,"takeDialogs":true})");
  EXPECT_EQ(main_text("window.got"), "\"done\"");
  EXPECT_EQ(many.at("dialogs").as_array().size(), 20u);
  // Without takeDialogs nothing is delivered, and nothing is lost either.
  const auto quiet = act(tab, R"({"action":"click","index":2})");
  EXPECT_EQ(quiet.as_object().if_contains("dialogs"), nullptr);
  EXPECT_EQ(dialogs_text(act(tab, R"({"action":"read_page","takeDialogs":true})")).value_or("none"),
            "An alert said \"Saved\" and was closed with OK.");
}

TEST_F(PageBridgeChromium, ADialogInTheGraceIsNotedAfterAndALaterOneIsThePersons) {
  set_page_bridge_settings({std::chrono::milliseconds(2000), std::chrono::milliseconds(500), {}});
  const auto tab = open("/dlg");
  act(tab, R"({"action":"read_page"})");
  (void)main("window.delay = 2000");
  act(tab, R"({"action":"click","index":3})");
  ASSERT_TRUE(cvn::test::eventually([&] { return main_text("window.got") == "false"; }));
  EXPECT_EQ(dialogs_text(act(tab, R"({"action":"read_page","takeDialogs":true})")).value_or("none"),
            "After your last click, a confirm dialog asked \"Later?\" and was answered Cancel (the default). To answer "
            "OK, repeat the click with dialog: \"accept\".");

  (void)main("window.delay = 4000; window.got = undefined");
  const auto started = std::chrono::steady_clock::now();
  act(tab, R"({"action":"click","index":3})");
  // The substitutes are gone by then: a real dialog holds the page.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500) - (std::chrono::steady_clock::now() - started));
  const auto first = act(tab, R"({"action":"read_page"})");
  // Debian's Chromium does not answer Page.enable while a dialog is open.
  EXPECT_EQ(error_text(first), ui::kNotAnsweringError);
  close_open_dialog();
  EXPECT_EQ(data_text(act(tab, R"({"action":"find_text","query":"next"})")).substr(0, 5), "Found");
}

TEST_F(PageBridgeChromium, AStalledPageGetsTheShortLimitUntilItIsNavigated) {
  set_page_bridge_settings({std::chrono::milliseconds(1500), std::chrono::milliseconds(300), {}});
  const auto tab = open("/dlg");
  // A dialog the agent did not cause: the page's own, raised from the page.
  // The actions start once it is open, else the first one may see it open
  // while it runs and report the dialog instead of stalling.
  const bool opened = run([&]() -> asio::awaitable<bool> {
    auto conn = co_await chrome::chrome_connect(chrome::page_socket_address(port(), target_));
    if (!conn) co_return false;
    auto enabling = chrome::chrome_call(*conn, "Page.enable", {});
    if (!co_await std::move(enabling)) co_return false;
    std::string method = "Runtime.evaluate";
    bj::object params{{"expression", "setTimeout(function () { alert('held'); }, 0)"}};
    auto sending = chrome::chrome_send(*conn, method, params);
    (void)co_await std::move(sending);
    auto opening = chrome::wait_for_chrome_event(*conn, {"Page.javascriptDialogOpening"}, std::chrono::seconds(10));
    co_return co_await std::move(opening);
  }());
  ASSERT_TRUE(opened);
  std::vector<std::string> errors;
  std::vector<std::chrono::milliseconds> took;
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    errors.push_back(error_text(act(tab, R"({"action":"read_page"})")));
    took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
  }
  // Debian's Chromium does not answer Page.enable while an alert is open.
  EXPECT_EQ(errors, std::vector<std::string>(2, std::string(ui::kNotAnsweringError)));
  EXPECT_GE(took[0], std::chrono::milliseconds(1500));
  EXPECT_LT(took[1], std::chrono::milliseconds(1400));
  ASSERT_TRUE(page_bridge_record(target_));
  EXPECT_TRUE(page_bridge_record(target_)->stalled);
  close_open_dialog();
  clear_page_stall(target_);
  EXPECT_FALSE(page_bridge_record(target_)->stalled);
  EXPECT_EQ(data_text(act(tab, R"({"action":"find_text","query":"next"})")).substr(0, 5), "Found");
}

TEST_F(PageBridgeChromium, ThePersonsOwnKeyPressGivesThePageItsDialogsBackAtOnce) {
  const auto tab = open("/dlg");
  act(tab, R"({"action":"read_page"})");
  act(tab, R"({"action":"click","index":2})");
  const std::string native = "window.confirm.toString().indexOf('[native code]') >= 0";
  // Within the grace after the reply, the substitutes are up.
  EXPECT_EQ(main_text(native), "false");
  // The page notes when the key came and when its functions were back.
  (void)main("window.keyAt = null; window.backAt = null;"
             "addEventListener('keydown', function (e) { if (e.isTrusted && keyAt === null) keyAt = performance.now(); });"
             "(function poll() { if (" + native + ") backAt = performance.now(); else setTimeout(poll, 5); })()");
  const auto screen = os::screen_size();
  ASSERT_TRUE(screen);
  auto unit = [](int px, int size) { return static_cast<std::int32_t>(px * 65535 / std::max(1, size - 1)); };
  std::vector<os::InputRecord> press = {
      os::InputRecord::of(os::MouseRecord{unit(500, screen->x), unit(450, screen->y), 0,
                                          os::kMouseMove | os::kMouseAbsolute, 0}),
      os::InputRecord::of(os::KeyRecord{0xffe1, 0}),  // Shift, which the page does nothing with
      os::InputRecord::of(os::KeyRecord{0xffe1, os::kKeyUp}),
  };
  ASSERT_EQ(os::send_input_records(press), press.size());
  ASSERT_TRUE(cvn::test::eventually([&] { return main_text("window.backAt !== null && window.keyAt !== null") == "true"; }));
  // Back after the key, and long before a grace of 3 s could end.
  EXPECT_EQ(main_text("backAt >= keyAt && backAt - keyAt < 1000"), "true")
      << main_text("[keyAt, backAt]");
}

TEST_F(PageBridgeChromium, ALeavePageDialogIsAnsweredOverDevTools) {
  const auto tab = open("/leave");
  (void)main("window.onbeforeunload = function (e) { e.preventDefault(); e.returnValue = ''; return ''; }");
  act(tab, R"({"action":"read_page"})");
  const auto reply = act(tab, R"({"action":"click","index":0,"takeDialogs":true})");
  EXPECT_EQ(data_text(reply), "Clicked [0] Away");
  // The dialog may come after the click's reply; the next asking reply has it.
  std::string said = dialogs_text(reply).value_or("");
  if (said.empty()) said = dialogs_text(act(tab, R"({"action":"click","index":0,"takeDialogs":true})")).value_or("");
  EXPECT_EQ(said.substr(0, said.find('\n')),
            "A dialog asking to leave the page was answered Cancel (the default), so the page stayed. To answer OK, "
            "repeat the click with dialog: \"accept\".");
  EXPECT_EQ(main_text("location.pathname"), "\"/leave\"");
}

TEST_F(PageBridgeChromium, AFrozenChromeObjectDoesNotStopTheChannel) {
  const auto tab = open("/frozen");
  act(tab, R"({"action":"read_page"})");
  EXPECT_EQ(data_text(act(tab, R"({"action":"click","index":0})")), "Clicked [0] Only");
  // The shim in the page's own world, where the frozen object is.
  const std::string shim(dispatch_shim_source());
  EXPECT_EQ(main_text(shim + "; chrome.runtime.onMessage.addListener(function (m, s, r) { r({echo: m.action, id: s.id}); });"
                             " window.__qovDispatch({action: 'ping'}).then(function (v) { window.echo = v; }); 0"),
            "0");
  EXPECT_TRUE(cvn::test::eventually(
      [&] { return main_text("window.echo") == R"({"echo":"ping","id":"corvane-os-desktop"})"; }));
  EXPECT_EQ(main_text("Object.isFrozen(window.chrome) ? 'page object' : chrome.runtime.id"), "\"corvane-os-desktop\"");
}

TEST_F(PageBridgeChromium, TheWatcherPropertyCannotBeReplacedOrSeen) {
  const auto tab = open("/dlg");
  act(tab, R"({"action":"click","index":2})");
  const std::string name = json::dump(bj::value(dialog_watcher_name()));
  EXPECT_EQ(main_text("(function (n) { var d = Object.getOwnPropertyDescriptor(window, n);"
                      " return [d.writable, d.configurable, d.enumerable, Object.isFrozen(d.value),"
                      " Object.keys(window).indexOf(n)]; })(" + name + ")"),
            "[false,false,false,true,-1]");
  EXPECT_EQ(page_world_name().size(), 12u + 32u);
  EXPECT_EQ(dialog_watcher_name().substr(0, 12), "__cvnDialogs");
}

}  // namespace
}  // namespace cvn::browser

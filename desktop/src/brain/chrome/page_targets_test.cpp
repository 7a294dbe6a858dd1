// Against a real Chromium on the test's own X display.
#include "brain/chrome/page_targets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>

#include "brain/chrome/chrome_test_util.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/eventually.hpp"

namespace cvn::chrome {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::run;
using test::run_as;

class ChromiumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
    browser_.emplace();
    ASSERT_EQ(browser_->error(), "");
  }
  std::uint16_t port() const { return browser_->port(); }

  // A command on the browser socket.
  bj::value browser_call(std::string method, bj::object params) {
    auto r = run([&]() -> asio::awaitable<Result<bj::value>> {
      auto address = co_await chrome_debugger_url(port());
      if (!address) co_return fail(address.error());
      auto conn = co_await chrome_connect(*address);
      if (!conn) co_return fail(conn.error());
      co_return co_await chrome_call(*conn, method, params);
    }());
    EXPECT_TRUE(r) << method << ": " << r.error();
    return r ? *r : bj::value(nullptr);
  }

  std::string new_page(std::string url, std::optional<std::string> context = std::nullopt) {
    bj::object p;
    p["url"] = url;
    if (context) p["browserContextId"] = *context;
    return std::string(browser_call("Target.createTarget", p).at("targetId").as_string());
  }

  std::optional<cvn::test::Chromium> browser_;
};

std::vector<std::string> ids_of(const std::vector<bj::object>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.emplace_back(p.at("id").as_string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ChromiumTest, EvaluationGivesValuesAndThePagesOwnExceptionTexts) {
  const std::string page = new_page("about:blank");
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await chrome_connect(page_socket_address(port(), page));
    CO_REQUIRE(conn);
    auto sum = co_await chrome_evaluate(*conn, "6 * 7", std::nullopt, false);
    EXPECT_EQ(sum ? json::dump(*sum) : sum.error(), "42");
    auto later = co_await chrome_evaluate(*conn, "new Promise(r => setTimeout(() => r({a: [1, 'x']}), 20))",
                                          std::nullopt, true);
    EXPECT_EQ(later ? json::dump(*later) : later.error(), R"({"a":[1,"x"]})");
    auto nothing = co_await chrome_evaluate(*conn, "undefined", std::nullopt, false);
    EXPECT_EQ(nothing ? json::dump(*nothing) : nothing.error(), "null");
    auto thrown = co_await chrome_evaluate(*conn, "throw new Error('boom')", std::nullopt, false);
    CO_REQUIRE(!thrown);
    EXPECT_TRUE(thrown.error().starts_with("Error: boom")) << thrown.error();
    // A thrown string has no description: the details' own text is used.
    auto text_only = co_await chrome_evaluate(*conn, "throw 'plain'", std::nullopt, false);
    CO_REQUIRE(!text_only);
    EXPECT_EQ(text_only.error(), "Uncaught");

    // An isolated world does not see what the page's main world set.
    EXPECT_TRUE(co_await chrome_evaluate(*conn, "window.mark = 'main'; 1", std::nullopt, false));
    auto tree = co_await chrome_call(*conn, "Page.getFrameTree", {});
    CO_REQUIRE(tree);
    bj::object world;
    world["frameId"] = tree->at("frameTree").at("frame").at("id");
    world["worldName"] = "corvane-test";
    auto made = co_await chrome_call(*conn, "Page.createIsolatedWorld", world);
    CO_REQUIRE(made);
    const std::int64_t context = made->at("executionContextId").to_number<std::int64_t>();
    auto isolated = co_await chrome_evaluate(*conn, "typeof window.mark", context, false);
    EXPECT_EQ(isolated ? json::dump(*isolated) : isolated.error(), R"("undefined")");
    auto main = co_await chrome_evaluate(*conn, "typeof window.mark", std::nullopt, false);
    EXPECT_EQ(main ? json::dump(*main) : main.error(), R"("string")");
  }());
}

TEST_F(ChromiumTest, DialogsAreAnsweredUnderTheArmOrStopThePage) {
  const std::string page = new_page("about:blank");
  struct Case {
    std::string expression;
    std::optional<DialogArm> arm;
    std::string want;  // the value, or "error: ..."
    std::string note;  // the one note, or "" for none
  };
  const std::vector<Case> cases = {
      {"alert('Hello'), 'after'", DialogArm{"click", false, false, std::nullopt}, R"("after")",
       R"({"type":"alert","message":"Hello","accepted":true,"by":"click"})"},
      {"confirm('Sure?')", DialogArm{"click", false, true, std::nullopt}, "false",
       R"({"type":"confirm","message":"Sure?","accepted":false,"by":"click","asked":true})"},
      {"prompt('Name?', 'Ann')", DialogArm{"fill", true, true, std::nullopt}, R"("Ann")",
       R"({"type":"prompt","message":"Name?","accepted":true,"by":"fill","asked":true,"defaultText":"Ann","text":"Ann"})"},
      {"prompt('Name?', 'Ann')", DialogArm{"fill", true, true, std::string("Bo")}, R"("Bo")",
       R"({"type":"prompt","message":"Name?","accepted":true,"by":"fill","asked":true,"defaultText":"Ann","text":"Bo"})"},
      {"alert('Look')", std::nullopt, "error: " + std::string(kDialogNotOurs), ""},
  };
  for (const auto& c : cases) {
    run([&]() -> asio::awaitable<void> {
      auto conn = co_await chrome_connect(page_socket_address(port(), page));
      CO_REQUIRE(conn);
      CO_REQUIRE(co_await chrome_call(*conn, "Page.enable", {}));
      conn->dialog_slot.emplace();
      conn->dialog_slot->arm = c.arm;
      auto r = co_await chrome_evaluate(*conn, c.expression, std::nullopt, false);
      EXPECT_EQ(r ? json::dump(*r) : "error: " + r.error(), c.want) << c.expression;
      if (c.note.empty()) {
        EXPECT_TRUE(conn->dialog_slot->notes.empty());
        CO_REQUIRE(conn->dialog_slot->open);
        EXPECT_EQ(conn->dialog_slot->open->at("message"), "Look");
        auto next = co_await chrome_evaluate(*conn, "1", std::nullopt, false);
        EXPECT_EQ(next ? json::dump(*next) : next.error(), kDialogNotOurs);
        // Leave the page usable for the next case.
        conn->dialog_slot.reset();
        bj::object dismiss;
        dismiss["accept"] = true;
        EXPECT_TRUE(co_await chrome_call(*conn, "Page.handleJavaScriptDialog", dismiss));
      } else {
        CO_REQUIRE_EQ(conn->dialog_slot->notes.size(), 1u);
        EXPECT_EQ(json::dump(conn->dialog_slot->notes[0]), c.note) << c.expression;
      }
    }());
  }
}

TEST_F(ChromiumTest, ALeavePageDialogDuringANavigationFollowsTheArm) {
  const std::string page = new_page("data:text/html,<title>stay</title>");
  // Without an arm the navigation stops at the dialog, which stays open.
  run([&]() -> asio::awaitable<void> {
    auto conn = co_await chrome_connect(page_socket_address(port(), page));
    CO_REQUIRE(conn);
    CO_REQUIRE(co_await chrome_call(*conn, "Page.enable", {}));
    CO_REQUIRE(co_await chrome_evaluate(
        *conn, "window.onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; }; 1", std::nullopt, false));
    conn->dialog_slot.emplace();
    bj::object nav;
    nav["url"] = "data:text/html,<title>left</title>";
    auto r = co_await chrome_call(*conn, "Page.navigate", nav);
    EXPECT_EQ(r ? json::dump(*r) : r.error(), kDialogNotOurs);
    CO_REQUIRE(conn->dialog_slot->open);
    EXPECT_EQ(conn->dialog_slot->open->at("type"), "beforeunload");
    conn->dialog_slot.reset();
    bj::object stay;
    stay["accept"] = false;
    EXPECT_TRUE(co_await chrome_call(*conn, "Page.handleJavaScriptDialog", stay));
  }());
  for (bool accept : {false, true}) {
    run([&]() -> asio::awaitable<void> {
      auto conn = co_await chrome_connect(page_socket_address(port(), page));
      CO_REQUIRE(conn);
      CO_REQUIRE(co_await chrome_call(*conn, "Page.enable", {}));
      // The user gesture of the evaluation lets the page ask before leaving.
      CO_REQUIRE(co_await chrome_evaluate(
          *conn, "window.onbeforeunload = e => { e.preventDefault(); e.returnValue = ''; }; 1", std::nullopt, false));
      conn->dialog_slot.emplace();
      conn->dialog_slot->arm = DialogArm{"navigate", accept, true, std::nullopt};
      bj::object nav;
      nav["url"] = "data:text/html,<title>left</title>";
      auto r = co_await chrome_call(*conn, "Page.navigate", nav);
      EXPECT_TRUE(r) << r.error();
      CO_REQUIRE_EQ(conn->dialog_slot->notes.size(), 1u);
      EXPECT_EQ(conn->dialog_slot->notes[0].at("type"), "beforeunload");
      EXPECT_EQ(conn->dialog_slot->notes[0].at("accepted"), accept);
      conn->dialog_slot.reset();
      const std::vector<std::string> load = {"Page.loadEventFired", "Page.frameStoppedLoading"};
      if (accept) (void)co_await wait_for_chrome_event(*conn, load, std::chrono::seconds(10));
      auto title = co_await chrome_evaluate(*conn, "document.title", std::nullopt, false);
      EXPECT_EQ(title ? json::dump(*title) : title.error(), accept ? R"("left")" : R"("stay")");
    }());
  }
}

TEST_F(ChromiumTest, PagesAreListedPerRunView) {
  test::RegistryCleanup cleanup{{"pages-run-a", "pages-run-b", "pages-run-new"}, {}};
  // Everything the browser has before sessions come.
  const auto before = run(list_chrome_pages(port()));
  ASSERT_FALSE(before.empty());
  for (const auto& p : before) {
    EXPECT_TRUE(p.contains("webSocketDebuggerUrl")) << json::dump(p);  // "/json/list" entries kept whole
    EXPECT_EQ(p.at("type"), "page");
  }
  const std::string ctx_a(browser_call("Target.createBrowserContext", {}).at("browserContextId").as_string());
  const std::string ctx_b(browser_call("Target.createBrowserContext", {}).at("browserContextId").as_string());
  const std::string page_a = new_page("about:blank#a", ctx_a);
  const std::string page_b = new_page("about:blank#b", ctx_b);
  const std::string person = new_page("about:blank#person");
  new_page("devtools://devtools/bundled/inspector.html");

  set_chrome_session_port("pages-run-a", port());
  set_chrome_session_context("pages-run-a", ctx_a);
  set_chrome_session_port("pages-run-b", port());
  set_chrome_session_context("pages-run-b", ctx_b);
  set_chrome_session_port("pages-run-new", port());

  EXPECT_EQ(ids_of(run_as("pages-run-a", list_chrome_pages(port()))), std::vector<std::string>{page_a});
  EXPECT_EQ(ids_of(run_as("pages-run-b", list_chrome_pages(port()))), std::vector<std::string>{page_b});
  EXPECT_TRUE(run_as("pages-run-new", list_chrome_pages(port())).empty());
  const auto outside = run(list_chrome_pages(port()));
  std::vector<std::string> want = ids_of(before);
  want.push_back(person);
  EXPECT_EQ(ids_of(outside), sorted(want));
  for (const auto& p : outside) EXPECT_EQ(p.size(), 4u) << json::dump(p);  // page target records

  // A tab number resolves while its page is open to the run, then not.
  const std::uint64_t tab_a = tab_id_for_target(page_a);
  EXPECT_EQ(run_as("pages-run-a", resolve_page_target(tab_a, port())), page_a);
  EXPECT_EQ(run_as("pages-run-b", resolve_page_target(tab_a, port())), std::nullopt);
  EXPECT_EQ(run_as("pages-run-a", page_ready_state(tab_a, port())), "complete");
  // An unknown tab number gives the run's active page.
  EXPECT_EQ(run_as("pages-run-b", resolve_page_target(tab_a + 1000, port())), page_b);
  bj::object close;
  close["targetId"] = page_a;
  browser_call("Target.closeTarget", close);
  // The browser ends the page after it answered.
  EXPECT_TRUE(cvn::test::eventually([&] { return !run_as("pages-run-a", resolve_page_target(tab_a, port())); }));
  EXPECT_EQ(run_as("pages-run-a", page_ready_state(tab_a, port())), std::nullopt);

  // Without sessions the plain listing serves again: every context's pages,
  // never a DevTools page.
  for (const char* key : {"pages-run-a", "pages-run-b", "pages-run-new"}) remove_chrome_session(key);
  const auto all = run(list_chrome_pages(port()));
  const auto ids = ids_of(all);
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), person) != ids.end());
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), page_b) != ids.end());
  for (const auto& p : all) EXPECT_FALSE(p.at("url").as_string().starts_with("devtools://")) << json::dump(p);
}

TEST(PageTargets, FailuresGiveNoPagesAndTheFailureReplyKeepsItsOrder) {
  std::uint16_t closed = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  EXPECT_TRUE(run(list_chrome_pages(closed)).empty());
  EXPECT_EQ(run(resolve_page_target(std::nullopt, closed)), std::nullopt);
  test::RegistryCleanup cleanup{{"pages-held"}, {}};
  set_chrome_session_port("pages-held", closed);
  set_chrome_session_context("pages-held", "ctx");
  EXPECT_TRUE(run(list_chrome_pages(closed)).empty());  // the DevTools route fails too
  EXPECT_EQ(json::dump(page_failure_reply("gone")), R"({"ok":false,"error":"gone"})");
}

}  // namespace
}  // namespace cvn::chrome

// Under a real display (Xvfb in CI): the page script in an app tab's
// WebKitGTK web view numbers the shared fixture as the DevTools route does,
// and the main-world dialog watcher answers the page's own confirm.
#include <gtest/gtest.h>

#include <chrono>

#include <boost/json.hpp>

#include "brain/browser/dialog_words.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/page_fixtures_test_util.hpp"
#include "common/json.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "shell/page_bridge.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs.hpp"
#include "shell/tabs_setup.hpp"
#include "shell/tabs_gtk_test_util.hpp"
#include "shell/tabs_test_util.hpp"
#include "support/http_test_server.hpp"
#include "ui/tab_access.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

TEST(PageBridgeEmbeddedGtk, ThePageScriptNumbersAlikeAndTheWatcherAnswersAConfirm) {
  auto made = host::make_gtk_host({.app_id = "cvn-embedded-bridge-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  std::unique_ptr<host::Host> host = std::move(*made);

  test::AppFixture f;
  rt::Runtime runtime;
  host->states().manage(f.app);
  auto browser = register_browser(*host, f.app);
  cvn::test::ScriptedHttpServer server;
  server.set_responder([](const cvn::test::RecordedRequest& r) {
    if (r.target == "/read")
      return cvn::test::ScriptedReply::text(200, std::string(browser::test::kReadFixture), "text/html; charset=utf-8");
    return cvn::test::ScriptedReply::text(404, "no");
  });
  host->register_scheme("pw", [](host::SchemeRequest, host::SchemeResponder r) { r.respond({404, {}, "no"}); });
  test::route_page_bridge(*host, browser);

  auto access = make_tab_access(browser);
  auto updates = browser->tab_updates.subscribe();
  std::vector<bj::value> replies;
  std::optional<Result<bj::value>> got;
  auto drive = [&]() -> boost::asio::awaitable<void> {
    const std::string page = server.url("/read");
    create_tab(*browser, page, true);
    co_await test::tab_load_complete(updates, page);
    for (const char* m : {R"({"action":"read_page"})", R"({"action":"observe"})",
                          R"({"action":"click","index":10,"dialog":"accept","takeDialogs":true})"}) {
      auto calling = browser::call_page_in_tab(*access, json::parse(m)->as_object(), 1);
      auto reply = co_await std::move(calling);
      replies.push_back(std::move(reply));
    }
    auto reading = access->eval_in_tab_main(1, "window.got", 5s);
    got = co_await std::move(reading);
  };
  auto code = test::run_tabs_in_main_window(*host, runtime, browser, drive, 60s);
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(*code, 0) << "the page never finished";

  ASSERT_EQ(replies.size(), 3u);
  ASSERT_TRUE(replies[0].is_object()) << json::dump(replies[0]);
  std::vector<std::string> lines;
  for (const auto& l : replies[0].at("data").at("elements").as_array()) lines.emplace_back(l.as_string());
  EXPECT_EQ(lines, browser::test::read_fixture_lines(server.url("/")));
  for (const auto* secret : {"hunter2", "123456", "9999", "8888", "4242"}) {
    EXPECT_EQ(json::dump(replies[0]).find(secret), std::string::npos) << secret;
    EXPECT_EQ(json::dump(replies[1]).find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(replies[2].at("data"), "Clicked [10] Confirm");
  EXPECT_EQ(browser::dialogs_text(replies[2]).value_or("none"),
            "A confirm dialog asked \"Delete it?\" and was answered OK, as you asked.");
  ASSERT_TRUE(got && *got) << (got ? got->error() : "no value");
  EXPECT_EQ(**got, bj::value(true));
}

}  // namespace
}  // namespace cvn::shell

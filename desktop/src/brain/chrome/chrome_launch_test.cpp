#include "brain/chrome/chrome_launch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/devtools.hpp"
#include "common/json.hpp"
#include "support/chromium.hpp"
#include "support/temp_dir.hpp"

namespace cvn::chrome {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using test::run;
using test::ScriptedPeer;

// A port nothing listens on (bound, then let go).
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

void write_program(const std::filesystem::path& p, const std::string& body, bool executable = true) {
  std::ofstream(p) << body;
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

std::string headless_text(std::uint16_t port) {
  return "port " + std::to_string(port) +
         " is held by a hidden (headless) browser that another program started, not a Chrome window you can see. "
         "Close that program, or change the Chrome debugging port in Settings → Advanced, and Chrome will start "
         "there.";
}

TEST(ChromeLaunch, TheLaunchListIsTheProductsWithTheExtrasBeforeTheStartPage) {
  const auto args = chrome_launch_args(9333, "/p", {"--extra"});
  std::vector<std::string> want = {"--remote-debugging-port=9333",
                                   "--user-data-dir=/p",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-features=CalculateNativeWinOcclusion",
                                   "--disable-backgrounding-occluded-windows",
                                   "--disable-renderer-backgrounding",
                                   "--disable-background-timer-throttling"};
  if (::geteuid() == 0) want.emplace_back("--no-sandbox");
  want.emplace_back("--extra");
  want.emplace_back("about:blank");
  EXPECT_EQ(args, want);
}

TEST(ChromeLaunch, TheProfileLivesInTheDataFolder) {
  cvn::test::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  EXPECT_EQ(chrome_profile_dir(), home.path() / "corvane-os" / "chrome-profile");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ChromeLaunch, FindingTheBrowserPrefersChromeThenChromium) {
  cvn::test::TempDir a, b;
  write_program(b / "chromium", "#!/bin/sh\n");
  EXPECT_EQ(find_chrome_exe(b.path().string()), b / "chromium");
  write_program(a / "google-chrome", "#!/bin/sh\n");
  EXPECT_EQ(find_chrome_exe(b.path().string() + ":" + a.path().string()), a / "google-chrome");
  std::filesystem::create_directory(a / "google-chrome-stable");  // a folder is passed over
  EXPECT_EQ(find_chrome_exe(a.path().string()), a / "google-chrome");
  if (!std::filesystem::exists("/opt/google/chrome/chrome")) {
    EXPECT_EQ(find_chrome_exe(""), std::nullopt);
  }
}

// What a browser answering on the port makes of the check.
TEST(ChromeLaunch, AnAnsweringBrowserIsUsedUnlessItIsHeadless) {
  struct Case {
    std::string version;
    bool headless;
  };
  const std::vector<Case> cases = {
      {R"({"Browser":"HeadlessChrome/120.0.0.0"})", true},
      {R"({"Browser":"Chrome/120","User-Agent":"Mozilla/5.0 (X11) HeadlessChrome/120.0 Safari/537.36"})", true},
      {R"({"Browser":"HeadlessChrome"})", true},
      {R"({"Browser":"Headless"})", false},
      {R"({"Browser":"Chrome/120.0.0.0","User-Agent":"Mozilla/5.0 Chrome/120"})", false},
      {R"({"Browser":5,"User-Agent":["HeadlessChrome"]})", false},
      {"[]", false},
      {"7", false},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer([](net::WebSocket&) -> asio::awaitable<void> { co_return; }, c.version);
    ChromeLaunchSettings s;
    s.search_path = "";  // a start would fail: nothing may be started
    set_chrome_note("old");
    auto ok = run(ensure_chrome_on_port(peer.port(), s));
    if (c.headless) {
      EXPECT_EQ(ok ? "ok" : ok.error(), headless_text(peer.port())) << c.version;
      EXPECT_EQ(chrome_note(), headless_text(peer.port()));
      auto status = run(chrome_control(peer.port(), std::nullopt, s));
      ASSERT_TRUE(status);
      EXPECT_EQ(status->at("running"), false);
      EXPECT_EQ(status->at("blocked"), bj::value(headless_text(peer.port())));
      EXPECT_EQ(status->at("tabs"), 0);
    } else {
      EXPECT_TRUE(ok) << c.version << ": " << ok.error();
      EXPECT_EQ(chrome_note(), "");
    }
  }
}

TEST(ChromeLaunch, FailuresToStartAreSentencesInTheNote) {
  const std::uint16_t port = free_port();
  cvn::test::TempDir profile;
  ChromeLaunchSettings s;
  s.profile_dir = profile / "p";

  s.search_path = "";
  if (!std::filesystem::exists("/opt/google/chrome/chrome")) {
    auto none = run(ensure_chrome_on_port(port, s));
    const std::string not_installed =
        "Chrome isn't installed anywhere I can find. Install Google Chrome, or start any Chromium browser yourself "
        "with --remote-debugging-port and I'll attach to it.";
    EXPECT_EQ(none ? "ok" : none.error(), not_installed);
    EXPECT_EQ(chrome_note(), not_installed);
  }

  cvn::test::TempDir bin;
  write_program(bin / "chromium", "#!/bin/sh\n", false);
  s.search_path = bin.path().string();
  auto cannot = run(ensure_chrome_on_port(port, s));
  ASSERT_FALSE(cannot);
  EXPECT_TRUE(cannot.error().starts_with("could not start " + (bin / "chromium").string() + ": ")) << cannot.error();
  EXPECT_EQ(chrome_note(), cannot.error());

  // A browser that starts and never opens the port.
  write_program(bin / "chromium", "#!/bin/sh\nexit 0\n");
  s.poll_attempts = 3;
  s.poll_interval = std::chrono::milliseconds(10);
  auto silent = run(ensure_chrome_on_port(port, s));
  const std::string never = "Chrome started but never answered on port " + std::to_string(port) +
                            ". Another program may be holding it.";
  EXPECT_EQ(silent ? "ok" : silent.error(), never);
  EXPECT_EQ(chrome_note(), never);
  // The profile folder was made private.
  struct stat st {};
  ASSERT_EQ(::stat((profile / "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ChromeLaunch, TheControlCommandReportsWithoutStarting) {
  cvn::test::TempDir bin, profile;
  write_program(bin / "chromium", "#!/bin/sh\ntouch " + (bin / "started").string() + "\n");
  ChromeLaunchSettings s;
  s.search_path = bin.path().string();
  s.profile_dir = profile.path();
  set_chrome_note("");
  for (auto [given, used] : std::vector<std::pair<std::optional<std::uint16_t>, std::uint16_t>>{
           {std::nullopt, 9333}, {80, 9333}, {1023, 9333}, {free_port(), 0}}) {
    const std::uint16_t want = used ? used : *given;
    if (want == 9333 && run(chrome_http_json(9333, "/json/version"))) continue;  // something holds 9333 here
    auto status = run(chrome_control(given, std::nullopt, s));
    ASSERT_TRUE(status);
    EXPECT_EQ(json::dump(*status), R"({"running":false,"blocked":null,"port":)" + std::to_string(want) +
                                       R"(,"browser":"","tabs":0,"exe":")" + (bin / "chromium").string() +
                                       R"(","profile":")" + profile.path().string() + R"(","error":""})");
  }
  EXPECT_FALSE(std::filesystem::exists(bin / "started"));
  // Asked to start, a failure is the command's error.
  s.search_path = "";
  if (!std::filesystem::exists("/opt/google/chrome/chrome")) {
    auto r = run(chrome_control(free_port(), true, s));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Chrome isn't installed")) << r.error();
  }
}

class ChromeStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = cvn::test::chromium_unavailable()) GTEST_SKIP() << *why;
  }
};

// Closes the browser on the port through its own DevTools socket.
void close_browser(std::uint16_t port) {
  run([port]() -> asio::awaitable<void> {
    auto address = co_await chrome_debugger_url(port);
    if (!address) co_return;
    auto conn = co_await chrome_connect(*address);
    if (!conn) co_return;
    (void)co_await chrome_send(*conn, "Browser.close", {});
    (void)co_await conn->socket.receive();
  }());
}

TEST_F(ChromeStartTest, StartsOnceForCallersTogetherThenReusesTheBrowser) {
  cvn::test::TempDir bin, profile;
  // Counts the starts, then runs the real browser.
  write_program(bin / "chromium",
                "#!/bin/sh\necho start >> " + (bin / "starts").string() + "\nexec /usr/bin/chromium \"$@\"\n");
  ChromeLaunchSettings s;
  s.search_path = bin.path().string();
  s.profile_dir = profile / "profile";
  // Whatever happens below, no browser of this test outlives it.
  struct EndBrowsers {
    std::filesystem::path profile;
    ~EndBrowsers() { cvn::test::end_browsers_of_profile(profile); }
  } end_browsers{*s.profile_dir};
  s.extra_args = cvn::test::chromium_test_flags();
  // A loaded machine can take far longer than the product's 20 s to start a browser.
  s.poll_attempts = 600;
  const std::uint16_t port = free_port();
  set_chrome_note("old");
  auto both = run([&]() -> asio::awaitable<std::pair<Status, Status>> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (ensure_chrome_on_port(port, s) && ensure_chrome_on_port(port, s));
    co_return std::pair<Status, Status>{a, b};
  }());
  EXPECT_TRUE(both.first) << both.first.error();
  EXPECT_TRUE(both.second) << both.second.error();
  EXPECT_EQ(chrome_note(), "");
  const auto first_address = run(chrome_debugger_url(port));
  EXPECT_TRUE(first_address);
  auto again = run(ensure_chrome_on_port(port, s));
  EXPECT_TRUE(again) << again.error();
  EXPECT_EQ(run(chrome_debugger_url(port)), first_address);
  EXPECT_EQ(cvn::test::read_file(bin / "starts"), "start\n");

  auto status = run(chrome_control(port, true, s));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("running"), true);
  EXPECT_EQ(status->at("blocked"), nullptr);
  EXPECT_TRUE(status->at("browser").as_string().starts_with("Chrome/")) << json::dump(*status);
  EXPECT_GE(status->at("tabs").to_number<int>(), 1);
  EXPECT_EQ(status->at("error"), "");
  close_browser(port);
}

TEST_F(ChromeStartTest, ARealHeadlessBrowserIsRefusedAndNothingIsStarted) {
  cvn::test::Chromium headless(cvn::test::ChromiumOptions{true, {}});
  ASSERT_EQ(headless.error(), "");
  cvn::test::TempDir bin;
  write_program(bin / "chromium", "#!/bin/sh\ntouch " + (bin / "started").string() + "\n");
  ChromeLaunchSettings s;
  s.search_path = bin.path().string();
  auto r = run(ensure_chrome_on_port(headless.port(), s));
  EXPECT_EQ(r ? "ok" : r.error(), headless_text(headless.port()));
  EXPECT_FALSE(std::filesystem::exists(bin / "started"));
}

}  // namespace
}  // namespace cvn::chrome

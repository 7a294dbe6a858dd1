// Page operations over the DevTools protocol: ours against Playwright's
// (playwright-core attached with connectOverCDP, a Node script in
// bench/cdp_bench), each on its own Chromium started from the same binary
// with the same flags, so neither's tab is put in the background by the
// other. One fixture page from a loopback server; the rounds alternate
// between the two sides; p50 and p90 per row and the ratio Playwright p50 /
// ours p50 (above 1: ours is faster). Also the cost of opening one DevTools
// connection, which every one of our operations does by design.
//
// Needs a display (run it under tests/support/with-private-display) and
// `npm ci` in bench/cdp_bench.
//
//   cdp_bench [rounds]   (at least 50)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "brain/agent/run_registry_task.hpp"
#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/screenshots.hpp"
#include "brain/chrome/chrome_test_util.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "platform/os/process.hpp"
#include "support/chromium.hpp"
#include "support/http_test_server.hpp"

namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using cvn::chrome::test::run;

constexpr std::string_view kFixture = R"(<!doctype html><html><head><title>Bench</title></head><body>
<h1>Order form</h1>
<p>Fill in the form and press Go. The rest of the page is text to read.</p>
<form onsubmit="return false"><label>Query <input id="q" name="q"></label>
<button id="go" type="button" onclick="window.clicks = (window.clicks || 0) + 1">Go</button></form>
<ul><li><a href="/a">First link</a></li><li><a href="/b">Second link</a></li><li><a href="/c">Third link</a></li></ul>
<table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>3</td></tr><tr><td>Bread</td><td>2</td></tr></table>
<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.</p>
</body></html>)";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Quantiles {
  double p50 = 0;
  double p90 = 0;
};

Quantiles quantiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.5), at(0.9)};
}

// The Node script, one request line in and one answer line out.
class PlaywrightSide {
 public:
  explicit PlaywrightSide(const std::filesystem::path& folder) {
    cvn::os::ProcessOptions o;
    o.argv = {"node", (folder / "client.mjs").string()};
    o.working_folder = folder;
    o.in = cvn::os::Stdio::pipe;
    auto c = cvn::os::spawn(o);
    if (!c) throw std::runtime_error(c.error());
    child_ = std::move(*c);
  }
  ~PlaywrightSide() {
    child_.close_stdin();
    (void)child_.wait();
  }

  // The operation's time as Node measured it.
  double call(const bj::object& request) {
    const std::string line = cvn::json::dump(request) + "\n";
    if (::write(child_.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the Playwright side is gone");
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) throw std::runtime_error("the Playwright side did not answer");
      char buf[4096];
      const auto n = ::read(child_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the Playwright side ended");
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    const std::string answer = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    auto v = cvn::json::parse(answer);
    if (!v || !v->is_object() || v->as_object().contains("error"))
      throw std::runtime_error("Playwright: " + answer);
    return v->as_object().at("ms").to_number<double>();
  }

 private:
  cvn::os::Child child_;
  std::string pending_;
};

struct Ours {
  cvn::browser::test::BrowserBrain& fixture;
  std::string run_id;
  std::uint16_t port;
  std::string target;
  std::uint64_t tab;
  std::string url;
};

// Fails the run with the reply when the page did not answer ok.
asio::awaitable<void> page_action(const Ours& o, bj::object message) {
  const std::string what(message.at("action").as_string());
  auto calling = cvn::browser::call_page_in_chrome(std::move(message), o.tab, o.port);
  const bj::value reply = co_await std::move(calling);
  const auto* r = reply.if_object();
  const auto* ok = r ? r->if_contains("ok") : nullptr;
  if (!ok || !ok->is_bool() || !ok->get_bool()) throw std::runtime_error(what + ": " + cvn::json::dump(reply));
}

// Timed on the runtime, around the operation alone, as Node times its own.
double timed(asio::awaitable<void> op) {
  return run([](asio::awaitable<void> inner) -> asio::awaitable<double> {
    const auto t0 = Clock::now();
    co_await std::move(inner);
    co_return ms_since(t0);
  }(std::move(op)));
}

struct Row {
  const char* name;
  const char* node_op;
  std::function<asio::awaitable<void>(Ours&)> ours;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 50, 50);
  if (auto why = cvn::test::chromium_unavailable()) {
    std::fprintf(stderr, "cdp_bench: %s\n", why->c_str());
    return 1;
  }
  const std::filesystem::path node_folder = std::filesystem::path(CVN_SOURCE_DIR) / "bench" / "cdp_bench";
  if (!std::filesystem::exists(node_folder / "node_modules" / "playwright-core")) {
    std::fprintf(stderr, "cdp_bench: run `npm ci` in %s first\n", node_folder.c_str());
    return 1;
  }
  try {
    cvn::test::ScriptedHttpServer server;
    server.set_responder([](const cvn::test::RecordedRequest&) {
      return cvn::test::ScriptedReply::text(200, std::string(kFixture), "text/html; charset=utf-8");
    });
    const std::string url = server.url("/form");
    cvn::test::Chromium ours_browser;
    cvn::test::Chromium their_browser;
    if (!ours_browser.error().empty() || !their_browser.error().empty())
      throw std::runtime_error(ours_browser.error() + their_browser.error());

    // Ours: the first page of our browser, on the fixture.
    cvn::browser::test::BrowserBrain fixture;
    fixture.settings(R"({"agentBrowser":"chrome","chromePort":)" + std::to_string(ours_browser.port()) + "}");
    const std::string run_id = fixture.admit(cvn::agent::RunOrigin::command);
    const auto pages = run(cvn::chrome::list_chrome_pages(ours_browser.port()));
    if (pages.empty()) throw std::runtime_error("our browser has no page");
    const std::string target(pages.front().at("id").as_string());
    cvn::chrome::set_active_target(target);
    cvn::chrome::set_session_context_settings({.after_load = 0ms});
    Ours ours{fixture, run_id, ours_browser.port(), target, cvn::chrome::tab_id_for_target(target), url};
    if (auto moved = run(cvn::chrome::navigate_target_and_wait(ours.port, target, url)); !moved)
      throw std::runtime_error(moved.error());

    PlaywrightSide theirs(node_folder);
    theirs.call(bj::object{{"op", "attach"},
                           {"endpoint", "http://127.0.0.1:" + std::to_string(their_browser.port())},
                           {"url", url}});

    const auto page_socket = cvn::chrome::page_socket_address(ours.port, target);
    const std::vector<Row> rows = {
        {"navigate", "navigate",
         [](Ours& o) -> asio::awaitable<void> {
           auto moving = cvn::chrome::navigate_target_and_wait(o.port, o.target, o.url);
           auto moved = co_await std::move(moving);
           if (!moved) throw std::runtime_error(moved.error());
         }},
        {"evaluate", "evaluate",
         [&page_socket](Ours&) -> asio::awaitable<void> {
           auto connecting = cvn::chrome::chrome_connect(page_socket);
           auto conn = co_await std::move(connecting);
           if (!conn) throw std::runtime_error(conn.error());
           auto evaluating = cvn::chrome::chrome_evaluate(*conn, "1 + 1", std::nullopt, false);
           auto v = co_await std::move(evaluating);
           if (!v) throw std::runtime_error(v.error());
         }},
        {"click a selector", "click",
         [](Ours& o) { return page_action(o, {{"action", "click"}, {"selector", "#go"}}); }},
        {"press a key", "press",
         [](Ours& o) { return page_action(o, {{"action", "press_key"}, {"key", "ArrowDown"}, {"selector", "#q"}}); }},
        {"snapshot", "snapshot", [](Ours& o) { return page_action(o, {{"action", "read_page"}}); }},
        {"screenshot", "screenshot",
         [](Ours& o) -> asio::awaitable<void> {
           auto taking =
               cvn::agent::with_current_run(o.run_id, cvn::browser::take_screenshot({}, *o.fixture.brain, false));
           auto shot = co_await std::move(taking);
           if (!shot.image) throw std::runtime_error(shot.text);
         }},
    };

    std::printf("%d rounds per row, alternating; times in ms (p50 / p90); ratio = Playwright p50 / ours p50\n",
                rounds);
    std::printf("%-18s %18s %18s %7s\n", "row", "ours", "Playwright", "ratio");
    for (const auto& row : rows) {
      // One warm-up each, not counted.
      (void)timed(row.ours(ours));
      theirs.call(bj::object{{"op", row.node_op}});
      std::vector<double> mine, other;
      for (int i = 0; i < rounds; ++i) {
        mine.push_back(timed(row.ours(ours)));
        other.push_back(theirs.call(bj::object{{"op", row.node_op}}));
      }
      const auto a = quantiles(mine), b = quantiles(other);
      std::printf("%-18s %8.2f / %7.2f %8.2f / %7.2f %7.2f\n", row.name, a.p50, a.p90, b.p50, b.p90, b.p50 / a.p50);
    }

    std::vector<double> opening;
    for (int i = 0; i < rounds; ++i)
      opening.push_back(timed([](std::string address) -> asio::awaitable<void> {
        auto connecting = cvn::chrome::chrome_connect(std::move(address));
        auto conn = co_await std::move(connecting);
        if (!conn) throw std::runtime_error(conn.error());
      }(page_socket)));
    const auto open = quantiles(opening);
    std::printf("opening one DevTools connection: %.2f / %.2f ms\n", open.p50, open.p90);
    std::printf("(the plain click includes the visible pointer's 380-420 ms glide)\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cdp_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

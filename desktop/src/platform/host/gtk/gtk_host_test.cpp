// End-to-end under a real display (Xvfb in CI): a GTK window whose web view
// loads a page of the program's own scheme and talks to the host.
#include "platform/host/gtk/gtk_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/json.hpp>

namespace cvn::host {
namespace {

namespace json = boost::json;

std::unique_ptr<Host> make_host_or_skip() {
  auto host = make_gtk_host({.app_id = "cvn-host-test", .icon_name = "dialog-information"});
  if (!host) return nullptr;
  return std::move(*host);
}

// Ends the loop after the limit, so a broken page fails the test instead of hanging it.
class Deadline {
 public:
  Deadline(Host& host, std::chrono::seconds limit) : thread_([&host, limit, this] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        timed_out_ = true;
        host.exit(99);
      }
    }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool timed_out() const { return timed_out_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> timed_out_{false};
  std::thread thread_;
};

SchemeResponse html(std::string body) {
  return SchemeResponse{200, {{"content-type", "text/html; charset=utf-8"}}, std::move(body)};
}

// The top page exercises invoke (answered and refused), listen and an event,
// and embeds a sub-frame that tries to reach the host in every way it can.
const char* kTopPage = R"HTML(<!doctype html><html><body>
<script>
var ipc = window.__cvn;
window.addEventListener('message', function (e) {
  if (e.data && e.data.frameReport) ipc.invoke('frame-report', e.data.frameReport);
});
ipc.invoke('echo', { x: 1, text: 'a"b<\u2028' }).then(function (v) {
  return ipc.invoke('echo-back', v);
}).then(function () {
  return ipc.invoke('refuse').catch(function (err) { return ipc.invoke('refused-with', { msg: err }); });
}).then(function () {
  return ipc.listen('ping', function (e) { ipc.invoke('got-event', e.payload); });
}).then(function () {
  return ipc.invoke('ready');
}).then(function () {
  var f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-scripts');  // an origin of its own, as outside content has
  f.src = 'pw://localhost/frame.html';
  document.body.appendChild(f);
});
</script></body></html>)HTML";

const char* kFramePage = R"HTML(<!doctype html><html><body><script>
var m = { __cvnIpc: 'up', id: 999, cmd: 'from-frame', args: '{}' };
parent.postMessage(m, '*');
window.postMessage(m, '*');
var direct = 'none';
try { if (parent.__cvn) { parent.__cvn.invoke('from-frame-direct'); direct = 'called'; } } catch (e) { direct = 'blocked'; }
parent.postMessage({ frameReport: {
  hasIpc: typeof window.__cvn,
  hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cvn),
  direct: direct } }, '*');
</script></body></html>)HTML";

TEST(GtkHost, PageInvokesGetsAnswersAndEventsAndSubFramesAreRefused) {
  auto host = make_host_or_skip();
  if (!host) GTEST_SKIP() << "no display";

  std::mutex mutex;
  std::vector<Invocation> seen;
  std::vector<std::string> scheme_labels;

  host->register_scheme("pw", [&](SchemeRequest req, SchemeResponder res) {
    {
      std::lock_guard lock(mutex);
      scheme_labels.push_back(req.webview_label);
    }
    // Answer from another thread: the responder may be used from anywhere.
    std::thread([req = std::move(req), res] {
      if (req.uri == "pw://localhost/index.html") {
        res.respond(html(kTopPage));
      } else if (req.uri == "pw://localhost/frame.html") {
        res.respond(html(kFramePage));
      } else {
        res.respond(SchemeResponse{404, {}, "Not found"});
      }
    }).detach();
  });

  Host* h = host.get();
  host->set_invoke_handler(
      [](const Invocation& inv) -> Status {
        if (inv.command == "refuse") return fail("This page may not call refuse.");
        return ok();
      },
      [&, h](Invocation inv, InvokeResponder res) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(inv);
        }
        if (inv.command == "echo") {
          std::thread([res, args = inv.args] { res.resolve(json::object{{"echo", args}}); }).detach();
        } else if (inv.command == "ready") {
          res.resolve(nullptr);
          h->emit_to("main", "ping", json::object{{"n", 7}});
        } else if (inv.command == "frame-report") {
          res.resolve(nullptr);
          // Give a forged message time to arrive before ending.
          std::thread([h] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            h->exit(0);
          }).detach();
        } else {
          res.resolve(true);
        }
      });

  Deadline deadline(*host, std::chrono::seconds(30));
  auto code = host->run([&]() -> Status {
    WindowOptions w;
    w.label = "main";
    w.url = "pw://localhost/index.html";
    w.title = "test";
    w.inner_size = {640, 480};
    return host->create_window(std::move(w));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(deadline.timed_out()) << "the page never finished";
  EXPECT_EQ(*code, 0);

  std::lock_guard lock(mutex);
  auto find = [&](const std::string& cmd) -> const Invocation* {
    for (const auto& i : seen) {
      if (i.command == cmd) return &i;
    }
    return nullptr;
  };
  const Invocation* echo = find("echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->webview_label, "main");
  EXPECT_TRUE(echo->own_page);
  EXPECT_EQ(echo->page_url, "pw://localhost/index.html");
  EXPECT_EQ(echo->args, json::parse(R"({"x":1,"text":"a\"b<\u2028"})"));

  const Invocation* back = find("echo-back");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->args, json::parse(R"({"echo":{"x":1,"text":"a\"b<\u2028"}})"));

  EXPECT_EQ(find("refuse"), nullptr) << "the gate lets nothing through it refused";
  const Invocation* refused = find("refused-with");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->args, json::parse(R"({"msg":"This page may not call refuse."})"));

  const Invocation* event = find("got-event");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->args, json::parse(R"({"n":7})"));

  const Invocation* report = find("frame-report");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->args.at("hasIpc"), "undefined");
  EXPECT_EQ(report->args.at("hasHandler"), false);
  EXPECT_EQ(report->args.at("direct"), "blocked") << "a sub-frame reached the top page's invoke";
  EXPECT_EQ(find("from-frame"), nullptr) << "a sub-frame's message reached the handler";
  EXPECT_EQ(find("from-frame-direct"), nullptr);

  ASSERT_FALSE(scheme_labels.empty());
  EXPECT_EQ(scheme_labels.front(), "main");
}

}  // namespace
}  // namespace cvn::host

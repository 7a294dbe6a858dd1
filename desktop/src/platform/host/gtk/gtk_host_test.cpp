// End-to-end under a real display (Xvfb in CI): a GTK window whose web view
// loads a page of the program's own scheme and talks to the host.
#include "platform/host/gtk/gtk_host.hpp"
#include "support/eventually.hpp"
#include "support/host_deadline.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <boost/json.hpp>

#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"

// Last: Xlib's macros would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace cvn::host {
namespace {

namespace json = boost::json;

std::unique_ptr<Host> make_host_or_skip() {
  auto host = make_gtk_host({.app_id = "cvn-host-test", .icon_name = "dialog-information"});
  if (!host) return nullptr;
  return std::move(*host);
}

using Deadline = cvn::test::HostDeadline;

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
          EXPECT_TRUE(h->emit_to("main", "ping", json::object{{"n", 7}}));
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

// A loopback port nobody listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

template <class T>
T wait(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return f.get();
}

// Web view operations called from another thread: scripts with and without
// results, capture, the navigation filter, the other address form of own
// pages, child bounds and a failed load's network error code.
TEST(GtkHost, WebViewOperationsFromAnotherThread) {
  auto host = make_host_or_skip();
  if (!host) GTEST_SKIP() << "no display";

  host->register_scheme("pw", [](SchemeRequest req, SchemeResponder res) {
    res.respond(html("<!doctype html><title>t</title><body style='background:#c00'>" + req.uri +
                     "<script>window.addEventListener('load',function(){__cvn.invoke('loaded');});</script>"));
  });
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> loaded;
  std::vector<std::string> navigations;
  std::vector<LoadFailure> failures;
  host->set_invoke_handler(nullptr, [&](Invocation inv, InvokeResponder res) {
    res.resolve(nullptr);
    std::lock_guard lock(mutex);
    loaded.insert(inv.webview_label + " " + inv.page_url);
    cv.notify_all();
  });
  auto wait_loaded = [&](const std::string& key) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(15), [&] { return loaded.count(key) > 0; });
  };

  Host* h = host.get();
  std::thread driver([&, h] {
    ASSERT_TRUE(wait_loaded("main pw://localhost/index.html"));
    ASSERT_TRUE(wait_loaded("child pw://localhost/child.html")) << "http://pw.localhost was not served by the scheme";
    // A view in the main view's web process still speaks under its own label.
    ASSERT_TRUE(wait_loaded("mate pw://localhost/mate.html"));

    using Answer = Result<json::value>;
    auto eval = [&](const std::string& script) {
      auto p = std::make_shared<std::promise<Answer>>();
      auto f = p->get_future();
      EXPECT_TRUE(h->eval_with_result("main", script, [p](Answer a) { p->set_value(std::move(a)); }));
      return wait(f);
    };
    EXPECT_EQ(eval("1 + 2"), Answer(json::value(3)));
    EXPECT_EQ(eval("({a: [1, 'x']})"), Answer(json::parse(R"({"a":[1,"x"]})")));
    EXPECT_EQ(eval("undefined"), Answer(nullptr));
    EXPECT_FALSE(eval("throw new Error('boom')").has_value());
    EXPECT_TRUE(h->eval("main", "document.title = 'changed'"));
    EXPECT_EQ(eval("document.title"), Answer(json::value("changed")));
    EXPECT_FALSE(h->eval("nobody", "1"));

    auto cp = std::make_shared<std::promise<Result<std::string>>>();
    auto cf = cp->get_future();
    h->capture_jpeg("main", 5000, [cp](Result<std::string> r) { cp->set_value(std::move(r)); });
    auto jpeg = wait(cf);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");

    EXPECT_TRUE(h->set_bounds("child", Rect{10, 20, 200, 100}));
    EXPECT_EQ(h->bounds("child"), Result<Rect>(Rect{10, 20, 200, 100}));
    EXPECT_FALSE(h->set_bounds("main", Rect{0, 0, 1, 1})) << "the window's own web view fills it";

    EXPECT_TRUE(h->navigate("main", "pw://localhost/blocked.html"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(h->url("main"), Result<std::string>("pw://localhost/index.html"));

    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    EXPECT_TRUE(h->navigate("child", dead));
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return !failures.empty(); });
    }
    h->exit(0);
  });

  Deadline deadline(*host, std::chrono::seconds(60));
  auto code = host->run([&]() -> Status {
    WindowOptions w;
    w.label = "main";
    w.url = "pw://localhost/index.html";
    w.inner_size = {640, 480};
    w.on_navigation = [&](const std::string& url) {
      std::lock_guard lock(mutex);
      navigations.push_back(url);
      return url.find("blocked") == std::string::npos;
    };
    if (auto s = host->create_window(std::move(w)); !s) return s;
    WebViewOptions c;
    c.label = "child";
    c.url = "http://pw.localhost/child.html";
    c.on_load_failed = [&](const LoadFailure& f) {
      std::lock_guard lock(mutex);
      failures.push_back(f);
      cv.notify_all();
    };
    if (auto s = host->add_webview("main", std::move(c), Rect{0, 0, 300, 200}); !s) return s;
    WebViewOptions m;
    m.label = "mate";
    m.url = "pw://localhost/mate.html";
    m.share_process_with = "main";
    return host->add_webview("main", std::move(m), Rect{300, 0, 300, 200});
  });
  driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(deadline.timed_out());

  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(navigations.begin(), navigations.end(), "pw://localhost/blocked.html"), navigations.end());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code, -102) << failures[0].description;
}

// A second X client, as the person's keyboard and window manager would be.
class XClient {
 public:
  XClient() : dpy_(test::open_test_display()) {}
  ~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  void keys(std::initializer_list<const char*> names) {
    for (const char* n : names) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(n)), True, 0);
    for (auto it = std::rbegin(names); it != std::rend(names); ++it) {
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(*it)), False, 0);
    }
    XFlush(dpy_);
  }
  void grab(const char* key, unsigned mods) {
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(key)), mods, DefaultRootWindow(dpy_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
  }
  // What a window manager sends when the person clicks the close button.
  void request_close(unsigned long window) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, window, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

using cvn::test::eventually;

// Window state, clipboard, a global shortcut pressed on the keyboard, a
// download from a tab, and close requests: cancelled, then allowed, which
// ends the loop because no window and no tray are left.
TEST(GtkHost, WindowsShortcutsClipboardDownloadsAndClose) {
  auto host = make_host_or_skip();
  if (!host) GTEST_SKIP() << "no display";
  XClient x;
  ASSERT_TRUE(x.ok());
  test::TempDir dir;
  test::ScriptedHttpServer server;
  server.enqueue(test::ScriptedReply::text(200, "%PDF-1.4 body", "application/pdf")
                     .with_header("Content-Disposition", "attachment; filename=\"report.pdf\""));

  std::mutex mutex;
  int close_requests = 0;
  std::vector<KeyState> keys;
  std::vector<std::string> download_log;
  std::optional<std::filesystem::path> finished_path;

  Host* h = host.get();
  std::thread driver([&, h] {
    auto handle = h->native_handle("main");
    ASSERT_TRUE(handle.has_value()) << handle.error();
    EXPECT_NE(*handle, 0u);
    EXPECT_TRUE(h->set_inner_size("main", Size{500, 400}));
    EXPECT_TRUE(eventually([&] { return h->inner_size("main") == Result<Size>(Size{500, 400}); }));
    EXPECT_EQ(h->scale_factor("main"), Result<double>(1.0));
    EXPECT_TRUE(h->hide("main"));
    EXPECT_EQ(h->is_visible("main"), Result<bool>(false));
    EXPECT_TRUE(h->show("main"));
    EXPECT_EQ(h->is_visible("main"), Result<bool>(true));
    // The X server reports the mapping a moment later.
    EXPECT_TRUE(eventually([&] { return h->is_minimized("main") == Result<bool>(false); }));
    EXPECT_TRUE(h->focus("main"));
    EXPECT_TRUE(eventually([&] { return h->is_focused("main") == Result<bool>(true); }));
    EXPECT_FALSE(h->is_focused("nope"));
    EXPECT_TRUE(h->set_theme("main", Theme::dark));
    EXPECT_EQ(h->theme("main"), Result<Theme>(Theme::dark));

    EXPECT_TRUE(h->set_clipboard_text("h\xC3\xA9llo \xE2\x9C\x93"));
    EXPECT_EQ(h->clipboard_text(), Result<std::string>("h\xC3\xA9llo \xE2\x9C\x93"));

    ASSERT_TRUE(h->register_shortcut("CmdOrCtrl+Shift+F9", [&](KeyState s) {
      std::lock_guard lock(mutex);
      keys.push_back(s);
    }));
    x.keys({"Control_L", "Shift_L", "F9"});
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return keys.size() == 2;
    }));
    x.keys({"F9"});  // without the modifiers: not the shortcut
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(keys, (std::vector<KeyState>{KeyState::pressed, KeyState::released}));
    }
    EXPECT_TRUE(h->unregister_shortcut("CmdOrCtrl+Shift+F9"));
    x.grab("F10", ControlMask);
    auto taken = h->register_shortcut("Ctrl+F10", [](KeyState) {});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "The shortcut \"Ctrl+F10\" is taken by another program.");

    EXPECT_TRUE(h->navigate("tab-0", server.url("/files/r.pdf")));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return finished_path.has_value();
    }));

    x.request_close(*handle);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return close_requests == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(h->window_exists("main")) << "a cancelled close keeps the window";
    x.request_close(*handle);  // allowed: the last window closes and the loop ends
  });

  Deadline deadline(*host, std::chrono::seconds(60));
  auto code = host->run([&]() -> Status {
    WindowOptions w;
    w.label = "main";
    w.inner_size = {640, 480};
    w.on_close = [&] {
      std::lock_guard lock(mutex);
      return ++close_requests == 1 ? CloseAction::cancel : CloseAction::proceed;
    };
    if (auto s = host->create_window(std::move(w)); !s) return s;
    WebViewOptions tab;
    tab.label = "tab-0";
    tab.downloads.on_start = [&](const std::string& url, std::filesystem::path& dest) {
      std::lock_guard lock(mutex);
      download_log.push_back(url + " " + dest.filename().string());
      dest = dir / "chosen.pdf";
      return true;
    };
    tab.downloads.on_finish = [&](const std::string& url, const std::optional<std::filesystem::path>& path, bool ok) {
      std::lock_guard lock(mutex);
      download_log.push_back(url + (ok ? " ok" : " failed"));
      finished_path = path.value_or("none");
    };
    return host->add_webview("main", std::move(tab), Rect{-32000, -32000, 900, 700});
  });
  driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(deadline.timed_out());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(close_requests, 2);
  EXPECT_FALSE(host->window_exists("main"));

  const std::string url = server.url("/files/r.pdf");
  EXPECT_EQ(download_log, (std::vector<std::string>{url + " report.pdf", url + " ok"}));
  EXPECT_EQ(finished_path, std::optional<std::filesystem::path>(dir / "chosen.pdf"));
  EXPECT_EQ(test::read_file(dir / "chosen.pdf"), "%PDF-1.4 body");
}

}  // namespace
}  // namespace cvn::host

namespace cvn::host {
namespace {

TEST(GtkHost, QuestionDialogsAnswerNothingWhenOutOfTimeOrClosed) {
  auto host = make_host_or_skip();
  if (!host) GTEST_SKIP() << "no display";
  std::promise<std::optional<bool>> timed;
  std::promise<std::optional<bool>> closed;
  auto timed_answer = timed.get_future();
  auto closed_answer = closed.get_future();
  Host* h = host.get();
  std::thread driver([&, h] {
    EXPECT_EQ(timed_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(closed_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    h->exit(0);
  });
  Deadline deadline(*host, std::chrono::seconds(60));
  auto code = host->run([&]() -> Status {
    host->ask_question(QuestionDialog{"Corvane", "Run this on your computer?", "Run it", "Don't run it",
                                      std::chrono::milliseconds(100)},
                       [&](std::optional<bool> choice) { timed.set_value(choice); });
    const auto id = host->ask_question(
        QuestionDialog{"Corvane", "Still there?", "Yes", "No", std::chrono::seconds(60)},
        [&](std::optional<bool> choice) { closed.set_value(choice); });
    host->close_question(id);
    return {};
  });
  driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_FALSE(deadline.timed_out());
  EXPECT_EQ(timed_answer.get(), std::nullopt);
  EXPECT_EQ(closed_answer.get(), std::nullopt);
}

}  // namespace
}  // namespace cvn::host

#pragma once
// Test helpers of the browser part of the shell: a store in a temporary data
// folder, the AppState over it, and a bus sink that keeps what was emitted.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/host/headless/headless_host.hpp"
#include "shell/tabs.hpp"
#include "support/store_fixture.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell::test {

class RecordingSink final : public ui::UiEventSink {
 public:
  struct Emitted {
    std::string label;  // "*" for every own web view
    std::string event;
    boost::json::value payload;
  };
  void emit_to(const std::string& label, const std::string& event, boost::json::value payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({label, event, std::move(payload)});
  }
  void emit_to_own(const std::string& event, boost::json::value payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({"*", event, std::move(payload)});
  }
  std::vector<Emitted> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(emitted_, {});
  }
  std::vector<Emitted> of(std::string_view event) {
    std::vector<Emitted> out;
    std::lock_guard lock(mutex_);
    for (const auto& e : emitted_)
      if (e.event == event) out.push_back(e);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

struct AppFixture : store::test::StoreFixture {
  std::shared_ptr<store::JsonStore> store = open();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ui::AppState> app;

  AppFixture() {
    std::filesystem::create_directories(dir / "ui");
    app = std::make_shared<ui::AppState>(dir / "ui", store, "1.0", sink);
    // "main" listens from the start, so published events are not held.
    app->bus.subscribe_bus_webview("main");
  }
  boost::json::value local(std::string_view key) const {
    auto v = store->read_store_value(key);
    return v ? *v : boost::json::value();
  }
};

// The browser over a headless host: the main window, the side panel and,
// once ready() ran, a tab web view with its hooks for each slot a tab uses.
struct BrowserFixture : AppFixture {
  host::HeadlessHost host;
  std::shared_ptr<Browser> browser;

  BrowserFixture() {
    host.states().manage(app);
    browser = register_browser(host, app);
    host::WindowOptions w;
    w.label = "main";
    (void)host.create_window(std::move(w));
    host::WebViewOptions side;
    side.label = "sidebar";
    (void)host.add_webview("main", std::move(side), {0, 88, 600, 760});
  }
  Status make_view(std::size_t slot, const std::string& url = "about:blank") {
    host::WebViewOptions v;
    v.label = tab_label(slot);
    v.url = url;
    v.on_navigation = tab_navigation_hook(browser, slot);
    return host.add_webview("main", std::move(v), {kParked, kParked, 900, 700});
  }
  void ready() {
    mark_tabs_ready(*browser, [this](std::size_t slot, const std::string& url) { return make_view(slot, url); });
  }
  std::string view_url(std::size_t slot) {
    auto v = host.webview(tab_label(slot));
    return v ? v->url : "<none>";
  }
  static std::uint64_t tab_id_of(const boost::json::value& tab) {
    return tab.as_object().at("id").to_number<std::uint64_t>();
  }
  host::Rect view_bounds(std::size_t slot) { return host.webview(tab_label(slot))->bounds; }
  std::vector<boost::json::value> tab_updates() {
    std::vector<boost::json::value> out;
    for (auto& e : sink->of("tab-updated")) out.push_back(e.payload);
    return out;
  }
};

}  // namespace cvn::shell::test

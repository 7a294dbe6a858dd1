#pragma once
// A shell application in memory for command tests: a headless host with the
// main window and the side panel, a real store in a temporary data folder,
// the application state with its UI bus, and the store's change hook wired
// as set-up wires it (theme and tray first, then "storage-changed").
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "shell/theme.hpp"
#include "shell/tray.hpp"
#include "store/storage_commands.hpp"
#include "support/store_fixture.hpp"
#include "ui/app_state.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell::test {

struct ShellApp {
  store::test::StoreFixture files;
  host::HeadlessHost host;
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  std::shared_ptr<store::JsonStore> store = files.open();
  std::shared_ptr<ui::AppState> app;
  ui::CommandTable table;

  explicit ShellApp(bool with_windows = true) {
    app = std::make_shared<ui::AppState>(files.dir.path(), store, "1.0.0", std::make_shared<ui::HostEventSink>(host));
    host.states().manage(app);
    host::Host* h = &host;
    ui::AppState* a = app.get();
    store->set_storage_changed_hook([h, a](const store::StorageChanged& e) {
      if (e.settings_changed) {
        apply_app_theme(*h, *a);
        relabel_tray(*h);
      }
      a->bus.broadcast_bus_event("storage-changed", store::storage_changed_payload(e));
    });
    if (with_windows) {
      host::WindowOptions w;
      w.label = "main";
      w.inner_size = {1360, 900};
      (void)host.create_window(std::move(w));
      host::WebViewOptions v;
      v.label = "sidebar";
      (void)host.add_webview("main", std::move(v), {0, 88, 600, 760});
    }
  }

  // Runs a synchronous command as the page of `label` would.
  ui::Answer call(std::string_view name, boost::json::value args = boost::json::object{}, std::string label = "main") {
    auto index = context::command_index(name);
    if (!index) return fail("no such command");
    const auto& slot = table.slot(*index);
    if (!slot.sync) return fail("not registered");
    ui::CommandContext cx(host, runtime, std::move(label));
    return slot.sync(cx, ui::Payload{std::move(args)});
  }

  // Events the web view has received since the last call for it (the bus's
  // main-thread work run first).
  std::vector<std::pair<std::string, boost::json::value>> events(const std::string& label) {
    host.drain();
    auto v = host.webview(label);
    if (!v) return {};
    auto& seen = seen_[label];
    std::vector<std::pair<std::string, boost::json::value>> out(v->events.begin() + static_cast<long>(seen),
                                                                 v->events.end());
    seen = v->events.size();
    return out;
  }
  std::vector<std::string> event_names(const std::string& label) {
    std::vector<std::string> out;
    for (auto& e : events(label)) out.push_back(e.first);
    return out;
  }

  void write_settings(std::string_view json) {
    boost::json::object items;
    items["settings"] = boost::json::parse(json);
    store::storage_set(*store, "local", items);
  }

 private:
  std::map<std::string, std::size_t> seen_;
};

}  // namespace cvn::shell::test

#pragma once
// Test helpers: a brain over a store in a temporary data folder whose module
// hooks record their calls, in order, as names.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brain/brain.hpp"
#include "brain/hooks.hpp"
#include "rt/runtime.hpp"
#include "support/store_fixture.hpp"

namespace cvn::brain::test {

class Recorder {
 public:
  void add(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(name));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Every hook records its name; load_plugin_hub answers `hub_loads`,
// has_waiting_sign_in true, boot_tamsel no workspace.
inline BrainHooks recording_hooks(Recorder& rec, bool hub_loads = true) {
  BrainHooks h;
  const auto plain = [&rec](std::string name) { return [&rec, name](Brain&) { rec.add(name); }; };
  h.migrate_plugins_v3 = plain("migrate_plugins_v3");
  h.remember_conversation_ids = plain("remember_conversation_ids");
  h.migrate_workflow_runs = plain("migrate_workflow_runs");
  h.start_conversation_files_sweep = plain("start_conversation_files_sweep");
  h.sync_bridge = plain("sync_bridge");
  h.resume_link_flow = plain("resume_link_flow");
  const auto awaited = [&rec](std::string name) {
    return [&rec, name](Brain&) -> boost::asio::awaitable<void> {
      rec.add(name);
      co_return;
    };
  };
  h.sync_remote_control = awaited("sync_remote_control");
  h.load_plugin_hub = [&rec, hub_loads](Brain&) -> boost::asio::awaitable<bool> {
    rec.add("load_plugin_hub");
    co_return hub_loads;
  };
  h.migrate_plugin_hub_v4 = awaited("migrate_plugin_hub_v4");
  h.sync_plugins = [&rec](Brain&, bool force) { rec.add(force ? "sync_plugins(force)" : "sync_plugins"); };
  h.sync_cloud_employees = plain("sync_cloud_employees");
  h.sync_chat_live_socket = plain("sync_chat_live_socket");
  h.sync_call_socket = plain("sync_call_socket");
  h.start_mcp_tools_refresher = plain("start_mcp_tools_refresher");
  h.sync_graph_schedules = plain("sync_graph_schedules");
  h.sync_workflow_webhook_listener = plain("sync_workflow_webhook_listener");
  h.sync_mail_triggers = plain("sync_mail_triggers");
  h.sync_own_mcp_server = plain("sync_own_mcp_server");
  h.sync_cognitive_runtime = plain("sync_cognitive_runtime");
  h.ensure_company_departments = plain("ensure_company_departments");
  h.start_company_rhythm = plain("start_company_rhythm");
  h.boot_tamsel = [&rec](Brain&) -> boost::asio::awaitable<Result<std::shared_ptr<StartupWorkspace>>> {
    rec.add("boot_tamsel");
    co_return std::shared_ptr<StartupWorkspace>();
  };
  h.start_tamsel_runner = plain("start_tamsel_runner");
  h.start_orrin = plain("start_orrin");
  h.queue_index_request = [&rec](Brain&, std::string_view owner) { rec.add("index " + std::string(owner)); };
  h.refresh_tool_rules = plain("refresh_tool_rules");
  h.stop_orrin_browser = plain("stop_orrin_browser");
  h.read_remote_default_setting = [](Brain&) { return false; };
  h.revoke_code_web_grants = plain("revoke_code_web_grants");
  h.send_agent_list = plain("send_agent_list");
  h.sync_cognitive_tasks = plain("sync_cognitive_tasks");
  h.prune_deleted_conversations = plain("prune_deleted_conversations");
  h.has_waiting_sign_in = [&rec](Brain&, const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    rec.add("has_waiting_sign_in " + joined);
    return true;
  };
  h.settle_waiting_sign_ins = [&rec](Brain&, const std::vector<std::string>&, std::uint64_t) -> Status {
    rec.add("settle_waiting_sign_ins");
    return {};
  };
  return h;
}

// Members in this order so that the runtime (whose tasks hold the brain and
// call the recorder) goes before the recorder and the store.
struct BrainFixture : store::test::StoreFixture {
  std::shared_ptr<store::JsonStore> store = open();
  Recorder rec;
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::shared_ptr<Brain> brain;

  using MakeHooks = std::function<BrainHooks(Recorder&)>;
  explicit BrainFixture(const MakeHooks& make_hooks = [](Recorder& r) { return recording_hooks(r); },
                        BrainTimings timings = {}, host::Host* host = nullptr) {
    BrainContext context;
    context.host = host;
    context.store = store;
    context.runtime = &runtime;
    context.data_folder = data();
    context.timings = timings;
    brain = std::make_shared<Brain>(std::move(context), std::make_shared<const BrainHooks>(make_hooks(rec)));
  }
};

}  // namespace cvn::brain::test

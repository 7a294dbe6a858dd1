#pragma once
// The brain: the one shared record through which the agent machinery keeps
// its in-memory state. It holds the core fields every module reaches (store,
// runtime, data folder, HTTP client, launch id, a few switches); each module
// keeps its own state struct, declared in the module and owned here through
// `state<T>()`, so no module edits this header. One brain per process,
// created by create_brain (brain/startup.hpp) and never torn down.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "common/result.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"

namespace cvn::store {
class JsonStore;
}
namespace cvn::rt {
class Runtime;
}
namespace cvn::net {
class HttpClient;
}
namespace cvn::host {
class Host;
class AppStates;
}  // namespace cvn::host

namespace cvn::brain {

struct BrainHooks;

inline constexpr std::string_view kBrainNotReady = "The brain is not ready yet.";

// Intervals and limits of the brain's own activities; tests shorten them.
struct BrainTimings {
  std::chrono::milliseconds refresh_interval{30'000};
  // The shared HTTP client's connection limit.
  std::chrono::milliseconds http_connect_timeout{20'000};
};

// What the application's set-up hands to create_brain.
struct BrainContext {
  std::shared_ptr<store::JsonStore> store;  // required
  rt::Runtime* runtime = nullptr;           // required
  std::filesystem::path data_folder;
  // The desktop shell (windows, states); null where there is none (tests).
  host::Host* host = nullptr;
  BrainTimings timings;
};

// Tells the MCP tools refresher (owned by the MCP client) that its tool
// lists may be stale: the counter goes up, then the refresher is woken.
class McpToolsRefresher {
 public:
  void bump() {
    counter_.fetch_add(1);
    signal_.notify_one();
  }
  std::uint64_t count() const { return counter_.load(); }
  rt::Notify& signal() { return signal_; }

 private:
  std::atomic<std::uint64_t> counter_{0};
  rt::Notify signal_;
};

// Always made by create_brain (or make_shared in tests): a detached task
// holds it through shared_from_this(), never by a plain reference.
class Brain : public std::enable_shared_from_this<Brain> {
 public:
  // Builds the core fields: the HTTP client (default settings when the
  // configured one cannot be built) and a fresh launch id. `hooks` null:
  // no module hooks.
  Brain(BrainContext context, std::shared_ptr<const BrainHooks> hooks);
  ~Brain();
  Brain(const Brain&) = delete;
  Brain& operator=(const Brain&) = delete;

  store::JsonStore& store() const { return *context_.store; }
  const std::shared_ptr<store::JsonStore>& store_handle() const { return context_.store; }
  rt::Runtime& runtime() const { return *context_.runtime; }
  const std::filesystem::path& data_folder() const { return context_.data_folder; }
  host::Host* host() const { return context_.host; }
  const BrainTimings& timings() const { return context_.timings; }
  net::HttpClient& http() const { return *http_; }
  const BrainHooks& hooks() const { return *hooks_; }
  // "boot_" and a version-4 UUID; new at every launch.
  const std::string& launch_id() const { return launch_id_; }

  // Which approvals may be answered from a remote device; "all" at first.
  std::string remote_approval_scope() const;
  void set_remote_approval_scope(std::string scope);

  // Mirrors the settings' `pluginHub` once the hub has been looked at.
  bool plugin_hub_on() const { return plugin_hub_.load(); }
  // Stores the new value and gives the old one, so that of two racing
  // writers only one sees a given change.
  bool exchange_plugin_hub(bool on) { return plugin_hub_.exchange(on); }

  // Set once the stored state is repaired and the change loop listens; the
  // UI message router serves nothing before.
  bool started() const { return started_.load(); }
  void mark_started();
  // Completes once started() holds (at once when it already does).
  boost::asio::awaitable<void> wait_until_started() const;

  McpToolsRefresher& mcp_tools_refresher() { return mcp_tools_; }

  // The module's state struct, default-constructed on first use and kept
  // for the brain's life. Safe from any thread.
  template <class T>
  T& state() {
    std::lock_guard lock(states_mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  BrainContext context_;
  std::shared_ptr<const BrainHooks> hooks_;
  std::unique_ptr<net::HttpClient> http_;
  std::string launch_id_;

  mutable std::mutex scope_mutex_;
  std::string remote_approval_scope_ = "all";

  std::atomic<bool> plugin_hub_{false};
  std::atomic<bool> started_{false};
  rt::CancelToken started_latch_;  // fired once with started_
  McpToolsRefresher mcp_tools_;

  std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The first step of every UI command body that needs the brain: the brain
// registered in the application's states, or "The brain is not ready yet."
// while start-up has not built it. Never waits.
Result<std::shared_ptr<Brain>> require_brain(const host::AppStates& states);

}  // namespace cvn::brain

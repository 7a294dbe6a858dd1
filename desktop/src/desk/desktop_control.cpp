#include "desk/desktop_control.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/log.hpp"

namespace cvn::desk {
namespace {

std::atomic<bool> g_shortcut_ready{false};
std::mutex g_heartbeat_mutex;
std::optional<std::chrono::steady_clock::time_point> g_heartbeat;
std::function<std::chrono::steady_clock::time_point()> g_now = [] { return std::chrono::steady_clock::now(); };

constexpr auto kHeartbeatLimit = std::chrono::seconds(4);

Status start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return ok();
}

}  // namespace

Status create_desktop_control_window(host::Host& host, DesktopControlHooks hooks) {
  host::WindowOptions o;
  o.label = std::string(kDesktopControlLabel);
  o.url = std::string(kDesktopControlUrl);
  o.title = "Corvane desktop control";
  o.inner_size = {560, 150};
  o.resizable = false;
  o.decorations = false;
  o.always_on_top = true;
  o.visible = false;
  o.focused = false;
  // Most sessions never show the bar: its page waits for the first show.
  o.view_on_first_show = true;
  auto take_back = hooks.take_back;
  // Closing the bar never closes it: it ends the agents' control.
  o.on_close = [take_back] {
    if (take_back) take_back();
    return host::CloseAction::cancel;
  };
  if (auto r = host.create_window(std::move(o)); !r) return r;

  auto registered = host.register_shortcut(std::string(kEmergencyShortcut), [take_back](host::KeyState s) {
    if (s == host::KeyState::pressed && take_back) take_back();
  });
  g_shortcut_ready.store(registered.has_value());
  if (!registered) log::write("desktop-control", "emergency shortcut unavailable: {}", registered.error());

  return start_named_thread("desktop-control-watchdog", [w = std::move(hooks.watchdog)] {
    if (w) w();
  });
}

void touch_desktop_control_heartbeat() {
  std::lock_guard lock(g_heartbeat_mutex);
  g_heartbeat = g_now();
}

bool desktop_session_active() {
  if (!g_shortcut_ready.load()) return false;
  std::lock_guard lock(g_heartbeat_mutex);
  return g_heartbeat && g_now() - *g_heartbeat < kHeartbeatLimit;
}

bool emergency_shortcut_ready() { return g_shortcut_ready.load(); }

void set_desktop_control_clock(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(g_heartbeat_mutex);
  g_now = std::move(now);
}

void reset_desktop_control_state() {
  std::lock_guard lock(g_heartbeat_mutex);
  g_heartbeat.reset();
  g_shortcut_ready.store(false);
  g_now = [] { return std::chrono::steady_clock::now(); };
}

Status start_running_light(host::Host& host, std::function<void(std::optional<std::uint64_t>)> run_light) {
  std::optional<std::uint64_t> handle;
  if (host.window_exists("main")) {
    if (auto h = host.native_handle("main")) handle = *h;
  }
  return start_named_thread("running-light", [run_light = std::move(run_light), handle] {
    if (run_light) run_light(handle);
  });
}

}  // namespace cvn::desk

#include "brain/chrome/session_contexts.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "brain/browser/page_bridge.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/ids.hpp"
#include "common/tab_address.hpp"
#include "rt/async_lock.hpp"
#include "rt/time.hpp"

// asio's coroutine frames pair their own allocation and delete; GCC 12 cannot
// see through that pairing once it inlines the frame allocator here and warns
// falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chrome {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::mutex g_settings_mutex;
SessionContextSettings g_settings;

bool is_errand_key(std::string_view key) { return key.starts_with("orrin:"); }

// 32 lowercase hex digits of a fresh version-4 UUID.
std::string new_probe_token() {
  std::string token;
  for (char c : common::new_uuid_v4())
    if (c != '-') token.push_back(c);
  return token;
}

std::optional<std::string> string_member(const bj::value& v, std::string_view key) {
  const bj::object* o = v.if_object();
  const bj::value* m = o ? o->if_contains(key) : nullptr;
  if (!m || !m->is_string()) return std::nullopt;
  return std::string(m->get_string());
}

// One lock per session key, so two first tabs of a session make one context.
std::shared_ptr<rt::AsyncLock> session_open_lock(const std::string& key) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<rt::AsyncLock>> locks;
  std::lock_guard guard(mutex);
  auto& slot = locks[key];
  if (auto lock = slot.lock()) return lock;
  auto lock = rt::AsyncLock::make();
  slot = lock;
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  return lock;
}

// The session's context, made when it has none; none on every failure.
asio::awaitable<std::optional<std::string>> ensure_session_context(ChromeConnection& conn, const std::string& key,
                                                                   std::optional<std::uint16_t> proxy_port) {
  auto session = get_chrome_session(key);
  if (session && session->browser_context_id) co_return session->browser_context_id;
  auto creating = chrome_call(conn, "Target.createBrowserContext", browser_context_params(proxy_port));
  auto created = co_await std::move(creating);
  if (!created) co_return std::nullopt;
  auto id = string_member(*created, "browserContextId");
  if (!id) co_return std::nullopt;
  if (!has_chrome_session(key)) co_return std::nullopt;
  set_chrome_session_context(key, *id);
  co_return id;
}

bj::object new_tab_record(const std::string& target_id, const std::string& address, bool active) {
  bj::object tab;
  tab["id"] = tab_id_for_target(target_id);
  tab["url"] = address;
  tab["display"] = common::display_url(address);
  tab["title"] = "";
  tab["favicon"] = "";
  tab["loading"] = false;
  tab["canGoBack"] = false;
  tab["canGoForward"] = false;
  tab["active"] = active;
  return tab;
}

asio::awaitable<std::optional<ChromeConnection>> connect_browser(std::uint16_t port) {
  auto finding = chrome_debugger_url(port);
  auto address = co_await std::move(finding);
  if (!address) co_return std::nullopt;
  auto connecting = chrome_connect(std::move(*address));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return std::nullopt;
  co_return std::move(*conn);
}

}  // namespace

void set_session_context_settings(SessionContextSettings settings) {
  std::lock_guard guard(g_settings_mutex);
  g_settings = settings;
}

SessionContextSettings session_context_settings() {
  std::lock_guard guard(g_settings_mutex);
  return g_settings;
}

bj::object browser_context_params(std::optional<std::uint16_t> proxy_port) {
  bj::object params;
  params["disposeOnDetach"] = false;
  if (proxy_port) {
    params["proxyServer"] = "http://127.0.0.1:" + std::to_string(*proxy_port);
    // Removes Chromium's implicit loopback bypass: an errand's pages reach
    // loopback only through the egress proxy, which decides.
    params["proxyBypassList"] = "<-loopback>";
  }
  return params;
}

bool context_has_page(const bj::value& targets_result, std::string_view context_id) {
  const bj::object* o = targets_result.if_object();
  const bj::value* infos = o ? o->if_contains("targetInfos") : nullptr;
  if (!infos || !infos->is_array()) return false;
  for (const auto& entry : infos->as_array()) {
    if (string_member(entry, "type") != "page") continue;
    if (string_member(entry, "browserContextId") == std::optional<std::string>(std::string(context_id))) return true;
  }
  return false;
}

asio::awaitable<bj::value> chrome_open_tab(std::uint16_t port, std::optional<std::string> address, bool active) {
  const std::string target_address = address.value_or("about:blank");
  auto connecting = connect_browser(port);
  auto conn = co_await std::move(connecting);
  if (!conn) co_return bj::value(nullptr);

  bj::object params;
  params["url"] = "about:blank";
  params["background"] = true;
  const auto key = current_chrome_session_key();
  std::optional<std::string> context;
  rt::AsyncLock::Guard first_tab;
  if (key) {
    std::optional<std::uint16_t> proxy_port;
    if (is_errand_key(*key)) {
      proxy_port = browser_proxy_port(port);
      if (!proxy_port) co_return bj::value(nullptr);
    }
    auto lock = session_open_lock(*key);
    auto locking = lock->lock(rt::CancelToken());
    auto guard = co_await std::move(locking);
    if (guard) first_tab = std::move(*guard);
    auto ensuring = ensure_session_context(*conn, *key, proxy_port);
    context = co_await std::move(ensuring);
    if (!context) co_return bj::value(nullptr);
    params["browserContextId"] = *context;
    if (is_errand_key(*key)) {
      auto listing = chrome_call(*conn, "Target.getTargets", {});
      auto targets = co_await std::move(listing);
      if (!targets || !context_has_page(*targets, *context)) {
        params["newWindow"] = true;
        params["left"] = -20000;
        params["top"] = -20000;
        params["width"] = 1920;
        params["height"] = 1080;
      }
    }
  }
  auto creating = chrome_call(*conn, "Target.createTarget", std::move(params));
  auto created = co_await std::move(creating);
  if (!created) co_return bj::value(nullptr);
  auto target_id = string_member(*created, "targetId");
  if (!target_id) co_return bj::value(nullptr);
  if (key && is_errand_key(*key)) {
    auto verifying = verify_context_egress(session_context_settings().probe_limit, *conn, *key, *context, port);
    auto verified = co_await std::move(verifying);
    if (!verified) co_return bj::value(nullptr);
  }
  first_tab.release();
  if (active) set_active_target(*target_id);
  if (target_address != "about:blank") {
    auto navigating = navigate_target_and_wait(port, *target_id, target_address);
    (void)co_await std::move(navigating);
  }
  co_return bj::value(new_tab_record(*target_id, target_address, active));
}

asio::awaitable<Status> verify_context_egress(std::chrono::milliseconds limit, ChromeConnection& conn,
                                              std::string session_key, std::string context_id, std::uint16_t port) {
  if (egress_recently_verified(port, context_id)) co_return ok();
  const auto settings = session_context_settings();
  std::optional<std::string> ended;
  for (int attempt = 0; attempt < 2 && !ended; ++attempt) {
    const std::string token = new_probe_token();
    bj::object probe;
    probe["url"] = "http://" + std::string(kEgressProbeHost) + "/" + token;
    probe["browserContextId"] = context_id;
    probe["background"] = true;
    auto creating = chrome_call(conn, "Target.createTarget", std::move(probe));
    auto created = co_await std::move(creating);
    if (!created) {
      ended = created.error();
      break;
    }
    auto probe_id = string_member(*created, "targetId");
    if (!probe_id) {
      ended = std::string(kNoProbePage);
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool matched = false;
    while (!matched && std::chrono::steady_clock::now() < deadline) {
      co_await rt::sleep(settings.probe_poll);
      auto asking = chrome_call(conn, "Target.getTargetInfo", {{"targetId", *probe_id}});
      auto info = co_await std::move(asking);
      if (!info || !info->is_object()) continue;
      const bj::value* target_info = info->as_object().if_contains("targetInfo");
      matched = target_info && string_member(*target_info, "title") == std::optional<std::string>(token);
    }
    auto closing = chrome_call(conn, "Target.closeTarget", {{"targetId", *probe_id}});
    (void)co_await std::move(closing);
    if (matched) {
      record_egress_verified(port, context_id);
      co_return ok();
    }
  }
  auto disposing = chrome_call(conn, "Target.disposeBrowserContext", {{"browserContextId", context_id}});
  (void)co_await std::move(disposing);
  clear_chrome_session_context_if(session_key, context_id);
  if (ended) co_return fail(std::move(*ended));
  mark_proxy_bypassed(port);
  co_return fail(std::string(kProxyBypassedError));
}

asio::awaitable<Status> navigate_target_and_wait(std::uint16_t port, std::string target_id, std::string address) {
  const auto settings = session_context_settings();
  auto connecting = chrome_connect(page_socket_address(port, target_id));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return fail(conn.error());
  auto enabling = chrome_send(*conn, "Page.enable", {});
  auto enabled = co_await std::move(enabling);
  if (!enabled) co_return fail(enabled.error());
  auto navigating = chrome_call(*conn, "Page.navigate", {{"url", address}});
  auto navigated = co_await std::move(navigating);
  if (!navigated) co_return fail(navigated.error());
  browser::clear_page_stall(target_id);
  auto waiting = wait_for_chrome_event(*conn, {"Page.loadEventFired", "Page.navigatedWithinDocument"},
                                       settings.load_limit);
  if (co_await std::move(waiting)) co_await rt::sleep(settings.after_load);
  co_return ok();
}

asio::awaitable<void> dispose_session_context(std::string key) {
  auto session = take_chrome_session(key);
  if (!session || !session->browser_context_id) co_return;
  auto connecting = connect_browser(session->port);
  auto conn = co_await std::move(connecting);
  if (!conn) co_return;
  auto disposing = chrome_call(*conn, "Target.disposeBrowserContext", {{"browserContextId", *session->browser_context_id}});
  (void)co_await std::move(disposing);
}

asio::awaitable<void> dispose_orrin_browser_context(brain::Brain& brain, std::string errand_id) {
  orrin_browser_hooks(brain)->forget_errand_page(brain, errand_id);
  const std::string key = "orrin:" + errand_id;
  const auto live_port = orrin_browser_hooks(brain)->live_browser_port(brain);
  auto session = get_chrome_session(key);
  if (session && live_port && *live_port == session->port) {
    auto disposing = dispose_session_context(key);
    co_await std::move(disposing);
    co_return;
  }
  remove_chrome_session(key);
}

asio::awaitable<void> activate_run_tab(std::string run_id) {
  const auto session = get_chrome_session(resolve_chrome_session_key(run_id));
  if (!session || !session->active_target_id) co_return;
  auto connecting = connect_browser(session->port);
  auto conn = co_await std::move(connecting);
  if (!conn) co_return;
  auto activating = chrome_call(*conn, "Target.activateTarget", {{"targetId", *session->active_target_id}});
  (void)co_await std::move(activating);
}

}  // namespace cvn::chrome

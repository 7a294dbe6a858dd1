#include "brain/chrome/session_registry.hpp"

#include <map>
#include <mutex>
#include <unordered_map>

#include "brain/agent/run_registry.hpp"
#include "common/tab_address.hpp"

namespace cvn::chrome {

namespace bj = boost::json;

namespace {

struct Sessions {
  std::mutex mutex;
  std::map<std::string, ChromeSession> by_key;
};
struct Aliases {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> to;
};
struct BrowserPortEntry {
  std::uint16_t proxy_port = 0;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> verified_contexts;
  bool proxy_bypassed = false;
};
struct BrowserPorts {
  std::mutex mutex;
  std::unordered_map<std::uint16_t, BrowserPortEntry> by_port;
};
struct TabIds {
  std::mutex mutex;
  std::uint64_t counter = 0;
  std::unordered_map<std::string, std::uint64_t> by_target;
  std::unordered_map<std::uint64_t, std::string> by_tab;
  std::optional<std::string> default_active_target;
};

Sessions& sessions() {
  static Sessions s;
  return s;
}
Aliases& aliases() {
  static Aliases a;
  return a;
}
BrowserPorts& browser_ports() {
  static BrowserPorts p;
  return p;
}
TabIds& tab_ids() {
  static TabIds t;
  return t;
}

bool within_egress_life(std::chrono::steady_clock::time_point at, const rt::Clock& clock) {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.mono_now() - at);
  return age < kEgressCheckLife;
}

std::string string_or_empty(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

void set_chrome_session_port(const std::string& key, std::uint16_t port) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  s.by_key.try_emplace(key, ChromeSession{std::nullopt, std::nullopt, port});
}

std::optional<ChromeSession> get_chrome_session(const std::string& key) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.by_key.find(key);
  if (it == s.by_key.end()) return std::nullopt;
  return it->second;
}

void remove_chrome_session(const std::string& key) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  s.by_key.erase(key);
}

bool has_chrome_session(const std::string& key) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  return s.by_key.contains(key);
}

void set_chrome_session_context(const std::string& key, std::optional<std::string> context_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.by_key.find(key);
  if (it == s.by_key.end()) return;
  if (!context_id) it->second.active_target_id.reset();
  it->second.browser_context_id = std::move(context_id);
}

void clear_chrome_session_context_if(const std::string& key, const std::string& context_id) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.by_key.find(key);
  if (it == s.by_key.end() || it->second.browser_context_id != context_id) return;
  it->second.browser_context_id.reset();
  it->second.active_target_id.reset();
}

std::optional<ChromeSession> take_chrome_session(const std::string& key) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto it = s.by_key.find(key);
  if (it == s.by_key.end()) return std::nullopt;
  ChromeSession out = std::move(it->second);
  s.by_key.erase(it);
  return out;
}

void set_chrome_session_alias(const std::string& from, const std::string& to) {
  auto& a = aliases();
  std::lock_guard lock(a.mutex);
  a.to[from] = to;
}

void remove_chrome_session_alias(const std::string& key) {
  auto& a = aliases();
  std::lock_guard lock(a.mutex);
  a.to.erase(key);
}

std::string resolve_chrome_session_key(const std::string& key) {
  auto& a = aliases();
  std::lock_guard lock(a.mutex);
  auto it = a.to.find(key);
  return it == a.to.end() ? key : it->second;
}

std::optional<std::string> current_chrome_session_key() {
  const auto run = agent::current_run_id();
  if (!run) return std::nullopt;
  std::string key = resolve_chrome_session_key(*run);
  if (!has_chrome_session(key)) return std::nullopt;
  return key;
}

BrowserContextScope visible_browser_contexts() {
  const auto key = current_chrome_session_key();
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  if (key) {
    auto it = s.by_key.find(*key);
    if (it != s.by_key.end()) return OwnSession{it->second.browser_context_id};
    return OwnSession{};
  }
  OtherSessions others;
  for (const auto& [k, session] : s.by_key)
    if (session.browser_context_id) others.context_ids.push_back(*session.browser_context_id);
  return others;
}

void set_active_target(std::optional<std::string> target_id) {
  if (const auto key = current_chrome_session_key()) {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    // The session may have gone meanwhile: then the value is dropped.
    if (auto it = s.by_key.find(*key); it != s.by_key.end()) it->second.active_target_id = std::move(target_id);
    return;
  }
  auto& t = tab_ids();
  std::lock_guard lock(t.mutex);
  t.default_active_target = std::move(target_id);
}

std::optional<std::string> active_target_among(const std::vector<std::string>& candidates) {
  std::optional<std::string> remembered;
  if (const auto key = current_chrome_session_key()) {
    if (auto session = get_chrome_session(*key)) remembered = session->active_target_id;
  } else {
    auto& t = tab_ids();
    std::lock_guard lock(t.mutex);
    remembered = t.default_active_target;
  }
  if (remembered)
    for (const auto& c : candidates)
      if (c == *remembered) return remembered;
  std::optional<std::string> first;
  if (!candidates.empty()) first = candidates.front();
  set_active_target(first);
  return first;
}

std::uint64_t tab_id_for_target(const std::string& target_id) {
  auto& t = tab_ids();
  std::lock_guard lock(t.mutex);
  if (auto it = t.by_target.find(target_id); it != t.by_target.end()) return it->second;
  const std::uint64_t id = ++t.counter;
  t.by_target.emplace(target_id, id);
  t.by_tab.emplace(id, target_id);
  return id;
}

std::optional<std::string> target_for_tab_id(std::uint64_t tab_id) {
  auto& t = tab_ids();
  std::lock_guard lock(t.mutex);
  auto it = t.by_tab.find(tab_id);
  if (it == t.by_tab.end()) return std::nullopt;
  return it->second;
}

void register_browser_port(std::uint16_t port, std::uint16_t proxy_port) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  p.by_port[port] = BrowserPortEntry{proxy_port, {}, false};
}

void unregister_browser_port(std::uint16_t port) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  p.by_port.erase(port);
}

std::optional<std::uint16_t> browser_proxy_port(std::uint16_t port) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  auto it = p.by_port.find(port);
  if (it == p.by_port.end()) return std::nullopt;
  return it->second.proxy_port;
}

bool is_proxy_bypassed(std::uint16_t port) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  auto it = p.by_port.find(port);
  return it != p.by_port.end() && it->second.proxy_bypassed;
}

void mark_proxy_bypassed(std::uint16_t port) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  if (auto it = p.by_port.find(port); it != p.by_port.end()) it->second.proxy_bypassed = true;
}

bool egress_recently_verified(std::uint16_t port, const std::string& context_id, const rt::Clock& clock) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  auto it = p.by_port.find(port);
  if (it == p.by_port.end()) return false;
  auto at = it->second.verified_contexts.find(context_id);
  return at != it->second.verified_contexts.end() && within_egress_life(at->second, clock);
}

void record_egress_verified(std::uint16_t port, const std::string& context_id, const rt::Clock& clock) {
  auto& p = browser_ports();
  std::lock_guard lock(p.mutex);
  auto it = p.by_port.find(port);
  if (it == p.by_port.end()) return;
  std::erase_if(it->second.verified_contexts, [&](const auto& entry) { return !within_egress_life(entry.second, clock); });
  it->second.verified_contexts[context_id] = clock.mono_now();
  it->second.proxy_bypassed = false;
}

bool is_visible_page_target(const bj::value& entry, const BrowserContextScope& scope) {
  const bj::object* o = entry.if_object();
  if (!o) return false;
  const bj::value* type = o->if_contains("type");
  if (!type || !type->is_string() || type->get_string() != "page") return false;
  if (const bj::value* url = o->if_contains("url"); url && url->is_string() && url->get_string().starts_with("devtools://"))
    return false;
  const bj::value* ctx = o->if_contains("browserContextId");
  const bj::string* context = ctx ? ctx->if_string() : nullptr;
  if (const auto* own = std::get_if<OwnSession>(&scope))
    return own->context_id && context && *context == *own->context_id;
  if (!context) return true;
  for (const auto& id : std::get<OtherSessions>(scope).context_ids)
    if (*context == id) return false;
  return true;
}

bj::object page_target_record(const bj::object& entry) {
  bj::object out;
  const bj::value* id = entry.if_contains("targetId");
  out["id"] = id ? *id : bj::value(nullptr);
  out["type"] = "page";
  const bj::value* url = entry.if_contains("url");
  out["url"] = url ? *url : bj::value("");
  const bj::value* title = entry.if_contains("title");
  out["title"] = title ? *title : bj::value("");
  return out;
}

bj::object tab_record(const bj::object& page_target, std::uint64_t tab_id, bool active) {
  const std::string url = string_or_empty(page_target, "url");
  bj::object out;
  out["id"] = tab_id;
  out["url"] = url;
  out["display"] = common::display_url(url);
  out["title"] = string_or_empty(page_target, "title");
  out["favicon"] = string_or_empty(page_target, "faviconUrl");
  out["loading"] = false;
  out["canGoBack"] = true;
  out["canGoForward"] = true;
  out["active"] = active;
  return out;
}

std::optional<bj::object> tab_record_for_target(const bj::object& page_target,
                                                const std::optional<std::string>& active_target_id, bool only_active) {
  const bj::value* id = page_target.if_contains("id");
  if (!id || !id->is_string()) return std::nullopt;
  const std::string target(id->get_string());
  const bool active = active_target_id && *active_target_id == target;
  if (only_active && !active) return std::nullopt;
  return tab_record(page_target, tab_id_for_target(target), active);
}

}  // namespace cvn::chrome

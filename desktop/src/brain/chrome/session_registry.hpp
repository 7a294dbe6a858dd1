#pragma once
// The registry of Chrome sessions: which agent run or Orrin errand works in
// which browser (port), browser context and active page; aliases by which
// a run works in another key's session; the small tab numbers the agents
// see for DevTools target ids; and, per browser behind Orrin's egress proxy,
// the proxy port and the contexts that passed the egress check lately.
// Four process-wide tables, each behind its own lock, never held across an
// await or a DevTools call; every answer is a copy.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "rt/time.hpp"

namespace cvn::chrome {

struct ChromeSession {
  std::optional<std::string> browser_context_id;
  std::optional<std::string> active_target_id;
  std::uint16_t port = 0;
  friend bool operator==(const ChromeSession&, const ChromeSession&) = default;
};

// Sessions: registered once per key; the port changes only by removing and
// registering again.
void set_chrome_session_port(const std::string& key, std::uint16_t port);
std::optional<ChromeSession> get_chrome_session(const std::string& key);
void remove_chrome_session(const std::string& key);
bool has_chrome_session(const std::string& key);
// Sets the session's browser context (none clears it and the active target).
void set_chrome_session_context(const std::string& key, std::optional<std::string> context_id);
// Clears the context and active target only while the session still holds
// that context (a failed check must not clear a newer one).
void clear_chrome_session_context_if(const std::string& key, const std::string& context_id);
// Removes the session and gives what it was, in one step.
std::optional<ChromeSession> take_chrome_session(const std::string& key);

// Aliases, followed one step.
void set_chrome_session_alias(const std::string& from, const std::string& to);
void remove_chrome_session_alias(const std::string& key);
std::string resolve_chrome_session_key(const std::string& key);

// The calling task's run, through its alias, when that key has a session.
std::optional<std::string> current_chrome_session_key();

struct OwnSession {
  std::optional<std::string> context_id;
};
struct OtherSessions {
  std::vector<std::string> context_ids;
};
using BrowserContextScope = std::variant<OwnSession, OtherSessions>;
BrowserContextScope visible_browser_contexts();

// The caller's session's active target, or the process default without one.
void set_active_target(std::optional<std::string> target_id);
// The remembered target when it is among the candidates, else the first
// candidate, then remembered (an empty list clears it).
std::optional<std::string> active_target_among(const std::vector<std::string>& candidates);

// Tab numbers count from 1 and are never reused.
std::uint64_t tab_id_for_target(const std::string& target_id);
std::optional<std::string> target_for_tab_id(std::uint64_t tab_id);

// The egress port table.
inline constexpr std::chrono::seconds kEgressCheckLife{180};
void register_browser_port(std::uint16_t port, std::uint16_t proxy_port);
void unregister_browser_port(std::uint16_t port);
std::optional<std::uint16_t> browser_proxy_port(std::uint16_t port);
bool is_proxy_bypassed(std::uint16_t port);
void mark_proxy_bypassed(std::uint16_t port);
bool egress_recently_verified(std::uint16_t port, const std::string& context_id,
                              const rt::Clock& clock = rt::system_clock());
void record_egress_verified(std::uint16_t port, const std::string& context_id,
                            const rt::Clock& clock = rt::system_clock());

// Records of DevTools targets.
bool is_visible_page_target(const boost::json::value& entry, const BrowserContextScope& scope);
// {id, type "page", url, title} from a Target.getTargets entry.
boost::json::object page_target_record(const boost::json::object& entry);
// {id, url, display, title, favicon, loading, canGoBack, canGoForward, active}.
boost::json::object tab_record(const boost::json::object& page_target, std::uint64_t tab_id, bool active);
std::optional<boost::json::object> tab_record_for_target(const boost::json::object& page_target,
                                                         const std::optional<std::string>& active_target_id,
                                                         bool only_active);

}  // namespace cvn::chrome

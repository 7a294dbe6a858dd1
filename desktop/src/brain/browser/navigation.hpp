#pragma once
// Moving the active tab (navigate, go_back), waiting for seconds or for
// conditions on the page (wait), and the waits the agent loop runs after a
// page-changing action (settle, load).
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "brain/browser/browser_choice.hpp"
#include "brain/settings/permission_rules.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

struct WaitOptions {
  std::optional<std::string> until_text;
  std::optional<std::string> until_gone;
  std::optional<std::string> until_url;
  std::int64_t seconds = 1;
  bool conditional() const { return until_text || until_gone || until_url; }
};
WaitOptions parse_wait_options(const boost::json::value& args);
std::string describe_wait_conditions(const WaitOptions& options);

// Whether a wait may watch the page the rules match as `target`.
bool may_watch_page(std::span<const brain::PermissionRule> rules, const WaitOptions& options,
                    std::string_view target);

struct WaitState {
  WaitOptions options;
  std::uint64_t tab = 0;
  AgentBrowser browser;
  std::optional<std::string> watched_host;
};
struct ConditionsMet {};
struct ConditionsNotMet {};
using ProbeOutcome = std::variant<ConditionsMet, ConditionsNotMet, std::string>;
boost::asio::awaitable<ProbeOutcome> probe_wait_conditions(brain::Brain& brain, WaitState& state);

// The history entry a step back goes to, from Page.getNavigationHistory's
// reply: none when there is nothing before the current entry; an error when
// the entry before it is missing.
Result<std::optional<std::int64_t>> history_entry_before_current(const boost::json::value& history);

boost::asio::awaitable<std::string> navigate_tool(brain::Brain& brain, std::string url);
boost::asio::awaitable<std::string> go_back_tool(brain::Brain& brain);
boost::asio::awaitable<std::string> wait_tool(brain::Brain& brain, boost::json::value args);

// The page's reply to settle, or null when the limit passed or the run was
// stopped first.
boost::asio::awaitable<boost::json::value> settle_page(brain::Brain& brain, std::uint64_t tab,
                                                       std::chrono::milliseconds limit);
boost::asio::awaitable<void> wait_for_page_load(brain::Brain& brain, std::uint64_t tab,
                                                std::chrono::steady_clock::time_point deadline);

// Shortened by tests.
struct NavigationSettings {
  std::chrono::milliseconds app_tab_limit{15'000};
  std::chrono::milliseconds history_limit{15'000};
  std::chrono::milliseconds after_load{500};
  std::chrono::milliseconds probe_pause{250};
};
void set_navigation_settings(NavigationSettings settings);
NavigationSettings navigation_settings();

}  // namespace cvn::browser

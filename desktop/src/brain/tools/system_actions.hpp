#pragma once
// The gate every action on this computer passes first, and the settling of
// waiting cards when the rules change. "Always" on a system-action card is
// kept for that kind of action only (the local list `osAutomationAllowed`),
// never as a switch for all of them; a destructive command always asks.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

inline constexpr std::string_view kSystemActionDeclined =
    "The user did not approve this system action. Ask how to proceed.";

// Nothing: go ahead; else the refusal sentence. `destructive`: a command
// that is_destructive_command flags.
boost::asio::awaitable<std::optional<std::string>> approve_system_action(brain::Brain& brain,
                                                                         boost::json::value action,
                                                                         bool destructive = false);

// Whether "always" was given for this kind of system action.
bool system_action_kind_allowed(brain::Brain& brain, std::string_view kind);

// Writes the word for the host into `sitePermissions`.
void set_site_permission(brain::Brain& brain, std::string_view host, std::string_view word);

// Settles the waiting cards the current rules decide (origin "rules").
void settle_pending_by_rules(brain::Brain& brain);

// The plugins changed: "plugins-changed" to every window with `revisions`,
// the cards settled anew, the plugin revision advanced.
void notify_plugins_changed(brain::Brain& brain, boost::json::value revisions);
std::uint64_t plugin_revision(brain::Brain& brain);

}  // namespace cvn::tools

#pragma once
// Confirmation cards: a tool call that needs the person's yes shows a
// "confirm" card in the chat and waits for one answer, its time limit or a
// stop of its run. The cards wait in the brain's table of pending approvals
// (chat::PendingApprovals), which the side panel's replay reads too; every
// answer comes back through resolve_tool_approval, which checks where it
// comes from.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/notices.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

using chat::ConfirmAnswer;

// Time limits of the cards that have one; tests shorten them.
struct ConfirmTimings {
  std::chrono::milliseconds employee_run{600'000};    // a card asked inside a Tamsel employee's run
  std::chrono::milliseconds remote_request{240'000};  // card and dialog for a web-account request
};

// The approval kinds only the person at this computer may approve.
bool is_origin_restricted_approval(std::string_view kind);
bool remote_code_studio_approval_allowed(std::string_view kind, std::string_view origin, bool remote_approve);
bool read_code_studio_remote_approve(const boost::json::object& settings);
bool ux_asks_enabled(const boost::json::object& settings);

// Shows the card and waits. `ttl` none: no limit. `rules_may_settle`
// false keeps the card away from settle_pending_by_rules.
boost::asio::awaitable<ConfirmAnswer> request_confirmation(brain::Brain& brain, std::string id,
                                                           boost::json::value action, std::string host,
                                                           std::optional<std::chrono::nanoseconds> ttl,
                                                           bool rules_may_settle = true);
// A new card id and no limit.
boost::asio::awaitable<ConfirmAnswer> confirm_with_person(brain::Brain& brain, boost::json::value action,
                                                          std::string host);
// Inside a Tamsel employee's run the card has a limit and is listed with
// the workspace while it waits; elsewhere confirm_with_person.
boost::asio::awaitable<ConfirmAnswer> ask_person(brain::Brain& brain, boost::json::value action, std::string host,
                                                 bool rules_may_settle = true);

// Settles the pending card `id` with the answer from `origin` ("local",
// "remote", "rules", "tamsel", "orrin", "auto"): true when settled.
bool resolve_tool_approval(brain::Brain& brain, const std::string& id, ConfirmAnswer answer, std::string_view origin);
// The card raised for a web-account request with that remote id, answered
// from "remote".
bool resolve_confirmation_by_remote_id(brain::Brain& brain, const std::string& remote_id, bool approved);
// The cards of the stopped runs are answered as declined.
void resolve_stopped_confirmations(brain::Brain& brain, const std::vector<std::string>& run_ids);

// Whether the app's main page holds its port to the brain.
bool main_page_connected(brain::Brain& brain);
// The card for a request from the person's web account: host "system", a
// limit, and while the main page is not connected also a question dialog
// on this computer showing `message`; the first answer wins, anything but
// an explicit yes within the limit is no.
boost::asio::awaitable<ConfirmAnswer> ask_remote_request_approval(brain::Brain& brain, std::string message,
                                                                  boost::json::value action);

}  // namespace cvn::tools

#pragma once
// Three small services of the router's output side: one-line notices in the
// chat, desktop notifications that the side panel asks for when an agent
// asks the person something (at most three in 10 seconds), and the replay of
// confirmation cards that still wait for an answer.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

using MonoTime = std::chrono::steady_clock::time_point;

// {"type": "info", "text", "level"?, "action"?} through post_ui_message.
void post_ui_info(brain::Brain& brain, std::string text, std::optional<std::string> level = std::nullopt,
                  std::optional<std::string> action = std::nullopt);

// collapse_whitespace, then at most n characters: n-1 and "…" when longer.
std::string cut_with_ellipsis(std::string_view text, std::size_t n);
// Title cut to 80, body to 120; none when the title is empty.
std::optional<std::pair<std::string, std::string>> notification_texts(std::string_view title, std::string_view body);
// Truthiness of the value; false when absent.
bool is_truthy_or_absent_false(const boost::json::value* value);

// The instants of the ask notifications shown lately, oldest first.
struct AskNotifications {
  std::mutex mutex;
  std::deque<MonoTime> shown;
  // Monotonic clock; tests move it.
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};
// Refuses while the person looks at the main window or when three were
// shown in the last 10 seconds; otherwise records now and allows.
bool allow_desktop_notification(std::deque<MonoTime>& shown, MonoTime now, bool visible, bool main_window_focused);
// The "notify_ask" request: {title, body, visible}.
boost::asio::awaitable<void> handle_notify_ask(std::shared_ptr<brain::Brain> brain, boost::json::object request);

// ---- pending confirmation cards

// What a waiting caller receives for its card. Every end of a wait other
// than a person's answer (stop, expiry, the card dropped) is the declined
// answer, the default value.
struct ConfirmAnswer {
  std::uint32_t minutes = 0;  // 0..1440
  std::optional<bool> control;
  bool approved = false;
  bool always = false;
  friend bool operator==(const ConfirmAnswer&, const ConfirmAnswer&) = default;
};

// The cards of approvals waiting for an answer, by approval id. The tools
// module adds and removes entries (whoever removes one answers its
// waiter); the router reads them.
struct PendingApproval {
  boost::json::value card;  // the "confirm" message as first posted
  std::optional<std::string> conversation;
  MonoTime created;
  std::optional<std::string> run;  // the run that asked
  // The waiter's end; dropping it unsent answers the declined answer.
  std::optional<rt::OneshotSender<ConfirmAnswer>> answer;
  // False for a card no change of the rules may settle.
  bool rules_may_settle = true;
  std::uint64_t serial = 0;  // tells a card from a later one with the same id
};
struct PendingApprovals {
  std::mutex mutex;
  std::map<std::string, PendingApproval> entries;
  std::uint64_t next_serial = 1;
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// The card with `conv` filled in from the entry, `ttlMs` set to what is left
// (at least 1000) and `replay` true.
boost::json::value replayed_card(const PendingApproval& entry, MonoTime now);
// The cards of the conversation (all when none) and those without one,
// never of an "orrin:" conversation; oldest first, then by id.
std::vector<boost::json::value> collect_pending_cards(const std::map<std::string, PendingApproval>& entries,
                                                      const std::optional<std::string>& conversation, MonoTime now);
// Sends them straight to the connected side panel (not routed again).
void replay_pending_cards(brain::Brain& brain, const std::optional<std::string>& conversation);
// Copies of the cards whose conversation does not begin with "orrin:".
std::vector<boost::json::value> pending_cards_outside_orrin(brain::Brain& brain);

}  // namespace cvn::chat

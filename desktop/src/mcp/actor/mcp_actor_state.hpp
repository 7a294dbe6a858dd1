#pragma once
// The mailbox, the event channel and the published status shared between an
// MCP actor and its handles. Internal to the actor.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <boost/json/value.hpp>

#include "mcp/actor/mcp_actor.hpp"
#include "mcp/actor/mcp_actor_http.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"
#include "rt/detail/wait.hpp"

namespace cvn::mcp::actor_detail {

inline constexpr std::size_t kChannelPlaces = 84;

struct CmdRequest {
  std::string method;
  boost::json::value params;
  McpInstant deadline;
  McpInstant latest;
  rt::OneshotSender<McpOutcome> reply;
  rt::OneshotSender<std::int64_t> ack;
};
struct CmdCancel {
  std::int64_t id = 0;
  std::string reason;
};
struct CmdEnsureStarted {
  rt::OneshotSender<McpOutcome> reply;  // null when ready
};
struct CmdClose {
  std::function<void()> done;
};
using Command = std::variant<CmdRequest, CmdCancel, CmdEnsureStarted, CmdClose>;

struct EvMessage {
  boost::json::value message;
  std::uint64_t generation = 0;
};
struct EvStderr {
  std::string text;
};
struct EvClosed {
  std::uint64_t generation = 0;
};
struct EvTooLarge {
  std::uint64_t generation = 0;
};
struct EvHttpOutcome {
  std::int64_t id = 0;
  std::optional<std::string> sent_session;
  McpPostOutcome outcome;
};
using Event = std::variant<EvMessage, EvStderr, EvClosed, EvTooLarge, EvHttpOutcome>;

// Both channels under one lock, so the actor waits on one thing.
struct Inbox : rt::detail::Waitable {
  std::deque<Command> mailbox;
  std::deque<Event> events;
  bool callers_gone = false;  // every handle dropped
  bool actor_gone = false;
  // The actor sleeps on a timer of its own; whoever adds input while it
  // sleeps wakes it once, outside the lock.
  bool actor_waiting = false;
  std::function<void()> wake_actor;  // set before the actor first waits
  bool take_wake() { return std::exchange(actor_waiting, false); }
};

enum class Sent { ok, full, closed };

// Never waits.
Sent try_send_command(const std::shared_ptr<Inbox>& inbox, Command c);
// Never waits; dropped when full or the actor is gone.
bool try_send_event(const std::shared_ptr<Inbox>& inbox, Event e);
// Waits for room; dropped when the actor is gone.
boost::asio::awaitable<void> send_event(std::shared_ptr<Inbox> inbox, Event e);

struct ActorShared {
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::mutex status_mutex;
  McpStatusSnapshot status;
  std::function<void()> on_change;
  rt::CancelToken stopped;  // fires when the actor ends
  std::chrono::milliseconds reply_grace{5'000};
};

struct HandleCore {
  std::shared_ptr<ActorShared> shared;
  ~HandleCore();
};

}  // namespace cvn::mcp::actor_detail

#pragma once
// Every message the brain sends its pages leaves through post_ui_message:
// it takes the conversation of the posting run and hands the message to
// route_ui_message, which, in a fixed order, consumes Orrin conversations'
// messages, delivers the rest to the side panel as `port-incoming`, and
// mirrors them to the remote session and turn, the running light, the
// cognitive inbox and the Tamsel run log. It never fails toward its caller
// and holds at most one lock at a time, none while delivering.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The chat event types of a run: they take the posting run's conversation
// when they carry none.
inline constexpr std::array<std::string_view, 18> kChatEventTypes = {
    "running",  "assistant", "assistant_delta", "assistant_done", "thinking_delta", "thinking_done",
    "plan",     "tool",      "tool_result",     "confirm",        "done",           "assistant_delta_cancel",
    "model_route", "model_switch", "sub_agent_start", "sub_agent_done", "decision", "decision_outcome"};
bool is_chat_event_type(std::string_view type);

void post_ui_message(brain::Brain& brain, boost::json::value message);
void route_ui_message(brain::Brain& brain, boost::json::value message, std::optional<std::string> conversation);

// The steps of the routing, for callers and tests.
boost::json::value stamp_chat_event_conv(boost::json::value message, const std::optional<std::string>& conversation);
boost::json::value stamp_orrin_conv(boost::json::value message, const std::optional<std::string>& conversation);
// `conv` is a text beginning with "orrin:".
bool is_orrin_conversation_message(const boost::json::value& message);

// The running light: on while runs work. The window that shows it installs
// its wake-up and reads running_light_on() when woken.
struct RunningLight {
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::function<void()> wake;
};
bool running_light_on(brain::Brain& brain);
void set_running_light_wake(brain::Brain& brain, std::function<void()> wake);

// Wake-ups of the runners that wait for a run of theirs to end. The Orrin
// runner waits on `orrin`; the Tamsel runner on `tamsel` once it has set
// `tamsel_started`.
struct RunnerWakes {
  rt::Notify orrin;
  rt::Notify tamsel;
  std::atomic<bool> tamsel_started{false};
};

// ---- the Tamsel run that works through the chat (filled by the Tamsel runner)

// The Tamsel run id the runner attaches to the task of a Tamsel chat turn.
struct CurrentTamselRunId {
  using value_type = std::string;
};

struct TamselChatRun {
  std::string run_id;
  std::string issue_id;
  std::string agent_id;
  std::uint32_t tool_calls = 0;  // stays at the maximum once there
  std::uint32_t adviser_tool_calls = 0;
};

struct TamselChatLink {
  std::mutex run_mutex;
  std::optional<TamselChatRun> run;
  // The Tamsel turn record: its run id and the sub-agent mark.
  std::mutex turn_mutex;
  std::optional<std::string> turn_run_id;
  bool turn_used_sub_agent = false;
  // (runId, line) pairs for the runner's log.
  std::mutex log_mutex;
  std::optional<rt::QueueSender<std::pair<std::string, boost::json::value>>> log;
};

// "tool" counts a tool call, and an adviser call too when `id` begins "ravik-".
void count_tamsel_tool_event(TamselChatRun& run, const boost::json::value& message);

}  // namespace cvn::chat

#pragma once
// While the maker's cloud waits for this device to answer a turn of a site
// chat, the run's chat events are mirrored back over the device link: a
// "turn_step" per visible step and exactly one closing message, "turn_done"
// with the answer or an "error" saying why there is none.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// Kept by the device link while a remote turn runs.
struct RemoteTurn {
  std::string conversation;
  std::optional<std::string> run_id;
  std::string request_id;  // echoed as `id`
  std::string answer;
  std::optional<std::string> failure;
  std::optional<std::string> site_chat_id;
  std::uint64_t seen = 0;
  std::uint32_t step = 0;  // wraps
};

// The device link's state as this mirror uses it: the turn and the sender
// of the device socket's outgoing queue (serialised messages, the device
// link sets and clears it with its connection), under one lock.
struct RemoteLinkState {
  std::mutex mutex;
  std::optional<RemoteTurn> turn;
  std::optional<rt::QueueSender<std::string>> outgoing;
};

struct TurnStep {
  std::string tool;
  std::string detail;
};
std::optional<TurnStep> remote_turn_step_from_ui_message(const boost::json::value& message);
// "turn_failed" with the failure, "turn_done" with the answer, "stopped" or "empty".
boost::json::object final_remote_turn_event(const RemoteTurn& turn, bool stopped);
void mirror_remote_turn(brain::Brain& brain, const boost::json::value& message,
                        const std::optional<std::string>& conversation, bool stopped);

}  // namespace cvn::chat

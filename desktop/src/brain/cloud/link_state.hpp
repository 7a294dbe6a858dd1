#pragma once
// The cloud link's in-memory record (CloudLinkState, one per brain under one
// short lock that is never held across a wait) and the operations around
// it: this device's identifier, the link state written for the pages
// (`cloudLinkStatus`), stopping the device socket and scheduling its restart
// with back-off, and relaying a web-started turn's events over the socket.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/cloud/turn_relay.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

// The sending end of one connection's outgoing queue: serialised device
// messages, written in queueing order by the connection's one writer.
struct DeviceSender {
  rt::QueueSender<std::string> queue;
  std::uint64_t connection = 0;  // tells one connection's sender from another's

  // False once the connection's writer has ended.
  bool send(std::string text) { return queue.push(std::move(text)); }
  bool is_closed() const { return queue.is_closed(); }
};

// A background task that can be stopped; forgetting the handle leaves it running.
struct TaskHandle {
  rt::CancelToken stop;
  std::uint64_t id = 0;
};

enum class LinkOutcome { pending, approved, expired };

// The one turn of the web account this computer is answering.
struct SiteTurn {
  std::string request_id;
  std::string run_id;  // empty until the run is admitted
};

struct CloudLinkState {
  std::mutex mutex;
  TurnRelay relay;
  std::optional<SiteTurn> site_turn;
  std::optional<std::string> cached_device_id;
  // The link flow in progress.
  std::optional<std::string> poll_token;
  std::optional<TaskHandle> poll_task;
  LinkOutcome outcome = LinkOutcome::pending;
  // The device socket.
  std::optional<TaskHandle> socket_task;
  std::optional<DeviceSender> outgoing;
  std::uint64_t backoff_ms = 0;  // up to the start value counts as the start value
  std::int64_t last_forced_renewal_ms = 0;
  bool restart_pending = false;
  std::uint64_t next_id = 0;
};

CloudLinkState& cloud_link_state(brain::Brain& brain);

// The linked device's id, else the id this computer keeps under
// `remoteDevice` (made once). Never fails.
std::string get_device_id(brain::Brain& brain);

// Writes `cloudLinkStatus` {state, at, then the extra members}.
void record_cloud_link_status(brain::Brain& brain, std::string_view state,
                              const boost::json::object& extra = boost::json::object());
// Stops the socket and any pending restart, then records `state`.
void stop_device_socket(brain::Brain& brain, std::string_view state);
// Forgets the socket task's handle; the task keeps running.
void release_device_socket_task(brain::Brain& brain);
// One restart after the back-off, while remote control is on and a session exists.
void schedule_device_socket_restart(brain::Brain& brain);
// Whether `remoteControl` in the settings is exactly "on".
bool remote_control_on(brain::Brain& brain);

// The current connection's sender, none while the socket is not connected.
std::optional<DeviceSender> device_sender(brain::Brain& brain);
// Stores or clears the connection's sender, in the link state and as the
// chat router's way back for web-turn replies.
void set_device_sender(brain::Brain& brain, std::optional<DeviceSender> sender);

// For every UI message: the relayed turn's events, queued without waiting.
void mirror_agent_events_to_cloud(brain::Brain& brain, const boost::json::value& message);
// Starts relaying `conversation` as the cloud's run `session` (seq 0, flags clear).
void arm_turn_relay(brain::Brain& brain, std::string session, std::string conversation);
// Marks the relayed run as stopped from the web: its final status is "killed".
void mark_turn_relay_killed(brain::Brain& brain);

}  // namespace cvn::cloud

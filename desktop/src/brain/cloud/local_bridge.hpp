#pragma once
// The local bridge: while switched on, the app connects as a WebSocket
// client to a program on 127.0.0.1 (port `bridgePort`, 9234 by default),
// says hello, sends a heartbeat every 20 s and answers each "tool" message
// by running the tool like an agent's call. The program on the other end
// must listen as this user. Its state is the store key `bridgeStatus`.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <boost/json/object.hpp>

#include "brain/cloud/link_state.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

struct BridgeTimings {
  std::chrono::milliseconds heartbeat{20'000};
  std::chrono::milliseconds retry{3'000};
  std::size_t max_handlers = 16;
  std::size_t max_frame = 16 * 1024 * 1024;
};

struct BridgeSlot {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<TaskHandle> task;
  std::uint16_t running_port = 0;
};

std::uint16_t read_bridge_port(const boost::json::object& settings);
std::uint64_t bridge_generation(brain::Brain& brain);
void set_bridge_status(brain::Brain& brain, std::string_view status);
// Starts, keeps, restarts or stops the bridge task after the settings.
void apply_bridge_settings(brain::Brain& brain);

}  // namespace cvn::cloud

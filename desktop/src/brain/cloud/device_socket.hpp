#pragma once
// The device socket: one WebSocket from this computer to the maker's cloud
// ("/api/agent", subprotocol "cvn.v1") while remote control is on and the
// computer is linked. Per connection: `hello` first, a heartbeat at once and
// then every 20 s, one writer that alone writes the socket, and every
// message from the cloud handled in a task of its own. A lost connection
// restarts after a growing back-off with jitter.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "brain/cloud/device_messages.hpp"
#include "brain/cloud/link_state.hpp"
#include "common/not_built.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

// Tables that live exactly as long as one connection; their locks are never
// held across a wait.
struct CommandResults {
  std::mutex mutex;
  std::map<std::string, CommandResult> by_id;
};
struct PendingUpload {
  std::string path;
  std::string bytes;
};
struct PendingUploads {
  std::mutex mutex;
  std::map<std::string, PendingUpload> by_id;
};

// What a request task gets besides the message.
struct DeviceConnection {
  DeviceSender sender;
  std::shared_ptr<CommandResults> command_results;
  std::shared_ptr<PendingUploads> pending_uploads;
};

using BrainPtr = std::shared_ptr<brain::Brain>;

// The per-connection work of other modules (kept in a HookSlot).
struct DeviceLinkHooks {
  // Runs beside the connection and sends the site model catalogue while the
  // link is up; ends when a send fails.
  std::function<boost::asio::awaitable<void>(BrainPtr, DeviceSender)> publish_site_models =
      common::not_built("publish_site_models", "Site models for the web account");
  // Tells the cloud this device's folder shares once per connection.
  std::function<boost::asio::awaitable<Status>(BrainPtr, DeviceSender)> sync_device_shares =
      common::not_built("sync_device_shares", "Folder shares",
                        [](BrainPtr, DeviceSender) -> boost::asio::awaitable<Status> {
                          common::note_not_built("Folder shares");
                          co_return ok();
                        });
  // One parsed message from the cloud; until built, a message gets no answer.
  std::function<boost::asio::awaitable<void>(BrainPtr, ServerToDevice, DeviceConnection)> handle_device_message =
      common::not_built("handle_device_message", "Device requests from the web account");
};

// The table with the modules of this program filled in (cloud_wiring.cpp).
DeviceLinkHooks initial_hooks(std::type_identity<DeviceLinkHooks>);

// Starts the socket when remote control is "on" and a session exists;
// otherwise stops it with "off" or "signed-out".
void sync_device_socket(brain::Brain& brain);
// Starts the socket task unless one runs or a connection is stored.
void ensure_device_socket_task(brain::Brain& brain);
// The end of a restart's wait: starts the socket when the restart is still wanted.
void device_socket_restart_timer(brain::Brain& brain);

}  // namespace cvn::cloud

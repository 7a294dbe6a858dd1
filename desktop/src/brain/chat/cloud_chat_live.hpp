#pragma once
// The chat live socket: one WebSocket to the chat service while the person is
// signed in. It relays every event to the side panel, keeps the link alive
// with pings, dials again after silence or any failure with a growing pause
// (jittered), waits long when the service has no live socket (404), and ends
// when a newer generation was started or the person signed out.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// "http" in any case becomes "ws", trailing "/" go, the live path follows.
std::string live_socket_url(std::string_view base);

// Handles one text frame of the socket (unreadable frames change nothing).
boost::asio::awaitable<void> handle_live_chat_frame(brain::Brain& brain, std::string text);

// Runs until its generation is no longer the current one, the person signed
// out, or `stop` is cancelled.
boost::asio::awaitable<void> live_chat_loop(brain::Brain& brain, std::uint64_t generation, rt::CancelToken stop);

// Once the socket opened: registers this computer's key and takes in the chats list.
boost::asio::awaitable<void> refresh_chats_on_connect(brain::Brain& brain);

}  // namespace cvn::chat

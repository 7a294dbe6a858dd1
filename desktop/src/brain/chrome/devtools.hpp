#pragma once
// The DevTools connection: a Chromium browser's local HTTP endpoints and one
// WebSocket per operation, opened for it and dropped after it. Commands are
// matched to their replies by id; events that arrive meanwhile are queued;
// JavaScript dialogs that open while a command waits are answered under the
// connection's dialog arm, or stop the command when it has none, so no
// command hangs behind a dialog nobody sees.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chrome/dialog_records.hpp"
#include "common/result.hpp"
#include "net/websocket.hpp"

namespace cvn::chrome {

inline constexpr std::string_view kDialogNotOurs = "a dialog opened that is not the agent's to answer";
inline constexpr std::string_view kNoDebuggerAddress = "Chrome answered without a debugger address";

struct DevToolsSettings {
  // From the moment a command is sent to its reply; dialogs and events on
  // the way do not extend it.
  std::chrono::milliseconds command_timeout{45'000};
  // A listener that accepts and then stays silent must not hold a tool.
  std::chrono::milliseconds handshake_timeout{10'000};
  std::size_t max_queued_events = 256;
};

// One open DevTools WebSocket, owned by one operation and used by one task.
struct ChromeConnection {
  net::WebSocket socket;
  std::deque<boost::json::value> events;  // unclaimed events, oldest first
  std::optional<DialogSlot> dialog_slot;  // set by the page bridge for one action
  std::uint64_t counter = 0;              // the last command id used
  DevToolsSettings settings;
};

// GET http://127.0.0.1:<port><path> through the process's one DevTools HTTP
// client (no proxy, 10 s per request; built on first use on the caller's
// runtime, the program's one), the body parsed as JSON whatever the status;
// the client's or the parser's error text otherwise.
boost::asio::awaitable<Result<boost::json::value>> chrome_http_json(std::uint16_t port, std::string path);

// The browser socket address from "/json/version". Only a ws:// address on
// this computer's loopback with the probed port is taken, so that whatever
// answers on the port cannot send our commands elsewhere.
boost::asio::awaitable<Result<std::string>> chrome_debugger_url(std::uint16_t port);

// "ws://127.0.0.1:<port>/devtools/page/<target>".
std::string page_socket_address(std::uint16_t port, std::string_view target_id);

// Opens a connection; "could not attach to Chrome (<error>)" on failure.
boost::asio::awaitable<Result<ChromeConnection>> chrome_connect(std::string address,
                                                                DevToolsSettings settings = DevToolsSettings());

// Sends a command and waits for its reply's `result` (null when absent).
boost::asio::awaitable<Result<boost::json::value>> chrome_call(ChromeConnection& conn, std::string method,
                                                               boost::json::object params);

// Sends a command without waiting for its reply.
boost::asio::awaitable<Status> chrome_send(ChromeConnection& conn, std::string method, boost::json::object params);

// True once an event of one of the names is found queued or arrives within
// the limit; what else is read meanwhile is discarded.
boost::asio::awaitable<bool> wait_for_chrome_event(ChromeConnection& conn, std::vector<std::string> methods,
                                                   std::chrono::milliseconds limit);

}  // namespace cvn::chrome

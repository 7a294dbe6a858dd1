#include "brain/cloud/local_bridge.hpp"

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/bridge_tool_calls.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "net/websocket.hpp"
#include "platform/os/socket_owner.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace cvn::cloud {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::uint16_t kDefaultBridgePort = 9234;

// Ports whose foreign owner was already logged.
struct BridgeOwnerNotes {
  std::mutex mutex;
  std::set<std::uint16_t> logged;
};

// One thing the connection's writer acts on.
struct BridgeEvent {
  enum class Kind { frame, closed, reply, tick } kind;
  std::string text;
};

bool listener_is_ours(std::uint16_t port) {
  const auto owners = platform::loopback_listener_owners(port);
  if (owners.empty()) return false;
  const unsigned me = ::getuid();
  return std::ranges::all_of(owners, [me](unsigned uid) { return uid == me; });
}

void note_foreign_owner(brain::Brain& brain, std::uint16_t port) {
  auto& notes = brain.state<BridgeOwnerNotes>();
  std::lock_guard lock(notes.mutex);
  if (notes.logged.insert(port).second)
    log::write("bridge", "the program on port {} belongs to another user; not using it", port);
}

asio::awaitable<void> read_frames(std::shared_ptr<net::WebSocket> ws, rt::QueueSender<BridgeEvent> events) {
  for (;;) {
    auto receive = ws->receive();
    auto got = co_await std::move(receive);
    if (!got || std::holds_alternative<net::WsClosed>(*got)) break;
    auto& message = std::get<net::WsMessage>(*got);
    if (message.binary) continue;
    if (!events.push(BridgeEvent{BridgeEvent::Kind::frame, std::move(message.data)})) co_return;
  }
  events.push(BridgeEvent{BridgeEvent::Kind::closed, {}});
}

asio::awaitable<void> tick(std::chrono::milliseconds every, rt::QueueSender<BridgeEvent> events) {
  for (;;) {
    co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(every));
    if (!events.push(BridgeEvent{BridgeEvent::Kind::tick, {}})) co_return;
  }
}

asio::awaitable<void> handle_message(std::shared_ptr<brain::Brain> brain, bj::value message,
                                     rt::QueueSender<BridgeEvent> events, rt::QueueSender<int> free_slot) {
  auto handle = tools::handle_bridge_tool_message(*brain, std::move(message));
  auto reply = co_await std::move(handle);
  if (reply) events.push(BridgeEvent{BridgeEvent::Kind::reply, json::dump(*reply)});
  free_slot.push(0);
}

// One connection: hello, then the writer loop until the connection ends or
// a send fails. Every task it started is stopped when it returns.
asio::awaitable<void> serve_connection(std::shared_ptr<brain::Brain> brain, std::shared_ptr<net::WebSocket> ws) {
  const auto timings = brain->state<BridgeTimings>();
  auto hello = ws->send_text(R"({"type":"hello","client":"agent-tasks","version":"0.1.0"})");
  if (!co_await std::move(hello)) co_return;

  // Stops the reader, the heartbeat and the handlers however this ends,
  // aborted included; their replies are lost.
  struct StopOnExit {
    rt::CancelToken token;
    ~StopOnExit() { token.cancel(); }
  } guard;
  const rt::CancelToken stop = guard.token;
  auto [events_tx, events_rx] = rt::make_queue<BridgeEvent>();
  auto [slots_tx, slots_rx] = rt::make_queue<int>();
  for (std::size_t i = 0; i < timings.max_handlers; ++i) slots_tx.push(0);
  auto ex = co_await asio::this_coro::executor;
  const auto start = [&](asio::awaitable<void> op, std::string_view name) {
    rt::spawn(ex, [op = std::move(op), stop]() mutable -> asio::awaitable<void> {
      auto guarded = rt::with_cancel(std::move(op), stop);
      co_await std::move(guarded);
    }, name);
  };
  start(read_frames(ws, events_tx), "bridge reader");
  // The first tick of the interval comes at once and is not sent.
  start(tick(timings.heartbeat, events_tx), "bridge heartbeat");

  for (;;) {
    auto next = events_rx.pop();
    auto event = co_await std::move(next);
    if (!event || event->kind == BridgeEvent::Kind::closed) break;
    if (event->kind == BridgeEvent::Kind::tick) {
      auto beat = ws->send_text(R"({"type":"heartbeat"})");
      if (!co_await std::move(beat)) break;
    } else if (event->kind == BridgeEvent::Kind::reply) {
      auto send = ws->send_text(std::move(event->text));
      if (!co_await std::move(send)) break;
    } else {
      auto parsed = json::parse(event->text);
      if (!parsed) continue;
      // At most this many handlers at once: reading waits for a free one.
      auto slot = slots_rx.pop();
      if (!co_await std::move(slot)) break;
      start(handle_message(brain, std::move(*parsed), events_tx, slots_tx), "bridge tool");
    }
  }
}

asio::awaitable<void> bridge_loop(std::shared_ptr<brain::Brain> brain, std::uint64_t generation, std::uint16_t port) {
  const std::string address = fmt::format("ws://127.0.0.1:{}", port);
  for (;;) {
    if (bridge_generation(*brain) != generation) co_return;
    const auto timings = brain->state<BridgeTimings>();
    // Anyone on this computer could listen on the port; only a program of
    // this user may drive the tools. Checked before connecting, so nothing
    // reaches a stranger, and again once connected.
    std::optional<Result<net::WebSocket>> opened;
    if (!platform::loopback_listener_owners(port).empty() && !listener_is_ours(port)) {
      note_foreign_owner(*brain, port);
      set_bridge_status(*brain, "disconnected");
    } else {
      net::WsOptions options;
      options.max_message = timings.max_frame;
      auto connect = net::ws_connect(address, options);
      opened = co_await std::move(connect);
    }
    if (!opened) {
      // refused before connecting
    } else if (!*opened) {
      set_bridge_status(*brain, "disconnected");
    } else if (!listener_is_ours(port)) {
      co_await (*opened)->close();
      note_foreign_owner(*brain, port);
      set_bridge_status(*brain, "disconnected");
    } else {
      set_bridge_status(*brain, "connected");
      auto ws = std::make_shared<net::WebSocket>(std::move(**opened));
      auto serve = serve_connection(brain, ws);
      co_await std::move(serve);
      co_await ws->close();
      if (bridge_generation(*brain) != generation) co_return;
      set_bridge_status(*brain, "disconnected");
    }
    co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(timings.retry));
  }
}

asio::awaitable<void> run_local_bridge(std::shared_ptr<brain::Brain> brain, std::uint64_t generation,
                                       std::uint16_t port, rt::CancelToken stop) {
  auto loop = rt::with_cancel(bridge_loop(brain, generation, port), stop);
  co_await std::move(loop);
}

}  // namespace

std::uint16_t read_bridge_port(const bj::object& settings) {
  const auto* v = settings.if_contains("bridgePort");
  if (!v) return kDefaultBridgePort;
  const double n = json_value_to_f64(*v);
  if (!std::isfinite(n) || n < 1 || n >= 65536) return kDefaultBridgePort;
  return static_cast<std::uint16_t>(std::trunc(n));
}

std::uint64_t bridge_generation(brain::Brain& brain) {
  auto& slot = brain.state<BridgeSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.generation;
}

void set_bridge_status(brain::Brain& brain, std::string_view status) {
  store::write_local_store_value(brain.store(), "bridgeStatus", bj::value(status));
}

void apply_bridge_settings(brain::Brain& brain) {
  const auto settings = brain::read_settings_document(brain.store());
  const auto* enabled_value = settings.if_contains("bridgeEnabled");
  const bool enabled = enabled_value && json_value_is_truthy(*enabled_value);
  const auto port = read_bridge_port(settings);
  auto& slot = brain.state<BridgeSlot>();
  std::optional<TaskHandle> aborted;
  if (enabled) {
    TaskHandle handle;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.task && slot.running_port == port) return;
      generation = ++slot.generation;
      aborted = std::move(slot.task);
      slot.running_port = port;
      handle.id = generation;
      slot.task = handle;
    }
    if (aborted) aborted->stop.cancel();
    rt::spawn(brain.runtime(), run_local_bridge(brain.shared_from_this(), generation, port, handle.stop), "local bridge");
    return;
  }
  {
    std::lock_guard lock(slot.mutex);
    ++slot.generation;
    aborted = std::move(slot.task);
    slot.task.reset();
    slot.running_port = 0;
  }
  if (aborted) aborted->stop.cancel();
  set_bridge_status(brain, "off");
}

}  // namespace cvn::cloud

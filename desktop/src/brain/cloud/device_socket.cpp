#include "brain/cloud/device_socket.hpp"

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/cloud/link_basics.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/hook_slot.hpp"
#include "common/log.hpp"
#include "context/app_configuration.hpp"
#include "net/websocket.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {
namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kSubprotocol = "cvn.v1";

bool task_is(const CloudLinkState& st, std::uint64_t task) { return st.socket_task && st.socket_task->id == task; }

// Forgets this task's handle (a newer task's stays).
void release_own_task(brain::Brain& brain, std::uint64_t task) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  if (task_is(st, task)) st.socket_task.reset();
}

// The way out of a task that never connected (or lost its connection).
void end_attempt(brain::Brain& brain, std::uint64_t task) {
  release_own_task(brain, task);
  if (store::has_cloud_session(brain.store())) {
    record_cloud_link_status(brain, "disconnected");
    schedule_device_socket_restart(brain);
  } else {
    record_cloud_link_status(brain, "signed-out");
  }
}

// At most one forced renewal per spacing, and only for the refused token.
asio::awaitable<void> renew_refused_token(brain::Brain& brain, std::string refused) {
  const auto settings = cloud_link_settings(brain);
  auto waiting = cloud_token_lock(brain).acquire();
  auto guard = co_await std::move(waiting);
  auto session = store::read_cloud_session(brain.store());
  auto& st = cloud_link_state(brain);
  std::int64_t last = 0;
  {
    std::lock_guard lock(st.mutex);
    last = st.last_forced_renewal_ms;
  }
  if (!may_force_link_renewal(session, refused, last, settings.now_ms(), settings.forced_renewal_spacing.count()))
    co_return;
  auto renewing = renew_cloud_session(brain, std::move(*session));
  auto renewed = co_await std::move(renewing);
  if (!renewed) co_return;
  std::lock_guard lock(st.mutex);
  st.last_forced_renewal_ms = settings.now_ms();
}

asio::awaitable<void> write_frames(std::shared_ptr<net::WebSocket> ws, rt::QueueReceiver<std::string> queue) {
  for (;;) {
    auto next = co_await queue.pop();
    if (!next) break;
    auto sending = ws->send_text(std::move(*next));
    auto sent = co_await std::move(sending);
    if (!sent) break;
  }
  queue.close();
  auto closing = ws->close();
  co_await std::move(closing);
}

asio::awaitable<void> send_heartbeats(BrainPtr brain, DeviceSender sender, rt::CancelToken over,
                                      std::chrono::milliseconds interval) {
  for (;;) {
    if (sender.is_closed()) co_return;
    if (!sender.send(serialize_device_to_server(Heartbeat{agent::any_agent_runs(*brain)}))) co_return;
    auto pause = rt::sleep(interval, over);
    if (!co_await std::move(pause)) co_return;
  }
}

void start_connection_work(const BrainPtr& brain, const DeviceSender& sender, rt::CancelToken over,
                           std::chrono::milliseconds heartbeat) {
  const auto hooks = brain::read_hook_slot<DeviceLinkHooks>(*brain);
  rt::spawn(
      brain->runtime(),
      [hooks, brain, sender]() -> asio::awaitable<void> {
        auto publishing = hooks->publish_site_models(brain, sender);
        co_await std::move(publishing);
      },
      "site model publisher");
  rt::spawn(
      brain->runtime(),
      [hooks, brain, sender]() -> asio::awaitable<void> {
        auto syncing = hooks->sync_device_shares(brain, sender);
        auto synced = co_await std::move(syncing);
        if (!synced) log::write("fsshare", "could not register shares on connect: {}", synced.error());
      },
      "share registration");
  rt::spawn(brain->runtime(), send_heartbeats(brain, sender, std::move(over), heartbeat), "device heartbeat");
}

void hand_off(const BrainPtr& brain, ServerToDevice message, const DeviceConnection& connection) {
  rt::spawn(
      brain->runtime(),
      [brain, message = std::move(message), connection]() -> asio::awaitable<void> {
        const auto hooks = brain::read_hook_slot<DeviceLinkHooks>(*brain);
        auto handling = hooks->handle_device_message(brain, message, connection);
        co_await std::move(handling);
      },
      "device request");
}

asio::awaitable<void> cloud_device_socket(BrainPtr b, TaskHandle handle) {
  brain::Brain& brain = *b;
  const auto settings = cloud_link_settings(brain);
  const rt::CancelToken stop = handle.stop;
  auto tokening = get_account_access_token(brain);
  auto token = co_await std::move(tokening);
  if (stop.is_cancelled()) co_return;
  if (!token) co_return end_attempt(brain, handle.id);
  if (token->empty()) {
    release_own_task(brain, handle.id);
    co_return record_cloud_link_status(brain, "signed-out");
  }
  const std::string url = device_socket_url(store::resolve_cloud_base_url(brain.store()));
  const std::string device_id = get_device_id(brain);
  record_cloud_link_status(brain, "connecting");

  const std::string bearer = "Bearer " + *token;
  if (!net::valid_header_value(bearer)) co_return end_attempt(brain, handle.id);
  net::WsOptions options;
  options.headers.set("Authorization", bearer);
  options.subprotocols = {std::string(kSubprotocol)};
  options.handshake_timeout = settings.socket_open_limit;
  options.idle_timeout = settings.silence_limit;
  options.cancel = stop;
  auto connecting = net::ws_connect(url, options);
  auto opening = co_await rt::with_timeout(settings.socket_open_limit, std::move(connecting), stop);
  if (stop.is_cancelled()) co_return;
  if (!opening || !*opening) {
    if (opening && opening->error().find("the server answered 401 ") != std::string::npos) {
      auto renewing = renew_refused_token(brain, *token);
      co_await std::move(renewing);
    }
    co_return end_attempt(brain, handle.id);
  }
  auto ws = std::make_shared<net::WebSocket>(std::move(**opening));

  auto [tx, rx] = rt::make_queue<std::string>();
  auto& st = cloud_link_state(brain);
  DeviceSender sender{tx, 0};
  {
    std::lock_guard lock(st.mutex);
    // Stopped in the meantime: the connection is not wanted any more.
    if (!task_is(st, handle.id)) co_return;
    st.backoff_ms = static_cast<std::uint64_t>(settings.backoff_start.count());
    sender.connection = ++st.next_id;
  }
  record_cloud_link_status(brain, "connected", bj::object{{"deviceId", device_id}});
  set_device_sender(brain, sender);
  rt::spawn(brain.runtime(), write_frames(ws, std::move(rx)), "device socket writer");
  rt::CancelToken over;

  // Removes this connection's sender unless a newer connection's is stored.
  const auto clean_up = [&] {
    bool ours = false;
    {
      std::lock_guard lock(st.mutex);
      ours = st.outgoing && st.outgoing->connection == sender.connection;
      if (ours && task_is(st, handle.id)) st.socket_task.reset();
    }
    if (ours) set_device_sender(brain, std::nullopt);
    tx.close();
    over.cancel();
    if (ours) {
      record_cloud_link_status(brain, "disconnected");
      schedule_device_socket_restart(brain);
    }
  };

  const auto id = chat::parse_uuid(device_id);
  if (!id) {
    release_own_task(brain, handle.id);
    co_return clean_up();
  }
  sender.send(serialize_device_to_server(
      Hello{*id, std::string(kDeviceOs), std::string(context::app_version), {}, device_capabilities()}));
  start_connection_work(b, sender, over, settings.heartbeat_interval);
  const DeviceConnection connection{sender, std::make_shared<CommandResults>(), std::make_shared<PendingUploads>()};

  for (;;) {
    auto receiving = ws->receive();
    auto got = co_await rt::with_cancel(std::move(receiving), stop);
    if (!got) {
      // Stopped from outside: the stop has already taken the sender and recorded the state.
      tx.close();
      over.cancel();
      co_return;
    }
    if (!*got) break;
    const auto* message = std::get_if<net::WsMessage>(&**got);
    if (!message) break;
    if (message->binary) continue;
    auto parsed = parse_server_to_device(message->data);
    if (parsed) hand_off(b, std::move(*parsed), connection);
  }
  clean_up();
}

}  // namespace

void sync_device_socket(brain::Brain& brain) {
  const bool on = remote_control_on(brain);
  if (on && store::has_cloud_session(brain.store())) return ensure_device_socket_task(brain);
  stop_device_socket(brain, on ? "signed-out" : "off");
}

void ensure_device_socket_task(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  TaskHandle handle;
  {
    std::lock_guard lock(st.mutex);
    if (st.socket_task || st.outgoing) return;
    handle.id = ++st.next_id;
    st.socket_task = handle;
  }
  rt::spawn(brain.runtime(), cloud_device_socket(brain.shared_from_this(), handle), "device socket");
}

void device_socket_restart_timer(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  {
    std::lock_guard lock(st.mutex);
    if (!st.restart_pending) return;
    st.restart_pending = false;
  }
  ensure_device_socket_task(brain);
}

}  // namespace cvn::cloud

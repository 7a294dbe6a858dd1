#include "brain/cloud/link_state.hpp"

#include <random>

#include "brain/brain.hpp"
#include "brain/chat/remote_mirror.hpp"
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

std::uint64_t jitter_ms(std::chrono::milliseconds span) {
  if (span.count() <= 0) return 0;
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> pick(0, static_cast<std::uint64_t>(span.count()) - 1);
  return pick(random);
}

}  // namespace

CloudLinkState& cloud_link_state(brain::Brain& brain) { return brain.state<CloudLinkState>(); }

std::string get_device_id(brain::Brain& brain) {
  if (auto session = store::read_cloud_session(brain.store()))
    if (const auto* id = session->if_contains("deviceId"); id && json_value_is_truthy(*id))
      return json_value_to_js_string(*id);
  auto& st = cloud_link_state(brain);
  {
    std::lock_guard lock(st.mutex);
    if (st.cached_device_id) return *st.cached_device_id;
  }
  std::string id;
  auto changes = brain.store().update_local_raw("remoteDevice", [&](const bj::value* stored) -> std::optional<bj::value> {
    if (stored && stored->is_object())
      if (const auto* v = stored->get_object().if_contains("id"); v && json_value_is_truthy(*v)) {
        id = json_value_to_js_string(*v);
        return std::nullopt;
      }
    id = common::new_uuid_v4();
    return bj::value(bj::object{{"id", id}});
  });
  store::emit_storage_changed(brain.store(), "local", std::move(changes));
  std::lock_guard lock(st.mutex);
  st.cached_device_id = id;
  return id;
}

void record_cloud_link_status(brain::Brain& brain, std::string_view state, const bj::object& extra) {
  bj::object status;
  status["state"] = state;
  status["at"] = cloud_link_settings(brain).now_ms();
  for (const auto& kv : extra) status[kv.key()] = kv.value();
  store::write_local_store_value(brain.store(), "cloudLinkStatus", status);
}

std::optional<DeviceSender> device_sender(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  return st.outgoing;
}

void set_device_sender(brain::Brain& brain, std::optional<DeviceSender> sender) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  auto& remote = brain.state<chat::RemoteLinkState>();
  std::lock_guard remote_lock(remote.mutex);
  if (sender)
    remote.outgoing = sender->queue;
  else
    remote.outgoing.reset();
  st.outgoing = std::move(sender);
}

void stop_device_socket(brain::Brain& brain, std::string_view state) {
  std::optional<TaskHandle> task;
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    st.restart_pending = false;
    task = std::exchange(st.socket_task, std::nullopt);
    auto& remote = brain.state<chat::RemoteLinkState>();
    std::lock_guard remote_lock(remote.mutex);
    remote.outgoing.reset();
    st.outgoing.reset();
  }
  if (task) task->stop.cancel();
  record_cloud_link_status(brain, state);
}

void release_device_socket_task(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  st.socket_task.reset();
}

bool remote_control_on(brain::Brain& brain) {
  const auto settings = brain::read_settings_document(brain.store());
  const auto* value = settings.if_contains("remoteControl");
  return value && value->is_string() && value->get_string() == "on";
}

void schedule_device_socket_restart(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  {
    std::lock_guard lock(st.mutex);
    if (st.restart_pending) return;
  }
  if (!remote_control_on(brain) || !store::has_cloud_session(brain.store())) return;
  const auto settings = cloud_link_settings(brain);
  const auto start = static_cast<std::uint64_t>(settings.backoff_start.count());
  const auto most = static_cast<std::uint64_t>(settings.backoff_max.count());
  std::uint64_t delay = 0;
  {
    std::lock_guard lock(st.mutex);
    // Checked again: the settings were read outside the lock.
    if (st.restart_pending) return;
    const std::uint64_t base = st.backoff_ms > start ? st.backoff_ms : start;
    st.backoff_ms = std::min(saturating_add(base, base), most);
    st.restart_pending = true;
    delay = saturating_add(std::min(base, most), jitter_ms(settings.jitter));
  }
  rt::spawn(
      brain.runtime(),
      [brain = brain.shared_from_this(), delay]() -> boost::asio::awaitable<void> {
        auto pause = rt::sleep(std::chrono::milliseconds(delay));
        co_await std::move(pause);
        device_socket_restart_timer(*brain);
      },
      "device socket restart");
}

void mirror_agent_events_to_cloud(brain::Brain& brain, const bj::value& message) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  if (!st.relay.session || !st.outgoing || st.outgoing->is_closed()) return;
  for (const auto& event : ui_event_to_cloud_events(st.relay, message)) (void)st.outgoing->send(json::dump(event));
}

void arm_turn_relay(brain::Brain& brain, std::string session, std::string conversation) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  st.relay = TurnRelay{std::move(session), std::move(conversation), 0, false, false};
}

void mark_turn_relay_killed(brain::Brain& brain) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  st.relay.killed = true;
}

}  // namespace cvn::cloud

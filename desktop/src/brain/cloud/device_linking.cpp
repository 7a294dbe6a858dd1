#include "brain/cloud/device_linking.hpp"

#include <array>
#include <limits>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/link_basics.hpp"
#include "brain/cloud/link_settings.hpp"
#include "brain/cloud/link_state.hpp"
#include "brain/cognitive/tagged.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "context/app_configuration.hpp"
#include "net/http_client.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "store/storage_commands.hpp"
#include "ui/command_table.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {
namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kLinkFlowKey = "linkFlow";

// now + seconds × 1000, held at the largest value instead of wrapping.
std::uint64_t deadline_ms(std::int64_t now_ms, std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = seconds > kMax / 1000 ? kMax : seconds * 1000;
  return saturating_add(now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0, ms);
}

// Reading a reply body whole within the exchange's limits; none when it
// did not arrive whole.
asio::awaitable<std::optional<std::string>> read_body(net::Response& reply, std::size_t limit) {
  auto reading = reply.read_all(limit);
  auto text = co_await std::move(reading);
  if (!text) co_return std::nullopt;
  co_return std::move(*text);
}

void finish_link_flow(brain::Brain& brain, const std::string& token, LinkOutcome outcome) {
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    if (st.poll_token == token) st.outcome = outcome;
  }
  const auto stored = store::read_local_store_value(brain.store(), kLinkFlowKey);
  const bj::value* stored_token = stored.is_object() ? stored.get_object().if_contains("pollToken") : nullptr;
  if ((stored_token ? json_value_to_js_string(*stored_token) : std::string()) == token) {
    const std::array<std::string, 1> keys{std::string(kLinkFlowKey)};
    store::remove_local_store_keys(brain.store(), keys);
  }
}

// Stores what the approval gave and starts the device socket.
void apply_approval(brain::Brain& brain, const std::string& token, const std::string& base,
                    const LinkApproved& approved) {
  const auto now = cloud_link_settings(brain).now_ms();
  const std::string device_id = approved.device_id.text();
  const std::uint64_t seconds = approved.expires_in_seconds == 0 ? 900 : approved.expires_in_seconds;
  bj::object session;
  session["baseUrl"] = base;
  session["deviceId"] = device_id;
  session["accessToken"] = approved.access_token;
  session["refreshToken"] = approved.refresh_token;
  session["expiresAt"] = deadline_ms(now, seconds);
  store::write_local_store_value(brain.store(), "cloudSession", session);
  store::write_local_store_value(brain.store(), "remoteDevice", bj::object{{"id", device_id}});
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    st.cached_device_id = device_id;
  }
  auto changes = brain.store().update_local_raw("settings", [](const bj::value* stored) -> std::optional<bj::value> {
    bj::object settings = stored && stored->is_object() ? stored->get_object() : bj::object();
    settings["remoteControl"] = "on";
    return bj::value(std::move(settings));
  });
  store::emit_storage_changed(brain.store(), "local", std::move(changes));
  finish_link_flow(brain, token, LinkOutcome::approved);
  sync_device_socket(brain);
}

// One poll; true when the flow is over.
asio::awaitable<bool> poll_once(brain::Brain& brain, const std::string& token, rt::CancelToken abort) {
  const auto settings = cloud_link_settings(brain);
  const std::string base = store::resolve_cloud_base_url(brain.store());
  net::Request request("GET", base + "/api/device-links/" + boost::urls::encode(token, boost::urls::unreserved_chars));
  const auto options = net::RequestOptions().with_total_timeout(settings.exchange_limit).with_cancel(abort);
  auto sending = brain.http().send(std::move(request), options);
  auto reply = co_await std::move(sending);
  if (!reply || reply->status() < 200 || reply->status() > 299) co_return false;
  auto reading = read_body(*reply, settings.body_limit);
  auto body = co_await std::move(reading);
  if (!body) co_return false;
  auto status = read_device_link_status(*body);
  if (!status || std::holds_alternative<LinkPending>(*status)) co_return false;
  // A replaced flow's late answer changes nothing.
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    if (abort.is_cancelled() || st.poll_token != token || st.outcome != LinkOutcome::pending) co_return true;
  }
  if (std::holds_alternative<LinkExpired>(*status))
    finish_link_flow(brain, token, LinkOutcome::expired);
  else
    apply_approval(brain, token, base, std::get<LinkApproved>(*status));
  co_return true;
}

asio::awaitable<void> poll_device_link(std::shared_ptr<brain::Brain> b, std::string token, std::uint64_t expires_at,
                                       rt::CancelToken abort) {
  brain::Brain& brain = *b;
  for (;;) {
    auto pause = rt::sleep(cloud_link_settings(brain).poll_interval, abort);
    if (!co_await std::move(pause)) co_return;
    {
      auto& st = cloud_link_state(brain);
      std::lock_guard lock(st.mutex);
      if (st.poll_token != token || st.outcome != LinkOutcome::pending) co_return;
    }
    const auto now = cloud_link_settings(brain).now_ms();
    if (now >= 0 && static_cast<std::uint64_t>(now) >= expires_at) co_return finish_link_flow(brain, token, LinkOutcome::expired);
    auto polling = poll_once(brain, token, abort);
    if (co_await std::move(polling)) co_return;
  }
}

// Starts polling for `token` and keeps the task's handle while that flow is
// still the recorded one.
void start_polling(brain::Brain& brain, const std::string& token, std::uint64_t expires_at) {
  TaskHandle handle;
  auto& st = cloud_link_state(brain);
  {
    std::lock_guard lock(st.mutex);
    handle.id = ++st.next_id;
  }
  rt::spawn(brain.runtime(), poll_device_link(brain.shared_from_this(), token, expires_at, handle.stop),
            "device link poll");
  std::lock_guard lock(st.mutex);
  if (st.poll_token == token) st.poll_task = handle;
}

}  // namespace

Result<DeviceLinkStatus> read_device_link_status(std::string_view text) {
  auto parsed = json::parse(text, {.refuse_duplicate_keys = true});
  if (!parsed) return fail(std::move(parsed).error());
  if (!parsed->is_object()) return fail("a link status is an object");
  return cognitive::read_tagged<DeviceLinkStatus>(*parsed, "status", "DeviceLinkStatus");
}

asio::awaitable<Result<bj::object>> cloud_link_start(brain::Brain& brain) {
  const auto settings = cloud_link_settings(brain);
  const std::string base = store::resolve_cloud_base_url(brain.store());
  const std::string name = device_display_name();
  bj::object body;
  body["name"] = name;
  body["os"] = kDeviceOs;
  body["app_version"] = context::app_version;
  net::Request request("POST", base + "/api/device-links");
  request.headers.add("Content-Type", "application/json");
  request.body = json::dump(body);
  const auto options = net::RequestOptions().with_total_timeout(settings.exchange_limit);
  auto sending = brain.http().send(std::move(request), options);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(fmt::format("Could not reach Corvane at {}: {}", base, reply.error()));
  const int status = reply->status();
  if (status < 200 || status > 299) co_return fail(fmt::format("Corvane could not start a link ({}).", status));
  auto reading = reply->read_all(settings.body_limit);
  auto text = co_await std::move(reading);
  if (!text) co_return fail(fmt::format("Could not reach Corvane at {}: {}", base, text.error()));
  auto started = read_record_text<StartDeviceLinkResponse>(*text);
  if (!started) co_return fail(std::string("Corvane returned an unexpected linking response."));

  const std::string approval = !started->verification_uri.empty() && started->verification_uri.front() == '/'
                                   ? base + started->verification_uri
                                   : started->verification_uri;
  std::optional<TaskHandle> replaced;
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    replaced = std::exchange(st.poll_task, std::nullopt);
    st.poll_token = started->poll_token;
    st.outcome = LinkOutcome::pending;
  }
  if (replaced) replaced->stop.cancel();
  const std::uint64_t expires_at = deadline_ms(settings.now_ms(), started->expires_in_seconds);
  store::write_local_store_value(brain.store(), kLinkFlowKey,
                                 bj::object{{"pollToken", started->poll_token}, {"expiresAt", expires_at}});
  start_polling(brain, started->poll_token, expires_at);
  bj::object out;
  out["code"] = started->code;
  out["pollToken"] = started->poll_token;
  out["approvalUrl"] = approval;
  out["expiresInSeconds"] = started->expires_in_seconds;
  out["deviceName"] = name;
  co_return out;
}

bj::object read_link_flow_status(brain::Brain& brain, std::string_view poll_token) {
  auto& st = cloud_link_state(brain);
  std::lock_guard lock(st.mutex);
  std::string_view status = "expired";
  if (st.poll_token && *st.poll_token == poll_token) {
    if (st.outcome == LinkOutcome::pending) status = "pending";
    if (st.outcome == LinkOutcome::approved) status = "approved";
  }
  return bj::object{{"status", status}};
}

void resume_link_flow(brain::Brain& brain) {
  const auto stored = store::read_local_store_value(brain.store(), kLinkFlowKey);
  const auto* flow = stored.if_object();
  const bj::value* token_value = flow ? flow->if_contains("pollToken") : nullptr;
  const std::string token = token_value ? json_value_to_js_string(*token_value) : std::string();
  if (token.empty()) return;
  const bj::value* at_value = flow->if_contains("expiresAt");
  const double at = at_value ? json_value_to_f64(*at_value) : 0;
  std::uint64_t expires_at = 0;
  if (at >= 18446744073709551615.0)
    expires_at = std::numeric_limits<std::uint64_t>::max();
  else if (at > 0)
    expires_at = static_cast<std::uint64_t>(at);
  const auto now = cloud_link_settings(brain).now_ms();
  if (now >= 0 && expires_at <= static_cast<std::uint64_t>(now)) {
    const std::array<std::string, 1> keys{std::string(kLinkFlowKey)};
    store::remove_local_store_keys(brain.store(), keys);
    return;
  }
  {
    auto& st = cloud_link_state(brain);
    std::lock_guard lock(st.mutex);
    if (st.poll_token) return;
    st.poll_token = token;
    st.poll_task.reset();
    st.outcome = LinkOutcome::pending;
  }
  start_polling(brain, token, expires_at);
}

void register_cloud_link_commands(ui::CommandTable& table) {
  table.add<"cloud_link_start">([](const ui::CommandContext& cx) -> asio::awaitable<Result<bj::object>> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto starting = cloud_link_start(**brain);
    co_return co_await std::move(starting);
  });
}

}  // namespace cvn::cloud

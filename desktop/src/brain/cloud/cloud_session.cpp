#include "brain/cloud/cloud_session.hpp"

#include <array>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/cloud/link_basics.hpp"
#include "brain/cloud/link_settings.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "net/http_client.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

const bj::value& member(const bj::object& o, std::string_view key) {
  static const bj::value none;
  const auto* v = o.if_contains(key);
  return v ? *v : none;
}

// The session's own address when it is one tokens may go to, else the
// program's cloud address.
std::string renewal_base(brain::Brain& brain, const bj::object& session) {
  const auto& base = member(session, "baseUrl");
  if (json_value_is_truthy(base))
    if (std::string text = json_value_to_js_string(base); store::is_secure_cloud_base(text))
      return trim_trailing_slashes(text);
  return store::resolve_cloud_base_url(brain.store());
}

}  // namespace

providers::AsyncLock& cloud_token_lock(brain::Brain& brain) { return brain.state<CloudSessionState>().cloud_token_lock; }

bool cloud_token_fresh(const bj::object& session, std::int64_t now_ms, std::int64_t margin_ms) {
  const auto& access = member(session, "accessToken");
  const auto& expires = member(session, "expiresAt");
  if (!json_value_is_truthy(access) || !json_value_is_truthy(expires)) return false;
  return json_value_to_f64(expires) - static_cast<double>(now_ms) > static_cast<double>(margin_ms);
}

void clear_cloud_session(brain::Brain& brain) {
  const std::array<std::string, 1> keys{"cloudSession"};
  store::remove_local_store_keys(brain.store(), keys);
}

boost::asio::awaitable<Result<std::string>> get_account_access_token(brain::Brain& brain) {
  const auto settings = cloud_link_settings(brain);
  const auto margin = settings.fresh_margin.count();
  auto session = store::read_cloud_session(brain.store());
  if (!session) co_return fail(std::string(kCloudSignInNeeded));
  if (cloud_token_fresh(*session, settings.now_ms(), margin))
    co_return json_value_to_js_string(member(*session, "accessToken"));

  auto waiting = cloud_token_lock(brain).acquire();
  auto guard = co_await std::move(waiting);
  // Another caller may have renewed or removed it while this one waited.
  session = store::read_cloud_session(brain.store());
  if (!session) co_return fail(std::string(kCloudSessionGone));
  if (cloud_token_fresh(*session, settings.now_ms(), margin))
    co_return json_value_to_js_string(member(*session, "accessToken"));
  auto renewing = renew_cloud_session(brain, std::move(*session));
  auto renewed = co_await std::move(renewing);
  if (!renewed) co_return fail(std::move(renewed).error());
  co_return json_value_to_js_string(member(*renewed, "accessToken"));
}

boost::asio::awaitable<Result<bj::object>> renew_cloud_session(brain::Brain& brain, bj::object session) {
  const auto settings = cloud_link_settings(brain);
  const auto& refresh = member(session, "refreshToken");
  const auto& device = member(session, "deviceId");
  if (!json_value_is_truthy(refresh) || !json_value_is_truthy(device)) {
    clear_cloud_session(brain);
    co_return fail(std::string(kCloudLinkExpired));
  }
  const std::string base = renewal_base(brain, session);
  bj::object body;
  body["device_id"] = json_value_to_js_string(device);
  body["refresh_token"] = json_value_to_js_string(refresh);
  net::Request request("POST", base + "/api/devices/token");
  request.headers.add("Content-Type", "application/json");
  request.body = json::dump(body);
  const auto options = net::RequestOptions().with_total_timeout(settings.exchange_limit);

  auto sending = brain.http().send(std::move(request), options);
  auto reply = co_await std::move(sending);
  if (!reply) co_return fail(fmt::format("Could not reach Corvane: {}.", reply.error()));
  const int status = reply->status();
  if (status == 401 || status == 403) {
    clear_cloud_session(brain);
    co_return fail(std::string(kCloudLinkExpired));
  }
  if (status < 200 || status > 299)
    co_return fail(fmt::format("Corvane could not renew the link ({}). Trying again shortly.", status));
  auto reading = reply->read_all(settings.body_limit);
  auto text = co_await std::move(reading);
  // A body that did not arrive whole says nothing about the link: keep it.
  if (!text) co_return fail(fmt::format("Could not reach Corvane: {}.", text.error()));
  auto parsed = json::parse(*text);
  const bj::value answer = parsed && parsed->is_object() ? std::move(*parsed) : bj::value(bj::object());
  const auto& access = member(answer.get_object(), "access_token");
  if (!json_value_is_truthy(access)) {
    clear_cloud_session(brain);
    co_return fail(std::string(kCloudLinkExpired));
  }
  session["baseUrl"] = base;
  session["accessToken"] = access;
  session["expiresAt"] =
      providers::compute_expiry_ms(member(answer.get_object(), "expires_in_seconds"), 900, settings.now_ms());
  store::write_local_store_value(brain.store(), "cloudSession", session);
  co_return session;
}

}  // namespace cvn::cloud

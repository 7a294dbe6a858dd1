#include "mcp/mcp_sign_in.hpp"

#include <boost/json/object.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "brain/brain.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

SignInRenewals& renewals(brain::Brain& brain) { return brain.state<SignInRenewals>(); }

std::int64_t now_ms() { return rt::system_clock().wall_ms(); }

std::string form_value(std::string_view v) { return boost::urls::encode(v, boost::urls::unreserved_chars); }

// Token endpoints are reached over https only (plain http on loopback alone),
// so a refresh token never travels in the clear.
bool safe_token_endpoint(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return false;
  if (u->scheme() == "https") return true;
  const auto host = u->host();
  return u->scheme() == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]");
}

std::optional<std::string> access_of(const bj::value& stored) {
  if (!stored.is_object()) return std::nullopt;
  for (const char* key : {"access", "accessToken"})
    if (const auto* v = stored.get_object().if_contains(key); v && json_value_is_truthy(*v))
      return v->is_string() ? std::string(v->get_string()) : json::dump(*v);
  return std::nullopt;
}

}  // namespace

RenewalSlot::RenewalSlot(brain::Brain& brain, std::string key) : brain_(brain), key_(std::move(key)) {}

RenewalSlot::~RenewalSlot() {
  auto& r = renewals(brain_);
  std::lock_guard lock(r.mutex);
  r.in_progress.erase(key_);
}

asio::awaitable<std::unique_ptr<RenewalSlot>> acquire_sign_in_renewal_slot(brain::Brain& brain, std::string key) {
  auto& r = renewals(brain);
  const auto until = std::chrono::steady_clock::now() + r.timings.slot_wait;
  for (;;) {
    {
      std::lock_guard lock(r.mutex);
      if (r.in_progress.insert(key).second) co_return std::make_unique<RenewalSlot>(brain, key);
    }
    if (std::chrono::steady_clock::now() >= until) co_return nullptr;
    co_await rt::sleep(r.timings.slot_poll);
  }
}

asio::awaitable<std::optional<std::string>> refresh_oauth_token(brain::Brain& brain, std::string store_key) {
  const auto stored = store::read_local_store_value(brain.store(), store_key);
  if (!stored.is_object()) co_return std::nullopt;
  const auto& o = stored.get_object();
  const auto endpoint = json::read_string(o, "tokenEndpoint");
  const auto refresh = json::read_string(o, "refresh");
  if (refresh.empty() || !safe_token_endpoint(endpoint)) co_return std::nullopt;
  std::string body = "grant_type=refresh_token&refresh_token=" + form_value(refresh);
  for (const auto& [field, key] : {std::pair{"client_id", "clientId"}, std::pair{"client_secret", "clientSecret"},
                                   std::pair{"scope", "scope"}}) {
    auto v = json::read_string(o, field);
    if (v.empty()) v = json::read_string(o, key);
    if (!v.empty()) body += std::string("&") + field + "=" + form_value(v);
  }
  net::Request request("POST", endpoint,
                       net::Headers{{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                       std::move(body));
  auto options = net::RequestOptions().with_total_timeout(renewals(brain).timings.renewal);
  auto reply = co_await brain.http().send(std::move(request), std::move(options));
  if (!reply || reply->status() < 200 || reply->status() > 299) co_return std::nullopt;
  auto text = co_await reply->read_all(1 << 20);
  if (!text) co_return std::nullopt;
  auto answer = json::parse(*text);
  if (!answer || !answer->is_object()) co_return std::nullopt;
  const auto& a = answer->as_object();
  const auto access = json::read_string(a, "access_token");
  if (access.empty()) co_return std::nullopt;
  bj::object next = o;
  next["access"] = access;
  if (auto r = json::read_string(a, "refresh_token"); !r.empty()) next["refresh"] = r;
  if (const auto* e = a.if_contains("expires_in"); e && e->is_number())
    next["expires"] = now_ms() + static_cast<std::int64_t>(e->to_number<double>() * 1000);
  store::write_local_store_value(brain.store(), store_key, next);
  co_return access;
}

asio::awaitable<std::optional<std::string>> read_mcp_access_token(brain::Brain& brain, std::string id) {
  const std::string key = "mcpAuth:" + id;
  const auto stored = store::read_local_store_value(brain.store(), key);
  auto token = access_of(stored);
  if (!token) co_return std::nullopt;
  const auto& o = stored.get_object();
  const auto* expires = o.if_contains("expires");
  const bool fresh = !expires || !expires->is_number() ||
                     expires->to_number<double>() > static_cast<double>(now_ms() + renewals(brain).timings.fresh_margin.count());
  const auto* refresh = o.if_contains("refresh");
  if (fresh || !refresh || !json_value_is_truthy(*refresh)) co_return token;
  auto slot = co_await acquire_sign_in_renewal_slot(brain, id);
  if (!slot) co_return access_of(store::read_local_store_value(brain.store(), key));
  auto renewed = co_await refresh_oauth_token(brain, key);
  if (!renewed) log::write("mcp", "{}: the sign-in could not be renewed", id);
  co_return renewed;
}

}  // namespace cvn::mcp

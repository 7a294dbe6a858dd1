#include "brain/providers/chatgpt_auth.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "rt/detail/wait.hpp"
#include "store/shortcuts.hpp"

namespace cvn::providers {
namespace bj = boost::json;

// ---- the lock

struct AsyncLock::State : rt::detail::Waitable {
  bool held = false;
};

// Owns the lock once `owns` is set; gives it back when the last copy goes.
struct AsyncLock::Guard::Ticket {
  explicit Ticket(std::shared_ptr<AsyncLock::State> s) : st(std::move(s)) {}
  ~Ticket() {
    if (!owns) return;
    {
      std::lock_guard lk(st->mu);
      st->held = false;
    }
    st->wake_all();
  }
  std::shared_ptr<AsyncLock::State> st;
  bool owns = false;  // written under st->mu
};

AsyncLock::AsyncLock() : st_(std::make_shared<State>()) {}

boost::asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
  auto st = st_;
  // Lives in this frame, so a grant whose task is destroyed before it
  // resumes still releases the lock.
  auto ticket = std::make_shared<Guard::Ticket>(st);
  co_await rt::detail::wait_until(st, [&] {
    if (st->held) return false;
    st->held = true;
    ticket->owns = true;
    return true;
  });
  co_return Guard(std::move(ticket));
}

// ---- token records

namespace {

using json::member;

bool has_refresh(const bj::value& record) { return json_value_is_truthy(member(record, "refresh")); }

ChatgptAccess access_of(const bj::value& record) {
  return ChatgptAccess{json_value_to_js_string(member(record, "access")),
                       json_value_to_js_string_or_empty(member(record, "accountID"))};
}

// Standard Base64 of a URL-safe text, padded; none when it does not decode.
std::optional<std::string> decode_base64url(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (std::size_t i = s.size(); i > 0 && s[i - 1] == '=' && len > 0; --i) --len;
  out.resize(len);
  return out;
}

std::string temporary_failure_text(int status) {
  const std::string_view reason = net::reason_phrase(status);
  return fmt::format("{}{}{} — OpenAI sign-in had a temporary error. Try again shortly.", status,
                     reason.empty() ? "" : " ", reason);
}

// The renewal of `record` (which holds a refresh token); writes the new record.
boost::asio::awaitable<Result<ChatgptAccess>> renew(store::JsonStore& store, net::HttpClient& http,
                                                    const bj::value& record, const ChatgptAuthSettings& settings,
                                                    const rt::Clock& clock) {
  bj::object body;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = member(record, "refresh");
  body["client_id"] = settings.client_id;
  net::Request request("POST", settings.sign_in_endpoint + "/oauth/token");
  request.headers.add("accept", "application/json");
  request.headers.add("content-type", "application/json");
  request.body = json::dump(body);
  auto options = net::RequestOptions().with_total_timeout(settings.refresh_timeout);

  auto reply = co_await http.send(std::move(request), options);
  if (!reply) co_return fail(fmt::format(fmt::runtime(kChatgptUnreachable), reply.error()));
  const int status = reply->status();
  // A server-side failure says nothing about the sign-in itself.
  if (status >= 500 && status <= 599) {
    log::write("chatgpt-auth", "token renewal answered {}", status);
    co_return fail(temporary_failure_text(status));
  }
  if (status < 200 || status > 299) co_return fail(std::string(kChatgptSignInExpired));
  auto text = co_await reply->read_all(1 << 20);
  if (!text) co_return fail(fmt::format(fmt::runtime(kChatgptUnreachable), text.error()));
  auto parsed = json::parse(*text);
  const bj::value answer = parsed ? std::move(*parsed) : bj::value();
  if (!answer.is_object() || !json_value_is_truthy(member(answer, "access_token")))
    co_return fail(std::string(kChatgptSignInExpired));

  std::string account_id = read_chatgpt_account_id(json_value_to_js_string_or_empty(member(answer, "id_token")));
  if (account_id.empty()) account_id = json_value_to_js_string_or_empty(member(record, "accountID"));
  bj::object renewed;
  renewed["access"] = member(answer, "access_token");
  renewed["refresh"] = pick_refresh_token(answer, record);
  renewed["expires"] = compute_expiry_ms(member(answer, "expires_in"), 3600, clock.wall_ms());
  renewed["accountID"] = account_id;
  store::write_local_store_value(store, kChatgptAuthKey, renewed);
  co_return ChatgptAccess{json_value_to_js_string(renewed["access"]), std::move(account_id)};
}

}  // namespace

bool check_tokens_fresh(const bj::value& record, std::int64_t now_ms) {
  if (!record.is_object()) return false;
  const auto& access = member(record, "access");
  const auto& expires = member(record, "expires");
  if (!json_value_is_truthy(access) || !json_value_is_truthy(expires)) return false;
  return json_value_to_f64(expires) - static_cast<double>(now_ms) > static_cast<double>(kTokenFreshMarginMs);
}

bj::value compute_expiry_ms(const bj::value& expires_in, double default_seconds, std::int64_t now_ms) {
  double seconds = json_value_to_f64(expires_in);
  if (std::isnan(seconds) || seconds == 0) seconds = default_seconds;
  const double at = static_cast<double>(now_ms) + 1000.0 * seconds;
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(at) && std::trunc(at) == at && std::fabs(at) <= kExact)
    return bj::value(static_cast<std::int64_t>(at));
  return bj::value(at);
}

bj::value pick_refresh_token(const bj::value& reply, const bj::value& record) {
  const auto& fresh = member(reply, "refresh_token");
  if (json_value_is_truthy(fresh)) return fresh;
  return member(record, "refresh");
}

std::string read_chatgpt_account_id(std::string_view token) {
  bj::value claims = bj::object();
  const auto dot = token.find('.');
  if (dot != std::string_view::npos) {
    std::string_view part = token.substr(dot + 1);
    part = part.substr(0, part.find('.'));
    if (!part.empty()) {
      if (auto bytes = decode_base64url(part)) {
        if (auto parsed = json::parse(*bytes)) claims = std::move(*parsed);
      }
    }
  }
  if (!claims.is_object()) return {};
  if (const auto& id = member(claims, "chatgpt_account_id"); json_value_is_truthy(id))
    return json_value_to_js_string(id);
  if (const auto& ns = member(claims, "https://api.openai.com/auth"); ns.is_object()) {
    if (const auto& id = member(ns, "chatgpt_account_id"); json_value_is_truthy(id))
      return json_value_to_js_string(id);
  }
  if (const auto& orgs = member(claims, "organizations"); orgs.is_array() && !orgs.get_array().empty()) {
    const auto& first = orgs.get_array().front();
    if (json_value_is_truthy(first)) {
      if (const auto& id = member(first, "id"); json_value_is_truthy(id)) return json_value_to_js_string(id);
    }
  }
  return {};
}

namespace {

boost::asio::awaitable<Result<ChatgptAccess>> access_with(AsyncLock& lock, store::JsonStore& store,
                                                          net::HttpClient& http, const ChatgptAuthSettings& settings) {
  const rt::Clock& clock = settings.clock ? *settings.clock : rt::system_clock();
  const bj::value first = store::read_local_store_value(store, kChatgptAuthKey);
  if (!has_refresh(first)) co_return fail(std::string(kChatgptNotSignedIn));
  if (check_tokens_fresh(first, clock.wall_ms())) co_return access_of(first);

  auto guard = co_await lock.acquire();
  bj::value record = store::read_local_store_value(store, kChatgptAuthKey);
  if (!has_refresh(record)) record = first;
  // Another caller may have renewed it while this one waited.
  if (check_tokens_fresh(record, clock.wall_ms())) co_return access_of(record);
  co_return co_await renew(store, http, record, settings, clock);
}

}  // namespace

boost::asio::awaitable<Result<ChatgptAccess>> get_chatgpt_access(brain::Brain& brain,
                                                                 const ChatgptAuthSettings& settings) {
  co_return co_await access_with(brain.state<ChatgptAuthState>().chatgpt_refresh_lock, brain.store(), brain.http(),
                                 settings);
}

boost::asio::awaitable<Result<ChatgptAccess>> get_chatgpt_access(const ModelCallEnv& env,
                                                                 const ChatgptAuthSettings& settings) {
  static AsyncLock brainless_lock;
  if (!env.store) co_return fail(std::string(kChatgptNotSignedIn));
  if (!env.http) co_return fail(std::string(brain::kBrainNotReady));
  AsyncLock& lock = env.brain ? env.brain->state<ChatgptAuthState>().chatgpt_refresh_lock : brainless_lock;
  co_return co_await access_with(lock, *env.store, *env.http, settings);
}

}  // namespace cvn::providers

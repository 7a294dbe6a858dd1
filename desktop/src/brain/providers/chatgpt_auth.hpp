#pragma once
// The ChatGPT sign-in's tokens: a usable access token and account id for the
// Codex route, renewed at the OpenAI sign-in endpoint when the stored one is
// missing or about to expire. Concurrent callers on a stale record share one
// renewal; the renewal has a time limit, so a hung endpoint holds the lock
// no longer than that.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "rt/time.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::providers {

struct ModelCallEnv;

inline constexpr std::string_view kChatgptAuthKey = "chatgptAuth";
inline constexpr std::string_view kChatgptNotSignedIn =
    "Not signed in to ChatGPT. Open Settings → Providers and sign in with ChatGPT.";
inline constexpr std::string_view kChatgptSignInExpired =
    "Your ChatGPT sign-in expired. Open Settings → Providers and sign in again.";
// Filled with the HTTP client's error text.
inline constexpr std::string_view kChatgptUnreachable = "Could not reach OpenAI sign-in ({}). Check your connection.";
// A renewal must leave the token good for longer than this.
inline constexpr std::int64_t kTokenFreshMarginMs = 60'000;

struct ChatgptAuthSettings {
  // Scheme and host of the OpenAI sign-in endpoint.
  std::string sign_in_endpoint = "https://auth.openai.com";
  // The client id under which the sign-in pages obtained the tokens.
  std::string client_id = "app_Rk4tWq8ZuN1yBc6VjL3sPd0G";
  // The whole renewal exchange, reply body included.
  std::chrono::milliseconds refresh_timeout{30'000};
  const rt::Clock* clock = nullptr;  // null: the real clocks
};

struct ChatgptAccess {
  std::string access_token;
  std::string account_id;  // may be empty
};

// An asynchronous lock: waiting suspends the task, never a thread. The lock
// is released when the guard goes, also when the waiting task is destroyed
// in the instant it was granted.
class AsyncLock {
 public:
  class Guard;
  AsyncLock();
  boost::asio::awaitable<Guard> acquire();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

class AsyncLock::Guard {
 public:
  struct Ticket;
  explicit Guard(std::shared_ptr<Ticket> t) : ticket_(std::move(t)) {}

 private:
  std::shared_ptr<Ticket> ticket_;
};

// The brain's state of this module (brain.state<ChatgptAuthState>()).
struct ChatgptAuthState {
  AsyncLock chatgpt_refresh_lock;
};

// The stored access token and account id, renewed first when it is missing
// or expires within 60 s. Fails with kChatgptNotSignedIn, kChatgptSignInExpired,
// the unreachable text, or (a 5xx reply of the endpoint) a temporary-error
// sentence that starts with the status.
boost::asio::awaitable<Result<ChatgptAccess>> get_chatgpt_access(brain::Brain& brain,
                                                                 const ChatgptAuthSettings& settings = {});
// The same inside a model call: the env's store and HTTP client, the lock of
// the env's brain (a process-wide one when the env has no brain).
boost::asio::awaitable<Result<ChatgptAccess>> get_chatgpt_access(const ModelCallEnv& env,
                                                                 const ChatgptAuthSettings& settings);

// The account id in the claims of an id token: `chatgpt_account_id`, else the
// one under OpenAI's auth claim namespace, else the first organization's id;
// "" when none is readable.
std::string read_chatgpt_account_id(std::string_view token);

// `access` and `expires` true-like and `expires` more than 60 000 ms after `now_ms`.
bool check_tokens_fresh(const boost::json::value& record, std::int64_t now_ms);
// now + 1000 × `expires_in` read as a number; 0 or not a number counts as
// `default_seconds`. A whole result is a JSON integer.
boost::json::value compute_expiry_ms(const boost::json::value& expires_in, double default_seconds,
                                     std::int64_t now_ms);
// The reply's `refresh_token` when true-like, else the record's `refresh` (null when absent).
boost::json::value pick_refresh_token(const boost::json::value& reply, const boost::json::value& record);

}  // namespace cvn::providers

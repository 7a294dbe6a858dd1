#pragma once
// The stored sign-in of a directly configured MCP server ("mcpAuth:{id}")
// and its renewal with the refresh-token grant.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

struct SignInTimings {
  std::chrono::milliseconds slot_wait{30'000};
  std::chrono::milliseconds slot_poll{25};
  std::chrono::milliseconds renewal{15'000};
  std::chrono::milliseconds fresh_margin{60'000};
};

// The servers whose sign-in some task renews now.
struct SignInRenewals {
  std::mutex mutex;
  std::set<std::string> in_progress;
  SignInTimings timings;
};

// Holds a server's renewal slot; released with the object.
class RenewalSlot {
 public:
  RenewalSlot(brain::Brain& brain, std::string key);
  ~RenewalSlot();
  RenewalSlot(const RenewalSlot&) = delete;
  RenewalSlot& operator=(const RenewalSlot&) = delete;

 private:
  brain::Brain& brain_;
  std::string key_;
};

// The slot, or nothing when another task held it for the whole wait.
boost::asio::awaitable<std::unique_ptr<RenewalSlot>> acquire_sign_in_renewal_slot(brain::Brain& brain, std::string key);

// Runs the refresh-token grant for the token object under `store_key` and
// stores the new tokens there; the new access token, or nothing on failure.
boost::asio::awaitable<std::optional<std::string>> refresh_oauth_token(brain::Brain& brain, std::string store_key);

// The access token to send for the server: the stored one while fresh,
// else a renewed one where a refresh token allows it.
boost::asio::awaitable<std::optional<std::string>> read_mcp_access_token(brain::Brain& brain, std::string id);

}  // namespace cvn::mcp

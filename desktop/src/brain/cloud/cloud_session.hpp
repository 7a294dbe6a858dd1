#pragma once
// The linked device's session (store key `cloudSession`: baseUrl, deviceId,
// accessToken, refreshToken, expiresAt) and the one way every caller of the
// maker's cloud gets its bearer token. A token is handed out while strictly
// more than 60 s remain; otherwise it is renewed under the brain's one fair
// `cloud_token_lock`, so a burst of callers causes one renewal.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/providers/chatgpt_auth.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

inline constexpr std::string_view kCloudSignInNeeded = "Sign in to Corvane to use the cloud models.";
inline constexpr std::string_view kCloudSessionGone = "Your Corvane session expired — sign in again.";
inline constexpr std::string_view kCloudLinkExpired = "Your Corvane link expired — link this computer again.";

struct CloudSessionState {
  providers::AsyncLock cloud_token_lock;
};
providers::AsyncLock& cloud_token_lock(brain::Brain& brain);

// The bearer token, renewed first when needed, or a sentence for the person.
boost::asio::awaitable<Result<std::string>> get_account_access_token(brain::Brain& brain);
// The same operation under the name the device link's callers use.
inline boost::asio::awaitable<Result<std::string>> get_cloud_link_token(brain::Brain& brain) {
  return get_account_access_token(brain);
}

// Renews `session` unconditionally and stores the result; the caller holds
// cloud_token_lock. Removes the session when the cloud no longer accepts it.
boost::asio::awaitable<Result<boost::json::object>> renew_cloud_session(brain::Brain& brain,
                                                                        boost::json::object session);
void clear_cloud_session(brain::Brain& brain);

// accessToken and expiresAt truthy and strictly more than `margin_ms` left.
bool cloud_token_fresh(const boost::json::object& session, std::int64_t now_ms, std::int64_t margin_ms);

}  // namespace cvn::cloud

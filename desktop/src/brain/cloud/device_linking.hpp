#pragma once
// Linking this computer to the person's account: `cloud_link_start` asks the
// cloud for a short code and an approval address, and a background task
// asks every 2.5 s whether the person approved. On approval the device's
// session is stored, remote control switched on and the device socket
// started. A link in progress survives a restart through the store key
// `linkFlow`, which holds the poll token and is kept with the secrets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/cloud/device_messages.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::cloud {

struct StartDeviceLinkResponse {
  std::string code;
  std::string poll_token;
  std::string verification_uri;
  std::uint64_t expires_in_seconds = 0;
  static constexpr auto record() {
    return cvn::record<StartDeviceLinkResponse>(
        "StartDeviceLinkResponse", cvn::field("code", &StartDeviceLinkResponse::code, cvn::required),
        cvn::field("poll_token", &StartDeviceLinkResponse::poll_token, cvn::required),
        cvn::field("verification_uri", &StartDeviceLinkResponse::verification_uri, cvn::required),
        cvn::field("expires_in_seconds", &StartDeviceLinkResponse::expires_in_seconds, cvn::required));
  }
};

struct LinkPending {
  static constexpr std::string_view tag = "pending";
  static constexpr auto record() { return cvn::record<LinkPending>("Pending"); }
};
struct LinkApproved {
  static constexpr std::string_view tag = "approved";
  Uuid device_id;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in_seconds = 0;
  static constexpr auto record() {
    return cvn::record<LinkApproved>("Approved", cvn::field("device_id", &LinkApproved::device_id, cvn::required),
                                     cvn::field("access_token", &LinkApproved::access_token, cvn::required),
                                     cvn::field("refresh_token", &LinkApproved::refresh_token, cvn::required),
                                     cvn::field("expires_in_seconds", &LinkApproved::expires_in_seconds,
                                                cvn::required));
  }
};
struct LinkExpired {
  static constexpr std::string_view tag = "expired";
  static constexpr auto record() { return cvn::record<LinkExpired>("Expired"); }
};
using DeviceLinkStatus = std::variant<LinkPending, LinkApproved, LinkExpired>;
Result<DeviceLinkStatus> read_device_link_status(std::string_view text);

// {code, pollToken, approvalUrl, expiresInSeconds, deviceName}, or a sentence.
boost::asio::awaitable<Result<boost::json::object>> cloud_link_start(brain::Brain& brain);
// {status: "pending" | "approved" | "expired"} of the flow with that token.
boost::json::object read_link_flow_status(brain::Brain& brain, std::string_view poll_token);
// At start-up: polls again for a stored link that has not expired.
void resume_link_flow(brain::Brain& brain);

void register_cloud_link_commands(ui::CommandTable& table);

}  // namespace cvn::cloud

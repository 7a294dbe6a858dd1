#pragma once
// The small rules the device link follows when it connects, when its
// connection is refused and when it links this computer: the socket's
// address, the trimming of base addresses, whether a refused connection may
// force a token renewal, this computer's name and the capabilities it
// announces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace cvn::cloud {

inline constexpr std::string_view kDeviceOs = "linux";
inline constexpr std::string_view kUnnamedComputer = "This computer";

// The base with a leading "http" (any case) turned into "ws", trailing "/"
// removed and "/api/agent" appended.
std::string device_socket_url(std::string_view base);
// Surrounding white space removed, then every trailing "/".
std::string trim_trailing_slashes(std::string_view text);
// Whether a connection refused with `refused_token` may renew the session's
// token now: the session still holds that token, can be renewed, and no
// forced renewal happened in the last 60 000 ms (`spacing_ms`).
bool may_force_link_renewal(const std::optional<boost::json::object>& session, std::string_view refused_token,
                            std::int64_t last_forced_ms, std::int64_t now_ms, std::int64_t spacing_ms = 60'000);
// COMPUTERNAME, else HOSTNAME, trimmed; when that is empty the system's host
// name; "This computer" when there is none.
std::string device_display_name();
// The capabilities the hello announces, in their fixed order.
std::vector<std::string> device_capabilities();

}  // namespace cvn::cloud

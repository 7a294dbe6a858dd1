#include "brain/cloud/link_basics.hpp"

#include <cstdlib>

#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "platform/os/host_name.hpp"

namespace cvn::cloud {

std::string device_socket_url(std::string_view base) {
  std::string url;
  if (base.size() >= 4 && common::ascii_lower(base.substr(0, 4)) == "http") {
    // The rest of the scheme too, so "HTTPS://" gives "wss://", as the socket layer reads it.
    const std::size_t colon = base.find(':');
    const std::size_t end = colon == std::string_view::npos ? 4 : colon;
    url = "ws" + common::ascii_lower(base.substr(4, end - 4)) + std::string(base.substr(end));
  } else {
    url = std::string(base);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/api/agent";
}

std::string trim_trailing_slashes(std::string_view text) {
  std::string out = common::trim_unicode(text, common::InvalidBytes::keep);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool may_force_link_renewal(const std::optional<boost::json::object>& session, std::string_view refused_token,
                            std::int64_t last_forced_ms, std::int64_t now_ms, std::int64_t spacing_ms) {
  if (!session) return false;
  const auto text = [&](std::string_view key) -> const boost::json::value* { return session->if_contains(key); };
  const auto* access = text("accessToken");
  if (!access || json_value_to_js_string(*access) != refused_token) return false;
  const auto* refresh = text("refreshToken");
  const auto* device = text("deviceId");
  if (!refresh || !json_value_is_truthy(*refresh) || !device || !json_value_is_truthy(*device)) return false;
  if (last_forced_ms == 0) return true;
  const std::int64_t elapsed = now_ms < last_forced_ms ? 0 : now_ms - last_forced_ms;
  return elapsed >= spacing_ms;
}

std::string device_display_name() {
  const char* value = std::getenv("COMPUTERNAME");
  if (!value) value = std::getenv("HOSTNAME");
  std::string name = value ? common::trim_unicode(value, common::InvalidBytes::replace) : std::string();
  // A desktop session rarely carries either variable; the system knows the name.
  if (name.empty()) name = common::trim_unicode(os::system_host_name(), common::InvalidBytes::replace);
  return name.empty() ? std::string(kUnnamedComputer) : name;
}

std::vector<std::string> device_capabilities() {
  return {"lanes/1",  "lane/background_local", "lane/isolated_browser", "lane/interactive_desktop",
          "tamsel/1", "rida-vaziza/1",        "orrin/1"};
}

}  // namespace cvn::cloud

#include "platform/os/remote_session.hpp"

#include <cstdlib>

namespace cvn::os {
namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

bool is_remote_session(std::optional<std::string_view> ssh_connection, std::optional<std::string_view> ssh_client,
                       std::optional<std::string_view> display) {
  if ((ssh_connection && !ssh_connection->empty()) || (ssh_client && !ssh_client->empty())) return true;
  if (!display) return false;
  const auto colon = display->rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto host = display->substr(0, colon);
  // "unix:0" and a socket path name the local display.
  return host != "unix" && host.front() != '/';
}

bool is_remote_session() { return is_remote_session(env("SSH_CONNECTION"), env("SSH_CLIENT"), env("DISPLAY")); }

}  // namespace cvn::os

#pragma once
// Whether the program runs in a remote session. Linux has no one system
// answer; the signs read here are an SSH login (SSH_CONNECTION, SSH_CLIENT)
// and an X display on another host (DISPLAY "host:n", as forwarded X uses).
#include <optional>
#include <string_view>

namespace cvn::os {

// The environment's values, passed in so the rule can be tested.
bool is_remote_session(std::optional<std::string_view> ssh_connection, std::optional<std::string_view> ssh_client,
                       std::optional<std::string_view> display);
// The same for this process's environment.
bool is_remote_session();

}  // namespace cvn::os

#include "platform/os/remote_session.hpp"

#include <gtest/gtest.h>

namespace cvn::os {
namespace {

TEST(RemoteSession, SignsOfARemoteLogin) {
  using O = std::optional<std::string_view>;
  struct Case {
    O ssh_connection, ssh_client, display;
    bool remote;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ":0", false},
      {std::nullopt, std::nullopt, ":1.0", false},
      {std::nullopt, std::nullopt, "unix:0", false},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, std::nullopt, "localhost:10.0", true},
      {"10.0.0.2 5022 10.0.0.1 22", std::nullopt, ":0", true},
      {std::nullopt, "10.0.0.2 5022 22", std::nullopt, true},
      {"", "", ":0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_remote_session(c.ssh_connection, c.ssh_client, c.display), c.remote)
        << c.display.value_or("<no display>");
}

}  // namespace
}  // namespace cvn::os

// The official MCP SDK's client against the app server, over Streamable HTTP
// with the bearer token.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/json.hpp"
#include "mcp/app_mcp_test_util.hpp"
#include "support/mcp_peer.hpp"

namespace cvn::mcp::test {
namespace {

namespace bj = boost::json;

// Runs the SDK client with `args` and the token in its environment; its one
// line of output as JSON.
bj::value run_sdk_client(const std::string &token, const std::string &args) {
  const std::string cmd = "MCP_PEER_TOKEN=" + token + " " + cvn::test::mcp_peer_command()[0] + " " +
                          cvn::test::mcp_peer_dir() + "/client.mjs " + args + " 2>&1";
  std::string out;
  if (FILE *p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  auto parsed = json::parse(out.substr(0, out.find('\n')));
  if (!parsed) ADD_FAILURE() << "client said: " << out;
  return parsed ? *parsed : bj::value();
}

class AppMcpSdk : public ServerFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = cvn::test::mcp_peer_missing()) GTEST_SKIP() << *missing;
  }
  std::string url() { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }
};

TEST_F(AppMcpSdk, ClientConnectsListsInOrderAndCalls) {
  start();
  bj::value out = run_sdk_client(token(), "--http " + url() + " --call app_state");
  ASSERT_TRUE(out.is_object()) << json::dump(out);
  ASSERT_FALSE(out.as_object().contains("error")) << json::dump(out);
  EXPECT_EQ(out.at("protocolVersion").as_string(), "2024-11-05");
  const auto &tools = out.at("tools").as_array();
  ASSERT_GE(tools.size(), 24u);
  EXPECT_EQ(tools[0].at("name").as_string(), "app_state");
  EXPECT_EQ(tools[16].at("name").as_string(), "app_settings");
  EXPECT_EQ(tools[23].at("name").as_string(), "app_tamsel_decide_approval");
  EXPECT_EQ(json::dump(out.at("call")),
            R"({"content":[{"type":"text","text":"app_state is not available in this build."}],"isError":true})");
}

TEST_F(AppMcpSdk, WrongTokenIsRefused) {
  start();
  bj::value out = run_sdk_client(std::string(64, 'f'), "--http " + url());
  ASSERT_TRUE(out.is_object());
  EXPECT_TRUE(out.as_object().contains("error"));
}

}  // namespace
}  // namespace cvn::mcp::test

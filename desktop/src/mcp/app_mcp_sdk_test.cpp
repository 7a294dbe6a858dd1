// The official MCP SDK's client against the app server, over Streamable HTTP
// with the bearer token.
#include <gtest/gtest.h>

#include <cstdio>

#include <future>

#include "brain/chat/notices.hpp"
#include "brain/hook_slot.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "common/json.hpp"
#include "mcp/app_mcp_hooks.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/app_mcp_test_util.hpp"
#include "support/mcp_peer.hpp"

namespace cvn::mcp::test {
namespace {

namespace bj = boost::json;
using cvn::test::eventually;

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
  const auto &call = out.at("call").as_object();
  EXPECT_FALSE(call.contains("isError"));
  const auto state = json::parse(call.at("content").at(0).at("text").as_string()).value();
  EXPECT_EQ(state.at("osToolsAvailable"), true);
  EXPECT_EQ(state.at("panelOpen"), false);
}

// A code-workspace tool the person's rules ask about waits for the card in
// the app; the approved call runs, one left unanswered outlives the call limit.
class AppMcpSdkCards : public AppMcpSdk {
 protected:
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

  void SetUp() override {
    AppMcpSdk::SetUp();
    if (IsSkipped()) return;
    brain::update_hook_slot<AppMcpHooks>(*brain, [](AppMcpHooks &h) {
      h.ide_tool_schemas = [](brain::Brain &) {
        return std::vector<bj::object>{
            json::parse(R"({"name":"ide_write","description":"Write a file","parameters":{"type":"object"}})")
                .value()
                .as_object()};
      };
    });
    brain::update_hook_slot<AppToolHooks>(*brain, [runs = runs](AppToolHooks &h) {
      h.run_ide_tool = [runs](brain::Brain &, std::string, bj::value args) -> Task<Result<std::string>> {
        runs->fetch_add(1);
        co_return "Wrote " + std::string(args.at("path").as_string());
      };
    });
  }
  void ask_before_writing() {
    settings(bj::object{{"mcpServerEnabled", true}, {"mcpServerPort", port}, {"permission", bj::object{{"ide_write", "ask"}}}});
  }
  std::optional<std::string> waiting_card() {
    auto &pending = brain->state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    if (pending.entries.empty()) return std::nullopt;
    return pending.entries.begin()->first;
  }
  std::future<bj::value> call_in_background(const std::string &args) {
    const std::string t = token();
    return std::async(std::launch::async, [this, t, args] {
      return run_sdk_client(t, "--http " + url() + " --call ide_write --args '" + args + "'");
    });
  }
};

TEST_F(AppMcpSdkCards, AnIdeToolAsksThePersonFirst) {
  start();
  ask_before_writing();
  auto out = call_in_background(R"({"path":"a.txt"})");
  std::optional<std::string> card;
  ASSERT_TRUE(eventually([&] { return (card = waiting_card()).has_value(); }));
  EXPECT_EQ(runs->load(), 0);
  EXPECT_TRUE(tools::resolve_tool_approval(*brain, *card, chat::ConfirmAnswer{.approved = true}, "local"));
  const auto got = out.get();
  ASSERT_TRUE(got.is_object()) << json::dump(got);
  EXPECT_EQ(json::dump(got.at("call")), R"({"content":[{"type":"text","text":"Wrote a.txt"}]})");
  EXPECT_EQ(runs->load(), 1);
}

TEST_F(AppMcpSdkCards, ACallPastTheLimitIsAFailedResult) {
  slot().limits.tool_call_timeout = std::chrono::milliseconds(1000);
  start();
  ask_before_writing();
  const auto got = call_in_background(R"({"path":"b.txt"})").get();
  ASSERT_TRUE(got.is_object()) << json::dump(got);
  EXPECT_EQ(json::dump(got.at("call")),
            R"({"content":[{"type":"text","text":"The tool call did not finish within 1 seconds."}],"isError":true})");
  EXPECT_EQ(runs->load(), 0);
}

TEST_F(AppMcpSdk, WrongTokenIsRefused) {
  start();
  bj::value out = run_sdk_client(std::string(64, 'f'), "--http " + url());
  ASSERT_TRUE(out.is_object());
  EXPECT_TRUE(out.as_object().contains("error"));
}

}  // namespace
}  // namespace cvn::mcp::test

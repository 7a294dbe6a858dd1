#include "brain/providers/codex_models.hpp"

#include <gtest/gtest.h>

#include "brain/providers/error_text.hpp"
#include "brain/providers/openai_stream_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"

namespace cvn::providers {
namespace {

using cvn::test::ScriptedReply;
namespace bj = boost::json;

class CodexModelsTest : public ::testing::Test, protected test::HostedClientFixture {
 protected:
  rt::ManualClock clock{std::chrono::system_clock::now()};
  CodexModelsSettings settings;

  CodexModelsTest() {
    settings.auth = codex.auth;
    settings.auth.clock = &clock;
  }

  void sign_in(std::string account) {
    bj::object record{{"access", "A1"}, {"refresh", "R1"}, {"expires", clock.wall_ms() + 600'000},
                      {"accountID", std::move(account)}};
    store::write_local_store_value(*bf.store, kChatgptAuthKey, record);
  }

  Result<bj::array> fetch() { return run(fetch_codex_models(env, settings)); }
};

TEST_F(CodexModelsTest, AsksWithTheSignInsHeadersInOrder) {
  sign_in("acc-1");
  server.enqueue(ScriptedReply::json(200, R"J({"models":[
      {"slug":"gpt-5.2-codex","display_name":"GPT-5.2 Codex","visibility":"list"},
      {"slug":"secret","visibility":"hide"},
      {"slug":"plain"},
      {"display_name":"no slug"}]})J"));
  const auto out = fetch();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(json::dump(*out), R"J([{"id":"gpt-5.2-codex","label":"GPT-5.2 Codex"},{"id":"plain","label":""}])J");

  ASSERT_EQ(server.request_count(), 1u);
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/backend-api/codex/models?client_version=1.5.98");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& [name, value] : req.headers)
    for (const auto* n : {"authorization", "openai-beta", "originator", "accept", "chatgpt-account-id"})
      if (name == n) ours.emplace_back(name, value);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer A1"},
                                                                    {"openai-beta", "responses=experimental"},
                                                                    {"originator", "codex_cli_rs"},
                                                                    {"accept", "application/json"},
                                                                    {"chatgpt-account-id", "acc-1"}}));
}

TEST_F(CodexModelsTest, RepliesAndFailures) {
  EXPECT_EQ(fetch(), Result<bj::array>(fail(std::string(kChatgptNotSignedIn))));
  EXPECT_EQ(server.request_count(), 0u);

  sign_in("");
  const std::string refusal = R"J({"error":{"message":"Unauthorized"}})J";
  const struct {
    std::string name;
    ScriptedReply reply;
    Result<bj::array> answer;
  } cases[] = {
      {"refused", ScriptedReply::json(401, refusal), fail(provider_error_text_for(401, refusal))},
      {"not JSON", ScriptedReply::json(200, "<html>"), fail(std::string("x"))},
      {"empty object", ScriptedReply::json(200, "{}"), bj::array{}},
      {"models not an array", ScriptedReply::json(200, R"J({"models":{"slug":"a"}})J"), bj::array{}},
      {"an array reply", ScriptedReply::json(200, R"J([{"slug":"a"}])J"), bj::array{}},
  };
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    const auto out = fetch();
    if (c.name == "not JSON") {
      ASSERT_FALSE(out) << c.name;
      EXPECT_TRUE(out.error().starts_with(kCodexModelsUnreadable)) << out.error();
      EXPECT_GT(out.error().size(), kCodexModelsUnreadable.size());
    } else {
      EXPECT_EQ(out, c.answer) << c.name;
    }
    EXPECT_FALSE(server.requests().back().has_header("chatgpt-account-id")) << c.name;
  }
}

}  // namespace
}  // namespace cvn::providers

#include "brain/chat/failure_hints.hpp"

#include <gtest/gtest.h>

#include "brain/chat/router_test_util.hpp"
#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/provider_ids.hpp"

namespace cvn::chat {
namespace {

const std::string kBilling = "Out of Corvane credits — your balance can’t cover this request. Top up to keep going.";

TEST(FailureHints, CategoriesOfTheProviderLayersOwnSentences) {
  struct Case {
    std::string text;
    std::string category;
    std::string action;
  } cases[] = {
      // The provider layer's sentences for replies that failed.
      {providers::provider_error_text_for(401, R"({"error":{"message":"bad key"}})"), "auth", "open-settings"},
      {providers::provider_error_text_for(403, ""), "auth", "open-settings"},
      {providers::provider_error_text_for(402, R"({"error":{"type":"billing"}})"), "billing", "open-billing"},
      {providers::provider_error_text_for(429, ""), "rate-limit", ""},
      {providers::provider_error_text_for(
           429, R"({"error":{"message":"later","details":[{"@type":"type.googleapis.com/google.rpc.QuotaFailure",
                "violations":[{"quotaId":"GenerateRequestsPerDayPerProject"}]}]}})"),
       "quota", "open-settings"},
      {providers::provider_error_text_for(503, "upstream busy"), "server", ""},
      {providers::provider_error_text_for(404, ""), "generic", ""},
      {providers::stream_error_text(boost::json::parse(R"({"error":{"message":"Overloaded","code":529}})")).value(),
       "server", ""},
      {providers::check_provider_ready(boost::json::object{}, "anthropic", providers::ProgramSearch{}).value(), "no-key",
       "open-settings"},
      {"Sign in to Corvane to use the cloud models.", "auth", "open-settings"},
      // Coding assistants, by their labels.
      {"Codex could not answer: error: please sign in again", "auth", "cli-sign-in"},
      {"Grok failed: not logged in", "auth", "cli-sign-in"},
      {"Claude Code could not answer: connection refused", "network", ""},
      {"OpenCode is not installed on this computer. Install it from Settings → Assistants on this PC — one button.",
       "setup", "cli-install"},
      {"opencode is not installed on this computer", "generic", ""},
      // Codes count only at the start, and only as whole codes.
      {"429 rate limit reached", "rate-limit", ""},
      {"error 429 in the middle", "generic", ""},
      {"402", "billing", "open-billing"},
      {"4021 widgets", "generic", ""},
      {"the connection was reset", "network", ""},
      {"rate limit hit after a connection retry", "rate-limit", ""},
      {"No API Key here, 401 later", "no-key", "open-settings"},
      {"The agent cannot read this browser page.", "page-restricted", ""},
      {"something odd", "generic", ""},
  };
  for (const auto& c : cases) {
    const auto got = classify_failure(c.text);
    EXPECT_EQ(got.category, c.category) << c.text;
    EXPECT_EQ(got.action.value_or(""), c.action) << c.text;
    EXPECT_EQ(got.message, c.category == "billing" ? kBilling : c.text) << c.text;
  }
}

TEST(FailureHints, ModelFailureHints) {
  struct Case {
    std::string text;
    std::string hint;
  } cases[] = {
      {"", ""},
      {"quota exceeded, limit: 0 for this model", " (free-tier quota used up for that model)"},
      {"limit:05 per day", " (free-tier quota used up for that model)"},
      {"limit: 10 per minute", ""},
      {providers::provider_error_text_for(429, ""), " (rate-limited)"},
      {providers::provider_error_text_for(404, ""), " (model not found for your key)"},
      {providers::provider_error_text_for(503, ""), " (provider temporarily overloaded)"},
      {"Service unavailable", " (provider temporarily overloaded)"},
      {"bad request", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(model_failure_hint(c.text), c.hint) << c.text;
  EXPECT_TRUE(mentions_zero_limit("Limit:   0"));
  EXPECT_FALSE(mentions_zero_limit("limit: 10"));
}

TEST(FailureHints, PostedErrorsAlwaysCarryAnActionAndNameTheAssistant) {
  test::RouterFixture f;
  f.connect();
  post_ui_error(*f.brain, "Codex could not answer: error: please sign in again");
  post_ui_error(*f.brain, "something odd");
  const auto* kind = providers::find_cli_agent_kind("codex");
  ASSERT_TRUE(kind);
  ASSERT_TRUE(test::eventually([&] { return f.page("error").size() == 2; }));
  EXPECT_EQ(f.page("error")[0], R"({"type":"error","error":"Codex could not answer: error: please sign in again",)"
                                R"("category":"auth","action":"cli-sign-in","agent":"codex","agentLabel":"Codex"})");
  EXPECT_EQ(f.page("error")[1],
            R"({"type":"error","error":"something odd","category":"generic","action":""})");
}

}  // namespace
}  // namespace cvn::chat

#include "brain/providers/model_chain.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/json.hpp>

#include "common/json.hpp"
#include "rt/time.hpp"
#include "store/json_store.hpp"
#include "support/json_literal.hpp"
#include "support/temp_dir.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using cvn::test::J;

std::vector<std::string> labels(const std::vector<ModelTarget>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(target_label(t));
  return out;
}

using Labels = std::vector<std::string>;

// A data folder with a store and a folder of fake assistant programs.
struct Machine {
  test::TempDir data;
  test::TempDir bin;
  std::shared_ptr<store::JsonStore> store = store::JsonStore::open(data.path());

  ProgramSearch programs() const { return ProgramSearch{{bin.path()}, std::nullopt}; }
  void install(const std::string& program) {
    test::write_file(bin / program, "#!/bin/sh\n");
    fs::permissions(bin / program, fs::perms::owner_all);
  }
  void sign_in(std::string_view key, std::string_view record) { store->set_storage_value(key, J(record)); }
};

TEST(ModelChain, ConnectedProvidersInTheirFixedOrder) {
  ProviderAccess cloud_only;
  cloud_only.cloud_signed_in = true;
  const auto keys = J(R"({"keys":{"claude":"sk-a","openai":"sk-o"},"autoSwitch":{"skip":[]}})");
  EXPECT_EQ(labels(build_model_chain(keys, cloud_only, true)),
            (Labels{"cloud/cvnf-large", "claude/claude-opus-4-8", "openai/gpt-5.5"}));

  const auto skip_openai = J(R"({"keys":{"claude":"sk-a","openai":"sk-o"},"autoSwitch":{"skip":["openai"]}})");
  EXPECT_EQ(labels(build_model_chain(skip_openai, cloud_only, true)), (Labels{"cloud/cvnf-large", "claude/claude-opus-4-8"}));
  const auto skip_label = J(R"({"keys":{"claude":"sk-a"},"autoSwitch":{"skip":["claude/claude-opus-4-8", 3]}})");
  EXPECT_EQ(labels(build_model_chain(skip_label, cloud_only, true)), (Labels{"cloud/cvnf-large"}));

  // The ChatGPT sign-in mode needs the sign-in, whatever key is stored.
  const auto chatgpt = J(R"({"keys":{"openai":"sk-o"},"openaiAuth":"chatgpt"})");
  EXPECT_EQ(labels(build_model_chain(chatgpt, ProviderAccess{}, true)), Labels{});
  ProviderAccess signed_in;
  signed_in.chatgpt_signed_in = true;
  signed_in.google_signed_in = true;
  EXPECT_EQ(labels(build_model_chain(chatgpt, signed_in, true)), Labels{"openai/gpt-5.5"});
  EXPECT_EQ(labels(build_model_chain(J(R"({"geminiAuth":"google"})"), signed_in, true)),
            Labels{"gemini/gemini-3.5-flash"});

  // custom needs an address and a model; local a valid port.
  EXPECT_EQ(labels(build_model_chain(J(R"({"custom":{"baseUrl":"http://h/v1"}})"), {}, true)), Labels{});
  EXPECT_EQ(labels(build_model_chain(
                J(R"({"custom":{"baseUrl":"http://h/v1"},"models":{"custom":"m"},"local":{"port":8080}})"), {}, true)),
            (Labels{"custom/m", "local"}));
}

TEST(ModelChain, CodingAssistantsOnlyForTasks) {
  ProviderAccess access;
  access.coding_assistants = {"codex", "claude"};
  const auto settings = J(R"({"provider":"cliagent","models":{"cliagent":" claude/opus "},
                             "cliAgents":{"agents":{"codex":{"model":" o3 "}}}})");
  EXPECT_EQ(labels(build_model_chain(settings, access, false)), (Labels{"cliagent/codex/o3", "cliagent/claude/opus"}));
  EXPECT_EQ(labels(build_model_chain(settings, access, true)), Labels{});
  // The chosen assistant's model counts only while "cliagent" is the chosen provider.
  const auto other = J(R"({"provider":"claude","models":{"cliagent":"claude/opus"}})");
  EXPECT_EQ(labels(build_model_chain(other, access, false)), (Labels{"cliagent/codex", "cliagent/claude"}));
}

TEST(ModelChain, AccessComesFromTheStoredSignInsAndInstalledAssistants) {
  Machine m;
  const auto settings = J(R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true},
                             "claude":{"enabled":true},"grok":{"enabled":false}}}})");
  m.install("claude");
  m.install("grok");
  auto a = read_provider_access(m.store.get(), settings, false, m.programs());
  EXPECT_FALSE(a.cloud_signed_in || a.chatgpt_signed_in || a.google_signed_in);
  EXPECT_EQ(a.coding_assistants, std::vector<std::string>{"claude"});

  m.install("codex");
  m.sign_in("cloudSession", R"({"accessToken":"t"})");
  m.sign_in("chatgptAuth", R"({"access":"a","refresh":"r"})");
  m.sign_in("googleAuth", R"({"access":"a","refresh":""})");
  a = read_provider_access(m.store.get(), settings, false, m.programs());
  EXPECT_TRUE(a.cloud_signed_in);
  EXPECT_TRUE(a.chatgpt_signed_in);
  EXPECT_FALSE(a.google_signed_in);
  EXPECT_EQ(a.coding_assistants, (std::vector<std::string>{"codex", "claude"}));
  EXPECT_TRUE(read_provider_access(m.store.get(), settings, true, m.programs()).coding_assistants.empty());
  EXPECT_FALSE(read_provider_access(nullptr, settings, true, m.programs()).cloud_signed_in);
}

TEST(ModelChain, FallbackModelsAndExpansion) {
  struct Case {
    const char* settings;
    const char* provider;
    Labels want;
  };
  const Case cases[] = {
      {R"({"models":{"claude":"claude-sonnet-4-6"}})", "claude", {"claude-sonnet-4-6", "claude-haiku-4-5"}},
      {R"({})", "claude", {"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5"}},
      {R"({"openaiAuth":"chatgpt"})", "openai", {"gpt-5.1-codex", "gpt-5.5"}},
      {R"({"openaiAuth":"chatgpt","models":{"openai":"gpt-5.5"}})", "openai", {"gpt-5.5"}},
      {R"({})", "openai", {"gpt-5.5", "gpt-5.4-mini", "gpt-5.4-nano"}},
      {R"({"models":{"gemini":"gemini-2.5-flash-lite"}})", "gemini",
       {"gemini-2.5-flash-lite", "gemini-3.5-flash", "gemini-3.1-flash-lite"}},
      {R"({})", "cloud", {"cvnf-large", "cvnf-small"}},
      {R"({"models":{"custom":"m"}})", "custom", {"m"}},
      {R"({})", "local", {}},
      {R"({})", "nonsense", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fallback_models_for_provider(J(c.settings), c.provider), c.want) << c.settings << " " << c.provider;

  std::vector<ModelTarget> list;
  expand_model_target(J("{}"), ModelTarget{"claude", "claude-opus-4-8"}, list);
  EXPECT_EQ(labels(list), (Labels{"claude/claude-opus-4-8", "claude/claude-sonnet-4-6", "claude/claude-haiku-4-5"}));
  expand_model_target(J("{}"), ModelTarget{"claude", "claude-sonnet-4-6"}, list);
  EXPECT_EQ(list.size(), 3u);
  expand_model_target(J("{}"), ModelTarget{"cliagent", "codex"}, list);
  EXPECT_EQ(labels(list).back(), "cliagent/codex");
}

TEST(ModelChain, SettingsHelpers) {
  EXPECT_EQ(json::dump(apply_model_target(J(R"({"provider":"cloud","x":1,"models":{"a":"b"}})"),
                                          ModelTarget{"claude", "m"})),
            R"({"provider":"claude","x":1,"models":{"a":"b","claude":"m"}})");
  EXPECT_EQ(json::dump(apply_model_target(J(R"({"models":7})"), ModelTarget{"local", ""})),
            R"({"models":{"local":""},"provider":"local"})");
  EXPECT_EQ(json::dump(apply_model_target(J("[1]"), ModelTarget{"gemini", "g"})),
            R"({"provider":"gemini","models":{"gemini":"g"}})");

  EXPECT_EQ(read_fallback_from(J(R"({"fallbackFrom":{"gemini":"gemini-x"}})"), "gemini"), "gemini-x");
  EXPECT_EQ(read_fallback_from(J(R"({"fallbackFrom":{"gemini":1}})"), "gemini"), std::nullopt);
  EXPECT_EQ(model_id_for_provider(J(R"({"local":{"modelId":" qwen "}})"), "local"), "qwen");
  EXPECT_EQ(model_id_for_provider(J(R"({"local":{"modelId":"qwen"},"models":{"local":"x"}})"), "local"), "x");
  EXPECT_EQ(model_id_for_provider(J(R"({})"), "claude"), "claude-opus-4-8");
}

TEST(ModelChain, SizeClassesAndScores) {
  const std::pair<ModelTarget, SizeClass> sizes[] = {
      {{"openai", "gpt-5.4-mini"}, SizeClass::medium},   {{"openai", "gpt-5.1-codex"}, SizeClass::large},
      {{"openai", "gpt-5.5"}, SizeClass::large},         {{"openai", "GPT-5"}, SizeClass::large},
      {{"gemini", "gemini-3.1-flash-lite"}, SizeClass::small}, {{"claude", "claude-haiku-4-5"}, SizeClass::small},
      {{"claude", "claude-sonnet-4-6"}, SizeClass::medium}, {{"cloud", ""}, SizeClass::large},
      {{"cloud", "cvnf-small"}, SizeClass::small},      {{"custom", "my-own-model"}, SizeClass::medium},
      {{"custom", "gpt-4o"}, SizeClass::medium},         {{"gemini", "gemini-2.5-pro"}, SizeClass::large},
      {{"local", "gpt-5.5"}, SizeClass::local},          {{"cliagent", "codex"}, SizeClass::coding_assistant},
  };
  for (const auto& [t, want] : sizes) EXPECT_EQ(model_size_class(t), want) << target_label(t);

  TaskProfile coding;
  coding.coding = true;
  EXPECT_EQ(score_model_target({"cliagent", "claude"}, coding), 119);
  EXPECT_EQ(score_model_target({"claude", "claude-opus-4-8"}, coding), 89);
  EXPECT_EQ(score_model_target({"cliagent", "grok"}, TaskProfile{}), 38);
  EXPECT_EQ(score_model_target({"cloud", ""}, TaskProfile{}), 72);
  TaskProfile web_long;
  web_long.web = true;
  web_long.long_input = true;
  // small 40, web -10, long -20, gemini +15
  EXPECT_EQ(score_model_target({"gemini", "gemini-3.1-flash-lite"}, web_long), 25);
  TaskProfile quick;
  quick.quick_question = true;
  EXPECT_EQ(score_model_target({"local", "q"}, quick), 45);
  TaskProfile images;
  images.images = true;
  EXPECT_EQ(score_model_target({"cliagent", "codex/o3"}, images), 43);
}

TEST(ModelChain, RankingPutsCoolingEntriesLast) {
  rt::ManualClock clock;
  CooldownTable table;
  const std::vector<ModelTarget> chain = {
      {"claude", "claude-haiku-4-5"}, {"openai", "gpt-5.5"}, {"gemini", "gemini-3.5-flash"}, {"claude", "claude-opus-4-8"}};
  EXPECT_EQ(labels(rank_model_chain(chain, {}, std::nullopt, std::nullopt, clock.mono_now(), table)),
            (Labels{"openai/gpt-5.5", "claude/claude-opus-4-8", "gemini/gemini-3.5-flash", "claude/claude-haiku-4-5"}));
  set_model_cooldown({"openai", "gpt-5.5"}, ProviderFailure::rate_limit, clock.mono_now(), table);
  // The primary's route gets +4 (so claude opus beats nothing new), the preferred +6.
  EXPECT_EQ(labels(rank_model_chain(chain, {}, ModelTarget{"gemini", "gemini-3.5-flash"},
                                    ModelTarget{"claude", "x"}, clock.mono_now(), table)),
            (Labels{"claude/claude-opus-4-8", "gemini/gemini-3.5-flash", "claude/claude-haiku-4-5", "openai/gpt-5.5"}));
  clock.advance(120s);
  EXPECT_EQ(labels(rank_model_chain(chain, {}, std::nullopt, std::nullopt, clock.mono_now(), table)).front(),
            "openai/gpt-5.5");
}

TEST(ModelChain, PlanningACall) {
  Machine m;
  m.sign_in("cloudSession", R"({"accessToken":"t"})");
  m.install("codex");
  CooldownTable table;
  PlanInputs inputs;
  inputs.store = m.store.get();
  auto programs = m.programs();
  inputs.programs = &programs;
  inputs.cooldowns = &table;
  const auto conversation = J(R"([{"role":"user","text":"fix the bug in main.rs"},{"role":"assistant","text":"ok"}])")
                                .as_array();
  const ModelTarget primary{"claude", "claude-opus-4-8"};

  auto settings = J(R"({"provider":"claude","keys":{"claude":"a","openai":"o"},"_routePurpose":"task",
                       "cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true}}}})");
  EXPECT_EQ(labels(plan_model_candidates(inputs, settings, conversation, primary)),
            (Labels{"claude/claude-opus-4-8", "claude/claude-sonnet-4-6", "claude/claude-haiku-4-5", "cliagent/codex",
                    "openai/gpt-5.5", "openai/gpt-5.4-mini", "openai/gpt-5.4-nano", "cloud/cvnf-large",
                    "cloud/cvnf-small"}));

  // Other purposes: no coding assistant and at most four candidates.
  settings.as_object().erase("_routePurpose");
  EXPECT_EQ(labels(plan_model_candidates(inputs, settings, conversation, primary)),
            (Labels{"claude/claude-opus-4-8", "claude/claude-sonnet-4-6", "claude/claude-haiku-4-5", "openai/gpt-5.5"}));

  // A cooling provider moves behind the others.
  set_model_cooldown({"openai", "gpt-5.5"}, ProviderFailure::auth, inputs.now, table);
  EXPECT_EQ(labels(plan_model_candidates(inputs, settings, conversation, primary)).back(), "cloud/cvnf-large");

  // An explicit route is taken as it is.
  settings.as_object()["_route"] = J(R"([" gemini/gemini-3.5-flash ", "mistral/large", 5])");
  EXPECT_EQ(labels(plan_model_candidates(inputs, settings, conversation, primary)), Labels{"gemini/gemini-3.5-flash"});
  settings.as_object()["_route"] = bj::array();
  EXPECT_EQ(plan_model_candidates(inputs, settings, conversation, primary).size(), 4u);
}

TEST(TaskProfile, ClassifiesRequests) {
  struct Case {
    std::string text;
    std::uint32_t pictures;
    TaskProfile want;  // coding, images, web, long_input, quick_question
  };
  const std::string too_long = std::string(160, 'a').append("?");
  const std::string long_enough = std::string(159, 'a').append("?");
  const std::vector<Case> cases = {
      {"Please fix a bug in main.rs", 0, {true, false, false, false, false}},
      {"update src/app.tsx now", 0, {true, false, false, false, false}},
      {"```\nx\n```", 0, {true, false, false, false, false}},
      {"Is C++ hard?", 0, {true, false, false, false, false}},
      {"open example.com please", 0, {false, false, true, false, false}},
      {"read https://x.y/z", 0, {false, false, true, false, false}},
      {"look at a/b.com", 0, {false, false, false, false, false}},
      {"version 2.0 was released", 0, {false, false, false, false, false}},
      {"Can you book a table for two", 0, {false, false, true, false, false}},
      {"What is the capital of France?", 0, {false, false, false, false, true}},
      {"what's up", 0, {false, false, false, false, true}},
      {"Tell me a story about a dragon.", 0, {false, false, false, false, false}},
      {"What is this?", 1, {false, true, false, false, false}},
      {"Why is\nthe sky blue?", 0, {false, false, false, false, false}},
      {too_long, 0, {false, false, false, false, false}},
      {long_enough, 0, {false, false, false, false, true}},
      {"Warum ist der Himmel blau?", 0, {false, false, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_task_text(c.text, c.pictures), c.want) << c.text;
  EXPECT_TRUE(classify_task_text("hi", std::nullopt, kLongInputBytes - 1).long_input);
  EXPECT_FALSE(classify_task_text("h", std::nullopt, kLongInputBytes - 1).long_input);
}

}  // namespace
}  // namespace cvn::providers

#include "brain/agent/model_choice.hpp"

#include <gtest/gtest.h>

#include "brain/providers/model_chain.hpp"
#include "brain/providers/provider_ids.hpp"
#include "store/shortcuts.hpp"
#include "support/store_fixture.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;
using providers::TaskProfile;

using cvn::test::J;
ModelTarget T(std::string_view ref) { return providers::parse_model_target(ref).value(); }
std::vector<ModelTarget> Ts(std::initializer_list<std::string_view> refs) {
  std::vector<ModelTarget> out;
  for (auto r : refs) out.push_back(T(r));
  return out;
}

TEST(ModelChoice, RouteClassOfTheRequest) {
  const struct {
    std::string_view text;
    std::uint32_t pictures;
    std::string_view cls;
  } cases[] = {
      {"Please fix the bug in main.rs", 0, "coding"},
      {"open shop.example.com and look", 0, "app"},
      {"what is in docs/a.com?", 1, "vision"},
      {"What time is it in Tokyo?", 0, "quick"},
      {"What time is it in Tokyo?", 1, "vision"},
      {"Is version 2.0 out", 0, "quick"},
      {"Write me a poem about autumn leaves falling slowly", 0, "general"},
      {"What is this?\nAnd that?", 0, "general"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_class(providers::classify_task_text(c.text, c.pictures)), c.cls) << c.text;
  // 160 characters with its "?" are still quick; 161 are not.
  std::string question(159, 'a');
  question.push_back('?');
  EXPECT_EQ(route_class(providers::classify_task_text(question)), "quick");
  question.insert(0, 1, 'a');
  EXPECT_EQ(route_class(providers::classify_task_text(question)), "general");
  TaskProfile all{true, true, true, true, true};
  EXPECT_EQ(route_class(all), "vision");
  all.images = false;
  EXPECT_EQ(route_class(all), "app");
  all.web = false;
  EXPECT_EQ(route_class(all), "coding");
  all.coding = false;
  EXPECT_EQ(route_class(all), "long");
}

TEST(ModelChoice, RoutesAndRotation) {
  const auto ranked = Ts({"claude/a", "openai/b", "claude/c", "gemini/d", "local/e", "cloud/f"});
  EXPECT_EQ(route_from(T("claude/z"), ranked, false), Ts({"claude/z", "openai/b", "gemini/d", "local/e", "cloud/f"}));
  EXPECT_EQ(route_from(T("claude/z"), ranked, true), Ts({"claude/z", "openai/b", "gemini/d", "local/e"}));
  EXPECT_EQ(route_from(T("cliagent/codex/m1"), Ts({"cliagent/codex/m2", "cliagent/claude"}), false),
            Ts({"cliagent/codex/m1", "cliagent/claude"}));

  const auto abcd = Ts({"claude/A", "openai/B", "gemini/C", "local/D"});
  EXPECT_EQ(rotate_route(abcd, T("gemini/C")), Ts({"gemini/C", "local/D", "claude/A", "openai/B"}));
  EXPECT_EQ(rotate_route(abcd, T("cloud/E")), Ts({"cloud/E", "claude/A", "openai/B", "gemini/C", "local/D"}));
  EXPECT_EQ(rotate_route({}, T("cloud/E")), Ts({"cloud/E"}));

  bj::value settings = J(R"({"provider":"claude","models":{"claude":"A"}})");
  set_task_route(settings, Ts({"claude/A", "cloud"}));
  EXPECT_EQ(settings, J(R"({"provider":"claude","models":{"claude":"A"},"_route":["claude/A","cloud"],"_routePurpose":"task"})"));

  // A fallback to another model moves the settings and the route.
  std::vector<ModelTarget> route = abcd;
  EXPECT_FALSE(follow_served_model(settings, route, "claude/A"));
  EXPECT_FALSE(follow_served_model(settings, route, "nonsense"));
  EXPECT_TRUE(follow_served_model(settings, route, "gemini/C"));
  EXPECT_EQ(route, Ts({"gemini/C", "local/D", "claude/A", "openai/B"}));
  EXPECT_EQ(providers::resolve_model_target(settings), T("gemini/C"));
  EXPECT_EQ(settings.at("_route"), J(R"(["gemini/C","local/D","claude/A","openai/B"])"));
}

TEST(ModelChoice, PickModelReadsTheCoolDownTable) {
  providers::CooldownTable table;
  const auto now = providers::MonoInstant{} + std::chrono::hours(1);
  const auto ranked = Ts({"openai/b", "claude/a"});
  const struct {
    std::string name;
    bool pinned;
    ModelTarget current;
    bool cooling;
    std::vector<ModelTarget> ranked;
    ModelTarget picked;
  } cases[] = {
      {"pinned and listed", true, T("claude/a"), false, ranked, T("claude/a")},
      {"pinned but cooling", true, T("claude/a"), true, ranked, T("openai/b")},
      {"pinned but not listed", true, T("gemini/x"), false, ranked, T("openai/b")},
      {"not pinned", false, T("claude/a"), false, ranked, T("openai/b")},
      {"nothing ranked", false, T("claude/a"), false, {}, T("claude/a")},
  };
  for (const auto& c : cases) {
    if (c.cooling)
      providers::set_model_cooldown(c.current, providers::ProviderFailure::rate_limit, now, table);
    else
      providers::clear_model_cooldown(c.current, table);
    EXPECT_EQ(pick_model(c.ranked, c.current, c.pinned, now, table), c.picked) << c.name;
  }
  EXPECT_TRUE(auto_switch_pinned(J(R"({"autoSwitch":{"enabled":true,"pinned":true}})")));
  EXPECT_FALSE(auto_switch_pinned(J(R"({"autoSwitch":{"enabled":true,"pinned":1}})")));
  EXPECT_FALSE(auto_switch_pinned(J(R"({"autoSwitch":{"pinned":true}})")));
}

TEST(ModelChoice, SignInTexts) {
  const struct {
    std::string name;
    ProviderState state;
    std::string settings;
    std::optional<std::string> text;
  } cases[] = {
      {"cloud signed out", {"cloud"}, "{}", std::string(kCloudNotSignedIn)},
      {"cloud signed in", {"cloud", true}, "{}", std::nullopt},
      {"custom without base", {"custom"}, R"({"custom":{"baseUrl":""}})", std::string(kCustomNotConfigured)},
      {"custom with base, no key", {"custom"}, R"({"custom":{"baseUrl":"http://127.0.0.1:9"}})", std::nullopt},
      {"local without key", {"local"}, "{}", std::nullopt},
      {"chatgpt signed out", {"openai"}, R"({"openaiAuth":"chatgpt"})", std::string(kChatgptNotSignedInForTurn)},
      {"chatgpt signed in", {"openai", false, true}, R"({"openaiAuth":"chatgpt"})", std::nullopt},
      {"google signed out", {"gemini"}, R"({"geminiAuth":"google"})", std::string(kGoogleNotSignedInForTurn)},
      {"openai without key", {"openai"}, "{}",
       "No API key set for OpenAI (ChatGPT). Open Settings (gear icon) and add your key."},
      {"claude with key", {"claude"}, R"({"keys":{"claude":"k"}})", std::nullopt},
      {"gemini without key", {"gemini"}, R"({"keys":{"gemini":"  "}})",
       "No API key set for Google Gemini. Open Settings (gear icon) and add your key."},
      {"coding assistant", {"cliagent", false, false, false, std::string("Install it first.")}, "{}",
       std::string("Install it first.")},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_text_for(c.state, J(c.settings)), c.text) << c.name;
}

TEST(ModelChoice, ProviderStateFromTheStore) {
  store::test::StoreFixture files;
  const auto store = files.open();
  const auto settings = J(R"({"provider":"openai","openaiAuth":"chatgpt"})");
  auto state = read_provider_state(store.get(), settings);
  EXPECT_EQ(state.provider, "openai");
  EXPECT_FALSE(state.chatgpt_signed_in);
  EXPECT_EQ(sign_in_text_for(state, settings), std::string(kChatgptNotSignedInForTurn));
  store::write_local_store_value(*store, "chatgptAuth", J(R"({"access":"A","refresh":"R"})"));
  state = read_provider_state(store.get(), settings);
  EXPECT_TRUE(state.chatgpt_signed_in);
  EXPECT_EQ(sign_in_text_for(state, settings), std::nullopt);
  EXPECT_EQ(read_provider_state(nullptr, J("{}")).provider, "cloud");
}

TEST(ModelChoice, ModelsTriedAndLastServed) {
  const auto route = Ts({"claude/a", "openai/b", "gemini/c"});
  EXPECT_EQ(models_tried(route, std::string("openai/b"), true), 2u);
  EXPECT_EQ(models_tried(route, std::string("cloud/x"), true), 1u);
  EXPECT_EQ(models_tried(route, std::nullopt, false), 1u);
  EXPECT_EQ(models_tried({}, std::string("openai/b"), false), 1u);
  EXPECT_EQ(models_tried({}, std::nullopt, true), 2u);

  const auto conversation = J(R"([
    {"role":"assistant","routeClass":"coding","servedBy":"claude/a"},
    {"role":"user","text":"x"},
    {"role":"assistant","routeClass":"quick","servedBy":"openai/b"},
    {"role":"tool","results":[]}
  ])").as_array();
  EXPECT_EQ(last_served_for_class(conversation, "quick", route), T("openai/b"));
  EXPECT_EQ(last_served_for_class(conversation, "coding", route), std::nullopt);
  EXPECT_EQ(last_served_for_class(conversation, "quick", Ts({"claude/a"})), std::nullopt);
  EXPECT_EQ(last_served_for_class(J(R"([{"role":"assistant","routeClass":"quick","servedBy":"bogus/x"}])").as_array(),
                                  "quick", route),
            std::nullopt);
}

}  // namespace
}  // namespace cvn::agent

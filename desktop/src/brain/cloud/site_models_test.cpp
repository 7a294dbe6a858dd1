#include "brain/cloud/site_models.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/record.hpp"
#include "support/json_literal.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using cvn::test::J;
using providers::ModelTarget;

std::string dump(const SiteModelCatalog& c) { return json::dump(write_record(c)); }

ModelChange change(std::string_view json_text) {
  auto read = RecordValue<ModelChange>::read(J(json_text));
  EXPECT_TRUE(read.has_value()) << json_text;
  return read.value_or(ModelChange{RefreshModels{}});
}

TEST(SiteModelCatalog, AssistantsFirstThenTheChainWithEveryFieldInOrder) {
  const auto settings = J(R"({
    "provider": "custom", "models": {"custom": "anthropic/claude-opus-4-1"},
    "custom": {"baseUrl": "https://API.OpenRouter.ai/api/v1"}, "openaiAuth": "chatgpt",
    "local": {"modelId": "qwen3:8b"},
    "cliAgents": {"enabled": true, "agents": {"claude": {"enabled": true, "model": " opus "}}}})");
  const auto status = J(R"j({"agents": [
    {"id": "claude", "label": "Claude Code", "state": "ready", "version": "vv1.2.3 (build 9)", "plan": "Max",
     "installed": true, "ownModelName": "Sonnet",
     "models": [{"id": "opus", "name": "Opus", "desc": "Deepest", "badge": "new"},
                {"id": "haiku", "desc": "Quick", "legacy": true}, {"id": ""}, {"name": "no id"}]},
    {"id": 7}, {"label": "no id"},
    {"id": "codex", "state": "signed-out", "installed": true, "ownModelName": " gpt-5 ", "models": []}]})j");
  const std::vector<ModelTarget> chain = {{"cloud", "auto"},           {"local", "ignored-name"},
                                          {"claude", "claude-sonnet-4-5"}, {"openai", "gpt-4o-mini"},
                                          {"cliagent", "codex"},       {"custom", "anthropic/claude-opus-4-1"}};
  const auto catalog = build_site_model_catalog(settings, status, chain);
  EXPECT_EQ(
      dump(catalog),
      R"({"current":"custom/anthropic/claude-opus-4-1","providers":[)"
      R"({"id":"cliagent/claude","name":"Claude Code","kind":"assistant","brand":"claude","state":"ready",)"
      R"("detail":"v1.2.3 · Max","enabled":true,"default_model":"cliagent/claude/opus","models":[)"
      R"({"id":"cliagent/claude","name":"Default","note":"Opus — the default set for it","badge":"","legacy":false},)"
      R"({"id":"cliagent/claude/opus","name":"Opus","note":"Deepest","badge":"new","legacy":false},)"
      R"({"id":"cliagent/claude/haiku","name":"haiku","note":"Quick","badge":"","legacy":true}]},)"
      R"({"id":"cliagent/codex","name":"codex","kind":"assistant","brand":"codex","state":"sign_in",)"
      R"("detail":"Installed — sign in on the computer","enabled":false,"default_model":null,"models":[)"
      R"({"id":"cliagent/codex","name":"Default","note":"Its own setting · gpt-5","badge":"","legacy":false}]},)"
      R"({"id":"local","name":"On this computer","kind":"local","brand":"local","state":"ready",)"
      R"("detail":"Free, runs offline","enabled":true,"default_model":null,"models":[)"
      R"j({"id":"local/ignored-name","name":"Qwen3 (8b)","note":"","badge":"","legacy":false}]},)j"
      R"({"id":"claude","name":"Claude","kind":"own_key","brand":"claude","state":"ready","detail":"Your own key",)"
      R"("enabled":true,"default_model":null,"models":[)"
      R"({"id":"claude/claude-sonnet-4-5","name":"Claude Sonnet 4.5","note":"","badge":"","legacy":false}]},)"
      R"({"id":"openai","name":"ChatGPT","kind":"own_key","brand":"openai","state":"ready","detail":"Your own key",)"
      R"("enabled":true,"default_model":null,"models":[)"
      R"({"id":"openai/gpt-4o-mini","name":"GPT-4o-mini","note":"","badge":"","legacy":false}]},)"
      R"({"id":"custom","name":"OpenRouter","kind":"own_key","brand":"openrouter","state":"ready",)"
      R"("detail":"Your own key","enabled":true,"default_model":null,"models":[)"
      R"({"id":"custom/anthropic/claude-opus-4-1","name":"Claude Opus 4.1","note":"","badge":"","legacy":false}]}]})");
}

TEST(SiteModelCatalog, AssistantStateDetailModelsAndSwitch) {
  struct Case {
    std::string element;
    std::string cli_agents;
    std::string state;
    std::string detail;
    std::size_t models;
    bool enabled;
  } cases[] = {
      {R"j("state":"ready","version":"v1.2.3 (build 9)","plan":"Max","installed":true)j", R"({"enabled":true,"agents":{"claude":{"enabled":true}}})", "ready", "v1.2.3 · Max", 1, true},
      {R"("state":"ready","installed":true)", R"({"enabled":true,"agents":{"claude":{"enabled":true}}})", "ready", "", 1, true},
      {R"("state":"ready","version":"  ","plan":"","installed":true)", "{}", "ready", "", 1, false},
      {R"("state":"ready","version":"2.0","installed":false)", "{}", "ready", "v2.0", 0, false},
      {R"("state":"ready","installed":"yes")", "{}", "ready", "", 0, false},
      {R"("state":"missing","installed":true)", "{}", "not_installed", "Not installed on the computer", 0, false},
      {R"("state":"error","detail":"It crashed","installed":true)", "{}", "error", "It crashed", 0, false},
      {R"("state":"error","installed":true)", "{}", "error", "", 0, false},
      {R"("state":"disabled","installed":true)", "{}", "off", "Switched off", 3, false},
      {R"("installed":true)", "{}", "off", "Switched off", 3, false},
      {R"("state":"signed-out","installed":true)", R"({"enabled":false,"agents":{"claude":{"enabled":true}}})", "sign_in", "Installed — sign in on the computer", 3, false},
      {R"("state":"signed-out","installed":true)", R"({"enabled":true,"agents":{"claude":{"enabled":"true"}}})", "sign_in", "Installed — sign in on the computer", 3, false},
  };
  for (const auto& c : cases) {
    const bool with_models = c.models == 3;
    const auto status = J(std::string(R"({"agents":[{"id":"claude",)") + c.element +
                          (with_models ? R"(,"models":[{"id":"a"},{"id":"b"}])" : "") + "}]}");
    const auto catalog = build_site_model_catalog(J(std::string(R"({"cliAgents":)") + c.cli_agents + "}"), status, {});
    ASSERT_EQ(catalog.providers.size(), 1u) << c.element;
    const auto record = write_record(catalog.providers[0]).as_object();
    EXPECT_EQ(record.at("state"), bj::value(c.state)) << c.element;
    EXPECT_EQ(record.at("detail"), bj::value(c.detail)) << c.element;
    EXPECT_EQ(catalog.providers[0].models.size(), c.models) << c.element;
    EXPECT_EQ(catalog.providers[0].enabled, c.enabled) << c.element << " " << c.cli_agents;
  }
  EXPECT_TRUE(build_site_model_catalog(J("{}"), J(R"({"agents":[]})"), {}).providers.empty());
  EXPECT_TRUE(build_site_model_catalog(J("{}"), bj::value(), {}).providers.empty());
}

TEST(SiteModelCatalog, CurrentAndTheCustomEndpointsName) {
  struct Case {
    std::string settings;
    std::vector<ModelTarget> chain;
    std::optional<std::string> current;
    std::string custom_name;
  } cases[] = {
      {R"({"provider":"cloud"})", {{"cloud", "auto"}, {"custom", "m"}}, std::nullopt, "Your endpoint"},
      {R"({"provider":"custom","models":{"custom":"m"},"custom":{"baseUrl":"https://openrouter.ai/api"}})",
       {{"custom", "m"}}, "custom/m", "OpenRouter"},
      {R"({"provider":"custom","models":{"custom":"other"},"custom":{"baseUrl":"https://notopenrouter.ai/v1"}})",
       {{"custom", "m"}}, std::nullopt, "Your endpoint"},
      {R"({"provider":"custom","custom":{"baseUrl":"https://openrouter.ai.example.com/?openrouter.ai"}})",
       {{"custom", "m"}}, std::nullopt, "Your endpoint"},
      {R"({"provider":"cliagent","models":{"cliagent":"claude/opus"}})", {{"custom", "m"}}, std::nullopt,
       "Your endpoint"},
  };
  for (const auto& c : cases) {
    const auto catalog = build_site_model_catalog(J(c.settings), bj::value(), c.chain);
    EXPECT_EQ(catalog.current, c.current) << c.settings;
    EXPECT_EQ(catalog.providers.back().name, c.custom_name) << c.settings;
  }
  // An assistant model the catalogue does not list matches nothing; its
  // default entry matches the assistant alone.
  const auto catalog = build_site_model_catalog(J(R"({"provider":"cliagent","models":{"cliagent":"claude/x"}})"),
                                                J(R"({"agents":[{"id":"claude","state":"ready","installed":true}]})"),
                                                {});
  EXPECT_EQ(catalog.current, std::nullopt);
  const auto own = build_site_model_catalog(J(R"({"provider":"cliagent","models":{"cliagent":"claude"}})"),
                                            J(R"({"agents":[{"id":"claude","state":"ready","installed":true}]})"), {});
  EXPECT_EQ(own.current, "cliagent/claude");
}

TEST(SiteModelCatalog, FindTakesTheFirstMatchInCatalogueOrder) {
  SiteModelCatalog catalog;
  catalog.providers.push_back(ProviderStatus{"a", "A", ProviderKind::own_key, "custom", ProviderState::off, "", true,
                                             std::nullopt, {ModelEntry{"x/1", "one", "", "", false}}});
  catalog.providers.push_back(ProviderStatus{"b", "B", ProviderKind::own_key, "custom", ProviderState::ready, "",
                                             true, std::nullopt,
                                             {ModelEntry{"x/2", "", "", "", false}, ModelEntry{"x/1", "", "", "", false}}});
  auto first = find_site_model(catalog, "x/1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->provider->id, "a");
  EXPECT_EQ(first->entry->name, "one");
  EXPECT_EQ(find_site_model(catalog, "x/2")->provider->id, "b");
  EXPECT_FALSE(find_site_model(catalog, "x"));
  EXPECT_FALSE(find_site_model(catalog, "X/1"));
}

TEST(PrettyModelName, Examples) {
  const std::pair<std::string, std::string> cases[] = {
      {"gpt-4o-mini", "GPT-4o-mini"},
      {"GPT-5", "GPT-5"},
      {"gpt-", "GPT-"},
      {"anthropic/claude-opus-4-1", "Claude Opus 4.1"},
      {"qwen3:8b", "Qwen3 (8b)"},
      {"gemini-2.5-pro", "Gemini 2.5 Pro"},
      {"qwen2.5-coder-7b-instruct-q4_k_m.gguf", "Qwen2.5 Coder 7b Instruct Q4 K M"},
      {"llama3.1:8b", "Llama3.1 (8b)"},
      {"model-3-5", "Model 3.5"},
      {"  a/b/x-1-2-3.gguf.gguf  ", "X 1.2.3"},
      {"v-2.0-1", "V 2.0.1"},
      {"4o-1", "4o 1"},
      {"_1", " 1"},
      {"m:latest:x", "M (latest:x)"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(pretty_model_name(id), name) << id;
}

TEST(ApplyModelChange, RefusalsChangeNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"action":"enable","provider":"claude","enabled":true})",
       "Only a coding assistant can be changed from the web."},
      {R"({"action":"enable","provider":"cliagent/","enabled":true})",
       "Only a coding assistant can be changed from the web."},
      {R"({"action":"enable","provider":"cliagent/a/b","enabled":true})",
       "Only a coding assistant can be changed from the web."},
      {R"({"action":"enable","provider":"cliagent/foo","enabled":true})",
       R"(There is no coding assistant called "foo".)"},
      {R"({"action":"set_default","provider":"cliagent/Claude"})", R"(There is no coding assistant called "Claude".)"},
      {R"({"action":"set_default","provider":"cliagent/claude","model":"cliagent/codex/x"})",
       "That model is not one of cliagent/claude's."},
      {R"({"action":"set_default","provider":"cliagent/claude","model":"cliagent/claude/"})",
       "That model is not one of cliagent/claude's."},
  };
  for (const auto& [request, sentence] : cases) {
    bj::value settings = J(R"({"provider":"cliagent","models":{"cliagent":"claude/opus"}})");
    const bj::value before = settings;
    const auto outcome = apply_model_change(settings, change(request));
    ASSERT_FALSE(outcome) << request;
    EXPECT_EQ(outcome.error(), sentence) << request;
    EXPECT_EQ(settings, before) << request;
  }
}

TEST(ApplyModelChange, ChangesAndTheDefaultAssistantsModel) {
  struct Case {
    std::string settings;
    std::string request;
    std::string after;
    bool refresh;
  } cases[] = {
      {R"({"cliAgents":{"enabled":false}})", R"({"action":"enable","provider":"cliagent/codex","enabled":true})",
       R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":true}}}})", false},
      {R"({"cliAgents":{"enabled":true,"agents":[]}})", R"({"action":"enable","provider":"cliagent/codex","enabled":false})",
       R"({"cliAgents":{"enabled":true,"agents":{"codex":{"enabled":false}}}})", false},
      {"[1]", R"({"action":"enable","provider":"cliagent/grok","enabled":false})",
       R"({"cliAgents":{"agents":{"grok":{"enabled":false}}}})", false},
      {R"({"cliAgents":{"agents":{"claude":{"model":"x","enabled":true}}}})",
       R"({"action":"set_default","provider":"cliagent/claude","model":"cliagent/claude"})",
       R"({"cliAgents":{"agents":{"claude":{"model":"","enabled":true}}}})", false},
      {"{}", R"({"action":"set_default","provider":"cliagent/claude"})",
       R"({"cliAgents":{"agents":{"claude":{"model":""}}}})", false},
      {"{}", R"({"action":"set_default","provider":"cliagent/claude","model":null})",
       R"({"cliAgents":{"agents":{"claude":{"model":""}}}})", false},
      {"{}", R"({"action":"set_default","provider":"cliagent/claude","model":" cliagent/claude/opus "})",
       R"({"cliAgents":{"agents":{"claude":{"model":"opus"}}}})", false},
      {R"({"provider":"cliagent","models":{"cliagent":"claude/opus"}})",
       R"({"action":"set_default","provider":"cliagent/claude","model":""})",
       R"({"provider":"cliagent","models":{"cliagent":"claude"},"cliAgents":{"agents":{"claude":{"model":""}}}})", false},
      {R"({"provider":"cliagent","models":{"cliagent":" claude "}})",
       R"({"action":"set_default","provider":"cliagent/claude","model":"cliagent/claude/a/b"})",
       R"({"provider":"cliagent","models":{"cliagent":"claude/a/b"},"cliAgents":{"agents":{"claude":{"model":"a/b"}}}})", false},
      {R"({"provider":"cliagent","models":{"cliagent":"claude/opus"}})",
       R"({"action":"set_default","provider":"cliagent/codex","model":"cliagent/codex/o3"})",
       R"({"provider":"cliagent","models":{"cliagent":"claude/opus"},"cliAgents":{"agents":{"codex":{"model":"o3"}}}})", false},
      {R"({"provider":"custom","models":{"cliagent":"claude/opus"}})",
       R"({"action":"set_default","provider":"cliagent/claude"})",
       R"({"provider":"custom","models":{"cliagent":"claude/opus"},"cliAgents":{"agents":{"claude":{"model":""}}}})", false},
      {R"({"a":1})", R"({"action":"refresh"})", R"({"a":1})", true},
  };
  for (const auto& c : cases) {
    bj::value settings = J(c.settings);
    const auto outcome = apply_model_change(settings, change(c.request));
    ASSERT_TRUE(outcome) << c.request << ": " << outcome.error();
    EXPECT_EQ(*outcome, c.refresh) << c.request;
    EXPECT_EQ(json::dump(settings), json::dump(J(c.after))) << c.settings << " " << c.request;
  }
}

TEST(ResolveSiteModelTarget, DefaultEntriesTakeTheAssistantsChosenModel) {
  const auto settings = J(R"({"cliAgents":{"agents":{"claude":{"model":" opus "},"codex":{"model":"  "}}}})");
  const std::pair<std::string, std::optional<ModelTarget>> cases[] = {
      {"cliagent/claude", ModelTarget{"cliagent", "claude/opus"}},
      {"cliagent/claude/haiku", ModelTarget{"cliagent", "claude/haiku"}},
      {"cliagent/codex", ModelTarget{"cliagent", "codex"}},
      {"custom/anthropic/claude-opus-4-1", ModelTarget{"custom", "anthropic/claude-opus-4-1"}},
      {"local", ModelTarget{"local", ""}},
      {"nope/model", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [id, target] : cases) EXPECT_EQ(resolve_site_model_target(settings, id), target) << id;
}

}  // namespace
}  // namespace cvn::cloud

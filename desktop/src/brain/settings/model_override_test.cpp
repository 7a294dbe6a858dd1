#include "brain/settings/model_override.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

using cvn::test::J;

void expect_json(const bj::value& got, std::string_view want) {
  EXPECT_TRUE(json::deep_equal(got, J(want))) << json::dump(got) << "\nwant " << want;
}

TEST(ModelOverride, ParseAndVendorTable) {
  struct Case {
    const char* text;
    const char* vendor;  // nullptr: no override
    const char* model;
    const char* provider;  // nullptr: no provider id
  };
  const Case cases[] = {
      {"Anthropic/claude-x", "anthropic", "claude-x", "claude"},
      {"claude/c", "anthropic", "c", "claude"},
      {"OpenRouter/meta/llama-3", "openrouter", "meta/llama-3", "custom"},
      {" Gemini / g-1 ", "google", "g-1", "gemini"},
      {"cloud/cvnf", "cloud", "cvnf", "cloud"},
      {"local/m", "local", "m", nullptr},
      {"nope/m", "nope", "m", nullptr},
      {"noslash", nullptr, nullptr, nullptr},
      {"/leading", nullptr, nullptr, nullptr},
      {"trailing/", nullptr, nullptr, nullptr},
      {"openai/   ", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_model_override(c.text);
    if (!c.vendor) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vendor, c.vendor);
    EXPECT_EQ(parsed->model, c.model);
    EXPECT_EQ(provider_id_for_vendor(parsed->vendor),
              c.provider ? std::optional<std::string>(c.provider) : std::nullopt);
  }
  EXPECT_EQ(provider_id_for_vendor("Google"), std::nullopt);
}

TEST(ModelOverride, ApplyToSettings) {
  const bj::value settings = J(R"({"provider":"cloud","models":{"claude":"a","openai":"b"},"x":1})");
  const bj::value before = settings;
  expect_json(apply_model_override(settings, "anthropic/c2"),
              R"({"provider":"claude","models":{"claude":"c2","openai":"b"},"x":1})");
  expect_json(apply_model_override(settings, "custom/org/m"),
              R"({"provider":"custom","models":{"claude":"a","openai":"b","custom":"org/m"},"x":1})");
  EXPECT_TRUE(json::deep_equal(settings, before));
  expect_json(apply_model_override(settings, "unknown/m"), json::dump(settings));
  expect_json(apply_model_override(J(R"("text")"), "unknown/m"), R"("text")");
  expect_json(apply_model_override(J(R"("text")"), "openai/m"), R"({"provider":"openai","models":{"openai":"m"}})");
  expect_json(apply_model_override(J(R"({"models":"oops"})"), "openai/m"),
              R"({"models":{"openai":"m"},"provider":"openai"})");
}

TEST(ModelOverride, ConfigProviderOptions) {
  const bj::value settings = J(R"({"provider":"cloud","keys":{"claude":"k0"},"custom":{"baseUrl":"old"}})");
  const bj::value config = J(R"({"provider":{
      "Google": {"options": {"apiKey": "ignored"}},
      "google": {"options": {"apiKey": "g-key"}},
      "anthropic": {"options": {"apiKey": ""}},
      "openrouter": {"options": {"baseURL": "https://r.example/api", "apiKey": " ck "}},
      "openai": {"options": {"baseURL": "https://not-for-openai"}},
      "mystery": {"options": {"apiKey": "x"}}
    }})");
  expect_json(apply_config_provider_options(settings, config),
              R"({"provider":"cloud","keys":{"claude":"k0","gemini":"g-key"},
                  "custom":{"baseUrl":"https://r.example/api","apiKey":" ck "}})");
  // Nothing to feed: an unchanged copy, even of a non-object.
  expect_json(apply_config_provider_options(J("5"), J(R"({"provider":{"x":{}}})")), "5");
  expect_json(apply_config_provider_options(J("5"), J(R"({"provider":{"openai":{"options":{"apiKey":"k"}}}})")),
              R"({"keys":{"openai":"k"},"custom":{}})");
  // The model entry comes last, as an override.
  expect_json(apply_config_provider_options(settings, J(R"({"model":"openai/gpt-9"})")),
              R"({"provider":"openai","keys":{"claude":"k0"},"custom":{"baseUrl":"old"},"models":{"openai":"gpt-9"}})");
}

TEST(ModelOverride, SmallModelChoice) {
  const bj::value running = J(
      R"({"provider":"claude","models":{"claude":"big"},"local":{"running":true,"port":8080,"modelId":"tiny"}})");
  struct Case {
    const char* settings;
    const char* config;
    bool changed;
    const char* provider;  // of the result
  };
  const std::string run = json::dump(running);
  const Case cases[] = {
      {run.c_str(), R"({"small_model":"local/tiny"})", true, "local"},
      {run.c_str(), R"({"small_model":" local/ tiny "})", true, "local"},
      {run.c_str(), R"({"small_model":"local/other"})", false, "claude"},
      {run.c_str(), R"({"small_model":"Local/tiny"})", false, "claude"},
      {R"({"provider":"claude","local":{"running":false,"port":8080,"modelId":"tiny"}})",
       R"({"small_model":"local/tiny"})", false, "claude"},
      {R"({"provider":"claude","local":{"running":true,"port":8080.0,"modelId":"tiny"}})",
       R"({"small_model":"local/tiny"})", false, "claude"},
      {R"({"provider":"claude","local":{"running":true,"port":"8080","modelId":"tiny"}})",
       R"({"small_model":"local/tiny"})", false, "claude"},
      {run.c_str(), R"({"small_model":"claude/big"})", false, "claude"},
      {run.c_str(), R"({"small_model":"claude/small"})", true, "claude"},
      {run.c_str(), R"({"small_model":"openai/mini"})", true, "openai"},
      {run.c_str(), R"({"small_model":"   "})", false, "claude"},
      {run.c_str(), R"({"small_model":5})", false, "claude"},
      {run.c_str(), "[]", false, "claude"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.config);
    const bj::value s = J(c.settings);
    const auto choice = resolve_small_model_settings(s, J(c.config));
    EXPECT_EQ(choice.changed, c.changed);
    EXPECT_EQ(choice.settings.at("provider"), c.provider);
    if (!c.changed) {
      EXPECT_TRUE(json::deep_equal(choice.settings, s));
    }
  }
  const auto local = resolve_small_model_settings(running, J(R"({"small_model":"local/tiny"})"));
  EXPECT_EQ(local.settings.at("models").at("local"), "tiny");
  EXPECT_EQ(local.settings.at("models").at("claude"), "big");
}

}  // namespace
}  // namespace cvn::brain

#include "brain/settings/settings_document.hpp"

#include <cmath>
#include <optional>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "common/json_convert.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

bj::object text_keys(std::initializer_list<std::string_view> keys) {
  bj::object o;
  for (auto k : keys) o[k] = "";
  return o;
}

struct Limit {
  std::string_view key;
  std::int64_t lowest;
  std::int64_t highest;
  std::int64_t fallback;
};

// maxSteps has its own reader (read_max_steps), which allows zero.
constexpr Limit kLimits[] = {
    {"maxTokens", 256, 32000, 8192},      {"ragTopK", 1, 10, 4},
    {"memoryRecallK", 1, 10, 4},          {"memoryEpisodeMax", 20, 2000, 200},
    {"memorySkillMax", 10, 500, 100},     {"memoryFactMax", 10, 1000, 200},
    {"memoryHalfLifeDays", 1, 365, 30},   {"maxSubagents", 1, 5, 3},
};

// Halves round up; null, absent and anything that is not a finite number
// give the fallback.
std::int64_t read_limit(const bj::value* stored, std::int64_t lowest, std::int64_t highest,
                        std::int64_t fallback) {
  if (!stored || stored->is_null()) return fallback;
  const double r = std::floor(json_value_to_f64(*stored) + 0.5);
  if (!std::isfinite(r)) return fallback;
  if (r <= static_cast<double>(lowest)) return lowest;
  if (r >= static_cast<double>(highest)) return highest;
  return static_cast<std::int64_t>(r);
}

const bj::value* find(const bj::object& o, std::string_view key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

const bj::value& or_null(const bj::value* v) {
  static const bj::value null_value;
  return v ? *v : null_value;
}

}  // namespace

bj::object build_default_settings() {
  bj::object d;
  d["provider"] = "cloud";
  d["keys"] = text_keys({"claude", "openai", "gemini"});
  d["models"] = text_keys({"cloud", "claude", "openai", "gemini", "custom", "local", "cliagent"});
  d["custom"] = text_keys({"baseUrl", "apiKey"});
  d["local"] = bj::object{{"modelId", ""}, {"port", 0}, {"running", false}, {"apiKey", ""}};
  d["localSpeed"] = "auto";
  d["localEngine"] = "auto";
  d["cloud"] = text_keys({"baseUrl"});
  d["openaiAuth"] = "apikey";
  d["geminiAuth"] = "apikey";
  d["googleClientId"] = "";
  d["googleClientSecret"] = "";
  d["googleProject"] = "";
  d["maxTokens"] = 8192;
  d["maxSteps"] = 40;
  d["autoSwitch"] =
      bj::object{{"enabled", false}, {"skip", bj::array{}}, {"pinned", false}, {"ravik", false}};
  d["ravikDecisions"] =
      bj::object{{"tools", "off"}, {"agents", "off"}, {"observations", "off"}, {"logs", "off"}};
  d["taskBudgetEuro"] = 2;
  d["delegationApproval"] = "auto";
  d["stream"] = true;
  d["temperature"] = nullptr;
  d["permissionMode"] = "ask";
  d["visionEnabled"] = true;
  d["theme"] = "system";
  d["customSystemPrompt"] = "";
  d["bridgeEnabled"] = false;
  d["bridgePort"] = 9234;
  d["mcpServerEnabled"] = false;
  d["mcpServerPort"] = 9235;
  d["pluginHub"] = false;
  d["orrin"] = true;
  d["uxAsks"] = false;
  d["agentBrowser"] = "builtin";
  d["chromePort"] = 9333;
  d["ragEnabled"] = true;
  d["ragAutoRetrieve"] = true;
  d["ragTopK"] = 4;
  d["memoryEnabled"] = true;
  d["memoryAutoRecall"] = true;
  d["memoryRecallK"] = 4;
  d["memoryEpisodeMax"] = 200;
  d["memorySkillMax"] = 100;
  d["memoryFactMax"] = 200;
  d["memoryHalfLifeDays"] = 30;
  d["humanize"] = true;
  d["humanizeSpeed"] = "natural";
  d["maxSubagents"] = 3;
  d["reasoningEffort"] = "high";
  d["showThinking"] = true;
  d["planning"] = true;
  d["finishCheck"] = true;
  bj::object profile =
      text_keys({"name", "pronouns", "role", "company", "location", "timezone", "languages", "about"});
  profile["share"] = true;
  d["userProfile"] = std::move(profile);
  bj::object assistants;
  for (auto id : {"codex", "claude", "cursor", "grok", "opencode"})
    assistants[id] = bj::object{{"enabled", false}};
  d["cliAgents"] = bj::object{{"enabled", false},
                              {"healthIntervalSec", 300},
                              {"workdir", ""},
                              {"access", "read-only"},
                              {"agents", std::move(assistants)}};
  d["osAutomation"] = "ask";
  d["longTaskAuto"] = true;
  d["longTaskMaxRounds"] = 10;
  d["longTaskExecutorSteps"] = 20;
  d["longTaskMaxRetries"] = 2;
  d["longTaskManagerModel"] = "";
  d["longTaskExecutorModel"] = "";
  d["longTaskAuditorModel"] = "";
  d["longTaskManagerEffort"] = "";
  d["longTaskExecutorEffort"] = "";
  d["longTaskAuditorEffort"] = "";
  d["remoteControl"] = "off";
  d["remoteWithoutAsking"] = true;
  d["remoteDeviceName"] = "";
  d["remoteApprovalScope"] = "all";
  d["tamselWeb"] = true;
  d["cognitive"] = bj::object{{"mode", "off"},
                              {"model", ""},
                              {"recall", true},
                              {"maxCyclesPerWake", 3},
                              {"maxActionsPerCycle", 1},
                              {"maxModelCallsPerCycle", 2},
                              {"maxWallSecPerCycle", 120},
                              {"maxCostPerCycleEuro", 0.5},
                              {"maxCostPerSessionEuro", 2},
                              {"maxFailedDecisions", 3},
                              {"maxConsecutiveRetries", 2},
                              {"idleHeartbeatSec", 60}};
  d["company"] = bj::object{{"maxInflight", 1},        {"focusMax", 5},
                            {"morningEnabled", false}, {"morningTime", "08:30"},
                            {"eodEnabled", false},     {"eodTime", "17:30"},
                            {"weeklyEnabled", false},  {"weeklyDay", 5},
                            {"weeklyTime", "16:00"}};
  d["pricing"] = bj::object{{"usdToEur", 0}, {"models", bj::object{}}};
  return d;
}

std::int64_t read_max_steps(const bj::value& stored) { return read_limit(&stored, 0, 120, 40); }

std::string parse_reasoning_effort(const bj::value& v) {
  if (const auto* s = v.if_string())
    if (*s == "low" || *s == "high" || *s == "minimal") return std::string(*s);
  return "medium";
}

std::string parse_optional_effort(const bj::value& v) {
  if (const auto* s = v.if_string())
    if (*s == "low" || *s == "medium" || *s == "high" || *s == "minimal") return std::string(*s);
  return "";
}

bj::object settings_document_from(const bj::value& stored_value) {
  static const bj::object empty;
  const bj::object& stored = stored_value.is_object() ? stored_value.get_object() : empty;
  const bj::object defaults = build_default_settings();

  // A stored key keeps the default's place; a key of its own goes last.
  bj::object result = defaults;
  for (const auto& kv : stored) result[kv.key()] = kv.value();

  for (auto key : kMergedSettingsObjects) {
    bj::object base = defaults.at(key).get_object();
    if (const auto* s = find(stored, key); s && s->is_object())
      for (const auto& kv : s->get_object()) base[kv.key()] = kv.value();
    result[key] = std::move(base);
  }

  for (const auto& limit : kLimits)
    result[limit.key] = read_limit(find(stored, limit.key), limit.lowest, limit.highest, limit.fallback);
  result["maxSteps"] = read_max_steps(or_null(find(stored, "maxSteps")));

  result["reasoningEffort"] = parse_reasoning_effort(or_null(find(stored, "reasoningEffort")));
  for (auto key : {"longTaskManagerEffort", "longTaskExecutorEffort", "longTaskAuditorEffort"})
    result[key] = parse_optional_effort(or_null(find(stored, key)));

  for (auto key : {"showThinking", "planning", "finishCheck"}) {
    const auto* s = find(stored, key);
    result[key] = s && s->is_bool() ? s->get_bool() : true;
  }

  const auto exact_text = [&](std::string_view key, std::string_view word) {
    const auto* s = find(stored, key);
    return s && s->is_string() && s->get_string() == word;
  };
  result["openaiAuth"] = exact_text("openaiAuth", "chatgpt") ? "chatgpt" : "apikey";
  result["geminiAuth"] = exact_text("geminiAuth", "google") ? "google" : "apikey";

  for (auto key : {"googleClientId", "googleClientSecret", "googleProject"}) {
    const auto* s = find(stored, key);
    if (s && s->is_string())
      result[key] = s->get_string();
    else
      result[key] = "";
  }
  return result;
}

}  // namespace cvn::brain

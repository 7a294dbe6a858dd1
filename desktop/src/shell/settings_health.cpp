#include "shell/settings_health.hpp"

#include <cstdint>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

json::object check(std::string_view id, std::string_view label, std::string_view state, std::string detail,
                   std::string_view page, std::string_view action) {
  json::object c;
  c["id"] = id;
  c["label"] = label;
  c["state"] = state;
  c["detail"] = detail;
  c["page"] = page;
  c["action"] = action;
  return c;
}

const json::object* as_object(const json::value& v) { return v.if_object(); }

struct ProviderReadiness {
  std::string_view label;
  bool ready = false;
};

ProviderReadiness provider_readiness(const std::string& id, const json::value& settings, const json::value& cloud_session,
                                     const json::value& chatgpt_auth, const json::value& google_auth) {
  const auto* s = as_object(settings);
  auto key_set = [&](std::string_view provider) { return !read_settings_text(settings, {"keys", provider}).empty(); };
  if (id == "cloud") return {"Corvane Cloud", has_text_field(as_object(cloud_session), "accessToken")};
  if (id == "local") {
    const auto* local = s ? s->if_contains("local") : nullptr;
    const auto* running = local && local->is_object() ? local->get_object().if_contains("running") : nullptr;
    return {"Local model (this PC)", running && running->is_bool() && running->get_bool()};
  }
  if (id == "claude") return {"Claude", key_set("claude")};
  if (id == "openai") {
    if (read_settings_text(settings, {"openaiAuth"}) == "chatgpt")
      return {"OpenAI", has_text_field(as_object(chatgpt_auth), "access")};
    return {"OpenAI", key_set("openai")};
  }
  if (id == "gemini") {
    if (read_settings_text(settings, {"geminiAuth"}) == "google")
      return {"Google Gemini", has_text_field(as_object(google_auth), "access")};
    return {"Google Gemini", key_set("gemini")};
  }
  if (id == "custom") return {"Custom endpoint", !read_settings_text(settings, {"custom", "baseUrl"}).empty()};
  if (id == "cliagent") return {"An agent CLI on this PC", is_cli_agent_ready(settings)};
  return {"Selected provider", false};
}

// The permission mode the permission policy uses: the settings document's
// `permissionMode` ("ask" when not stored, empty when not a text). Only
// "ask" makes the browser page actions ask.
std::string effective_permission_mode(const json::object& settings) {
  const auto* v = settings.if_contains("permissionMode");
  if (!v) return "ask";
  return v->is_string() ? std::string(v->get_string()) : std::string();
}

// The system-control mode as desktop control reads it: "ask" when not truthy,
// a text as it is, "auto" for any other truthy value.
std::string effective_os_automation(const json::object& settings) {
  const auto* v = settings.if_contains("osAutomation");
  if (!v || !brain::json_truthy(*v)) return "ask";
  if (v->is_string()) return std::string(v->get_string());
  return "auto";
}

std::string_view safety_detail(bool os_auto, bool os_off, bool browser_asks) {
  if (os_auto && !browser_asks) return "Browser and system actions can run without confirmation.";
  if (os_auto) return "System actions can run without confirmation.";
  if (os_off && browser_asks) return "System control is off and sensitive browser actions ask first.";
  if (os_off) return "System control is off; browser actions run without confirmation.";
  if (!browser_asks) return "Browser actions run automatically; system actions remain gated.";
  return "Sensitive browser and system actions require confirmation.";
}

}  // namespace

std::string read_settings_text(const json::value& value, std::initializer_list<std::string_view> keys) {
  const json::value* at = &value;
  for (auto key : keys) {
    const auto* o = at->if_object();
    if (!o) return {};
    at = o->if_contains(key);
    if (!at) return {};
  }
  if (!at->is_string()) return {};
  return common::trim_unicode(at->get_string(), common::InvalidBytes::replace);
}

bool has_text_field(const json::object* object, std::string_view key) {
  if (!object) return false;
  const auto* v = object->if_contains(key);
  return v && v->is_string() && !common::trim_unicode(v->get_string(), common::InvalidBytes::replace).empty();
}

bool is_cli_agent_ready(const json::value& settings) {
  const auto* o = settings.if_object();
  const auto* models = o ? o->if_contains("models") : nullptr;
  const auto* ref = models && models->is_object() ? models->get_object().if_contains("cliagent") : nullptr;
  const std::string reference = ref && ref->is_string() ? std::string(ref->get_string()) : std::string();
  return providers::resolve_cli_agent(settings, reference).has_value();
}

json::object build_settings_health(const store::JsonStore& store) {
  auto read = [&](std::string_view key) { return store::read_local_store_value(store, key); };
  json::value settings = read("settings");
  if (!settings.is_object()) settings = json::object{};
  const json::value cloud_session = read("cloudSession");
  const json::value chatgpt_auth = read("chatgptAuth");
  const json::value google_auth = read("googleAuth");
  const json::value mcp_servers = read("mcpServers");
  const json::value mcp_status = read("mcpStatus");

  json::array checks;
  std::int64_t score = 0;

  // 1. Provider.
  std::string provider = read_settings_text(settings, {"provider"});
  if (provider.empty()) provider = "cloud";
  const auto readiness = provider_readiness(provider, settings, cloud_session, chatgpt_auth, google_auth);
  if (readiness.ready) {
    checks.push_back(check("provider", "AI provider", "ok", fmt::format("{} is configured and ready.", readiness.label),
                           "providers", "Review provider"));
    score = 100;
  } else {
    checks.push_back(check("provider", "AI provider", "warn",
                           fmt::format("{} still needs a sign-in, API key, or endpoint.", readiness.label), "providers",
                           "Finish setup"));
    score = 45;
  }

  // 2. Model.
  const std::string model = read_settings_text(settings, {"models", provider});
  if (provider == "custom" && model.empty()) {
    checks.push_back(
        check("model", "Model", "warn", "Custom endpoints need an explicit model id.", "models", "Choose model"));
    score -= 15;
  } else {
    checks.push_back(check("model", "Model", "ok",
                           model.empty() ? std::string("Using the provider's recommended default model.")
                                         : fmt::format("Using {}.", model),
                           "models", "Review model"));
  }

  // 3. Safety, as the permission policy and desktop control really behave.
  const std::string os_automation = effective_os_automation(settings.get_object());
  const bool os_auto = os_automation == "auto";
  const bool browser_asks = effective_permission_mode(settings.get_object()) == "ask";
  if (os_auto) score -= 18;
  if (!browser_asks) score -= 5;
  checks.push_back(check("safety", "Safety", os_auto ? "warn" : "ok",
                         std::string(safety_detail(os_auto, os_automation == "off", browser_asks)),
                         os_auto ? "behavior" : "permissions", "Review safety"));
  const bool safe_defaults_needed = os_auto || !browser_asks;

  // 4. Memory.
  const auto* rag = settings.get_object().if_contains("ragEnabled");
  if (rag && rag->is_bool() && !rag->get_bool()) {
    checks.push_back(check("memory", "Memory", "info", "Memory is off; answers will not use saved knowledge.", "memory",
                           "Enable memory"));
    score -= 4;
  } else {
    checks.push_back(check("memory", "Memory", "ok", "Saved knowledge can be recalled automatically.", "memory",
                           "Review memory"));
  }

  // 5. Plugins.
  std::int64_t enabled = 0;
  if (const auto* list = mcp_servers.if_array())
    for (const auto& server : *list)
      if (const auto* o = server.if_object())
        if (const auto* e = o->if_contains("enabled"); e && e->is_bool() && e->get_bool()) ++enabled;
  std::int64_t ready = 0;
  if (const auto* statuses = mcp_status.if_object())
    for (const auto& kv : *statuses)
      if (const auto* o = kv.value().if_object())
        if (const auto* st = o->if_contains("state"); st && st->is_string() && st->get_string() == "ready") ++ready;
  std::string plugins_detail;
  if (enabled == 0)
    plugins_detail = "No external MCP connectors enabled; this is optional.";
  else if (enabled == ready)
    plugins_detail = fmt::format("All {} enabled connector(s) are ready.", ready);
  else
    plugins_detail = fmt::format("{} of {} enabled connector(s) are ready.", ready, enabled);
  checks.push_back(
      check("plugins", "Plugins", ready < enabled ? "info" : "ok", plugins_detail, "plugins", "Manage plugins"));

  // 6. Remote control.
  if (read_settings_text(settings, {"remoteControl"}) == "on") score -= 3;

  // 7. Level.
  std::string_view level, title, summary;
  if (score >= 85 && readiness.ready) {
    level = "ready";
    title = "Ready to work";
    summary = "Your core setup is complete. Optional features can be adjusted at any time.";
  } else if (score >= 60) {
    level = "attention";
    title = "A few settings need attention";
    summary = "The app can run, but the recommendations below will make it safer and more reliable.";
  } else {
    level = "setup";
    title = "Finish your setup";
    summary = "Complete the highlighted items before starting an agent task.";
  }

  json::object report;
  report["score"] = score;
  report["level"] = level;
  report["title"] = title;
  report["summary"] = summary;
  report["provider"] = provider;
  report["safeDefaultsNeeded"] = safe_defaults_needed;
  report["checks"] = std::move(checks);
  report["platform"] = "linux";
  return report;
}

void register_settings_health_commands(ui::CommandTable& table) {
  table.add<"settings_health">([](const ui::CommandContext& cx) -> Result<json::object> {
    auto app = cx.state<ui::AppState>("state");
    if (!app) return fail(app.error());
    return build_settings_health(*(*app)->store);
  });
}

}  // namespace cvn::shell

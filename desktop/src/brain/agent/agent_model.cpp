#include "brain/agent/agent_model.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/model_chain.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/model_override.hpp"
#include "brain/settings_switches.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::agent {

namespace bj = boost::json;

std::pair<bj::value, bool> apply_agent_model(const bj::value& settings, const brain::AgentDefinition& agent) {
  const std::string model = common::trim_unicode(agent.model, common::InvalidBytes::replace);
  if (model.empty()) return {settings, false};
  if (const auto route = providers::parse_model_target(model);
      route && (route->provider == "local" || route->provider == "cliagent"))
    return {providers::apply_model_target(settings, *route), true};
  const auto* o = settings.if_object();
  const auto* current = o ? o->if_contains("provider") : nullptr;
  const bool on_custom = current && current->is_string() && current->get_string() == "custom";
  if (const auto serving = brain::provider_for_model(model)) {
    const bool held_by_custom = on_custom && *serving != "custom" && *serving != "openrouter" && !agent.model_explicit;
    if (!held_by_custom) {
      const std::string text = model.find('/') == std::string::npos ? *serving + "/" + model : model;
      return {brain::apply_model_override(settings, text), true};
    }
  }
  bj::value out = settings.is_object() ? settings : bj::value(bj::object{});
  auto& obj = out.get_object();
  const std::string provider = providers::read_provider_id(settings);
  auto* models = obj.if_contains("models");
  if (!models || !models->is_object()) {
    obj["models"] = bj::object{};
    models = obj.if_contains("models");
  }
  models->get_object()[provider] = model;
  return {std::move(out), true};
}

namespace {

std::string_view failure_wording(std::string_view kind) {
  static const std::map<std::string_view, std::string_view> words = {
      {"auth", "refused the key"},
      {"quota", "used up its quota"},
      {"empty", "gave an empty reply"},
      {"server", "had a server problem"},
      {"billing", "has no credit left"},
      {"network", "could not be reached"},
      {"timeout", "did not answer in time"},
      {"context", "ran out of room for this conversation"},
      {"not-found", "doesn't have that model"},
      {"rate-limit", "hit its rate limit"},
      {"usage-limit", "hit its usage limit"},
      {"not-connected", "isn't available"},
      {"not-available", "isn't available"},
  };
  const auto it = words.find(kind);
  return it == words.end() ? std::string_view("stopped with an error") : it->second;
}

std::string name_of_route(std::string_view route) {
  const auto target = providers::parse_model_target(route);
  return target ? providers::provider_name_in_text(*target) : std::string("The model");
}

}  // namespace

std::string provider_failure_wording(std::string_view failed_route, std::string_view failure_kind,
                                     std::string_view new_route) {
  return fmt::format("{} {} — continuing on {}.", name_of_route(failed_route), failure_wording(failure_kind),
                     name_of_route(new_route));
}

std::string_view fallback_reason_phrase(std::string_view failure) {
  const std::string lower = common::lower_unicode(failure, common::InvalidBytes::replace);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("daily/free-tier quota") || has("quota is used up") || has("used up its model quota"))
    return " (free-tier quota used up for that model)";
  if (has("429") || has("rate limit")) return " (rate-limited)";
  if (has("404") || has("not found") || has("model name may be wrong")) return " (model not found for your key)";
  if (providers::status_code_in(lower, 500, 599) || has("server error") || has("temporary error") ||
      has("overloaded") || has("did not respond"))
    return " (provider temporarily overloaded)";
  return {};
}

std::string upper_first_letter(std::string_view text) {
  auto chars = common::decode_utf8(text);
  if (chars.empty()) return std::string(text);
  const char32_t c = chars.front();
  // The unconditional mappings to several letters; the rest map one to one.
  static const std::map<char32_t, std::u32string_view> several = {
      {U'ß', U"SS"},  {U'ŉ', U"ʼN"}, {U'ǰ', U"J̌"},  {U'ﬀ', U"FF"}, {U'ﬁ', U"FI"},
      {U'ﬂ', U"FL"},  {U'ﬃ', U"FFI"}, {U'ﬄ', U"FFL"}, {U'ﬅ', U"ST"}, {U'ﬆ', U"ST"},
  };
  std::u32string head;
  if (const auto it = several.find(c); it != several.end())
    head = it->second;
  else
    head = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
  return common::encode_utf8(head) + common::encode_utf8(std::u32string_view(chars).substr(1));
}

std::string empty_reply_warning(const std::optional<std::string>& route) {
  const std::string name = route ? name_of_route(*route) : std::string("The model");
  return upper_first_letter(name) + " sent back an empty reply. Send your message again, or pick another model.";
}

std::optional<std::string> conversation_agent(const store::JsonStore& store, std::string_view conversation) {
  for (const auto& c : store::read_conversations(store)) {
    const auto* o = c.if_object();
    const auto* id = o ? o->if_contains("id") : nullptr;
    if (!id || !id->is_string() || id->get_string() != conversation) continue;
    const auto* agent = o->if_contains("agent");
    if (!agent || !agent->is_string()) return std::nullopt;
    std::string trimmed = common::trim_unicode(agent->get_string(), common::InvalidBytes::replace);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
  }
  return std::nullopt;
}

std::string conversation_agent_or_active(const store::JsonStore& store, std::string_view conversation) {
  if (auto agent = conversation_agent(store, conversation)) return std::move(*agent);
  const auto active = store::read_local_store_value(store, "activeAgent");
  return active.is_string() ? std::string(active.get_string()) : std::string();
}

bool current_run_uses_own_browser(brain::Brain& brain) {
  const auto run = current_run_id();
  const auto origin = current_run_origin(brain);
  if (!run || !origin) return false;
  const auto hooks = agent_hooks(brain);
  if (hooks->has_chrome_session(brain, *run)) return true;
  return is_background_origin(*origin) && hooks->agent_browser_port(brain, *origin).has_value();
}

std::optional<bj::object> tamsel_run_of_current_task(brain::Brain& brain, const bj::value& args) {
  return agent_hooks(brain)->tamsel_run_of_current_task(brain, args);
}

std::vector<std::size_t> count_name_occurrences(std::span<const bj::object> tools) {
  const auto name_of = [](const bj::object& t) {
    const auto* n = t.if_contains("name");
    return n && n->is_string() ? std::string(n->get_string()) : std::string();
  };
  std::map<std::string, std::size_t> counts;
  for (const auto& t : tools) ++counts[name_of(t)];
  std::vector<std::size_t> out;
  out.reserve(tools.size());
  for (const auto& t : tools) out.push_back(counts[name_of(t)]);
  return out;
}

std::size_t slate_token_estimate(std::size_t chars) { return std::min<std::size_t>((chars + 2) / 3, 65535); }

PluginSlate plugin_slate_for_turn(brain::Brain& brain, const std::string& conversation, const std::string& message) {
  const auto hooks = agent_hooks(brain);
  if (!hooks->plugin_hub_loaded(brain) || !brain::is_plugin_hub_enabled(brain.store())) return {};
  auto slate = hooks->build_plugin_slate(brain, conversation, message);
  if (slate.slate.tool)
    log::write("plugins", "slate conv={} tools={} tokens={} meta={}", conversation, slate.tools,
               slate_token_estimate(slate.tool_chars), slate_token_estimate(slate.meta_chars));
  return std::move(slate.slate);
}

std::vector<bj::object> route_plugin_tools(brain::Brain& brain, const std::vector<bj::object>& tools,
                                           const std::string& query) {
  const auto hooks = agent_hooks(brain);
  if (!hooks->plugin_hub_loaded(brain)) return {};
  return hooks->route_plugin_tools(brain, tools, query);
}

boost::asio::awaitable<std::optional<std::string>> call_plugin_tool(brain::Brain& brain, bj::object call) {
  const auto hooks = agent_hooks(brain);
  if (!hooks->plugin_hub_loaded(brain)) co_return std::nullopt;
  auto op = hooks->call_plugin_tool(brain, call);
  co_return co_await std::move(op);
}

}  // namespace cvn::agent

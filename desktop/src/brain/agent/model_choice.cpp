#include "brain/agent/model_choice.hpp"

#include <algorithm>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "brain/providers/model_chain.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_ids.hpp"
#include "common/json_convert.hpp"

namespace cvn::agent {

namespace bj = boost::json;
using providers::route_key;
using providers::target_label;

std::string_view route_class(const providers::TaskProfile& flags) {
  if (flags.images) return "vision";
  if (flags.web) return "app";
  if (flags.coding) return "coding";
  if (flags.long_input) return "long";
  if (flags.quick_question) return "quick";
  return "general";
}

std::vector<ModelTarget> route_from(const ModelTarget& chosen, std::span<const ModelTarget> ranked, bool cut) {
  std::vector<ModelTarget> route{chosen};
  const auto key = route_key(chosen);
  for (const auto& t : ranked)
    if (route_key(t) != key) route.push_back(t);
  if (cut && route.size() > 4) route.resize(4);
  return route;
}

std::vector<ModelTarget> rotate_route(std::span<const ModelTarget> route, const ModelTarget& served) {
  std::vector<ModelTarget> out{served};
  const auto at = std::ranges::find(route, served);
  if (at == route.end()) {
    out.insert(out.end(), route.begin(), route.end());
    return out;
  }
  out.insert(out.end(), at + 1, route.end());
  out.insert(out.end(), route.begin(), at);
  return out;
}

void set_task_route(bj::value& settings, std::span<const ModelTarget> route) {
  auto* o = settings.if_object();
  if (!o) return;
  bj::array list;
  for (const auto& t : route) list.emplace_back(target_label(t));
  (*o)["_route"] = std::move(list);
  (*o)["_routePurpose"] = "task";
}

bool auto_switch_pinned(const bj::value& settings) {
  const auto* o = settings.if_object();
  const auto* a = o ? o->if_contains("autoSwitch") : nullptr;
  const auto* ao = a ? a->if_object() : nullptr;
  if (!ao) return false;
  const auto is_true = [&](std::string_view key) {
    const auto* v = ao->if_contains(key);
    return v && v->is_bool() && v->get_bool();
  };
  return is_true("enabled") && is_true("pinned");
}

ModelTarget pick_model(std::span<const ModelTarget> ranked, const ModelTarget& current, bool pinned,
                       providers::MonoInstant now, const providers::CooldownTable& cooldowns) {
  if (pinned && std::ranges::find(ranked, current) != ranked.end() &&
      !providers::is_model_cooling_down(current, now, cooldowns))
    return current;
  return ranked.empty() ? current : ranked.front();
}

bool follow_served_model(bj::value& settings, std::vector<ModelTarget>& route, std::string_view served_by) {
  const auto served = providers::parse_model_target(served_by);
  if (!served || *served == providers::resolve_model_target(settings)) return false;
  settings = providers::apply_model_target(settings, *served);
  route = rotate_route(route, *served);
  set_task_route(settings, route);
  return true;
}

ProviderState read_provider_state(const store::JsonStore* store, const bj::value& settings,
                                  const providers::ProgramSearch& programs) {
  ProviderState state;
  state.provider = providers::read_provider_id(settings);
  const auto access = providers::read_provider_access(store, settings, false, programs);
  state.cloud_signed_in = access.cloud_signed_in;
  state.chatgpt_signed_in = access.chatgpt_signed_in;
  state.google_signed_in = access.google_signed_in;
  if (state.provider == "cliagent")
    state.coding_assistant_text = providers::check_provider_ready(settings, "cliagent", programs);
  return state;
}

std::optional<std::string> sign_in_text_for(const ProviderState& state, const bj::value& settings) {
  const auto* o = settings.if_object();
  const auto text_member = [&](std::string_view key) -> std::string_view {
    const auto* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
  };
  const auto& p = state.provider;
  if (p == "cloud") {
    if (!state.cloud_signed_in) return std::string(kCloudNotSignedIn);
    return std::nullopt;
  }
  if (p == "custom") {
    const auto* custom = o ? o->if_contains("custom") : nullptr;
    const auto* base = custom && custom->is_object() ? custom->get_object().if_contains("baseUrl") : nullptr;
    if (!base || !json_value_is_truthy(*base)) return std::string(kCustomNotConfigured);
    return std::nullopt;
  }
  if (p == "openai" && text_member("openaiAuth") == "chatgpt") {
    if (!state.chatgpt_signed_in) return std::string(kChatgptNotSignedInForTurn);
    return std::nullopt;
  }
  if (p == "gemini" && text_member("geminiAuth") == "google") {
    if (!state.google_signed_in) return std::string(kGoogleNotSignedInForTurn);
    return std::nullopt;
  }
  if (p == "cliagent") return state.coding_assistant_text;
  if ((p == "claude" || p == "openai" || p == "gemini") && providers::read_provider_api_key(settings, p).empty())
    return fmt::format("No API key set for {}. Open Settings (gear icon) and add your key.",
                       providers::provider_display_label(p));
  return std::nullopt;
}

std::uint32_t models_tried(std::span<const ModelTarget> route, const std::optional<std::string>& served_by,
                           bool fell_back) {
  if (route.empty()) return fell_back ? 2 : 1;
  const auto served = served_by ? providers::parse_model_target(*served_by) : std::nullopt;
  if (!served) return 1;
  const auto at = std::ranges::find(route, *served);
  return at == route.end() ? 1 : static_cast<std::uint32_t>(at - route.begin()) + 1;
}

std::optional<ModelTarget> last_served_for_class(const bj::array& conversation, std::string_view route_class,
                                                 std::span<const ModelTarget> chain) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    const auto* m = it->if_object();
    if (!m) continue;
    const auto* role = m->if_contains("role");
    if (!role || !role->is_string() || role->get_string() != "assistant") continue;
    const auto* cls = m->if_contains("routeClass");
    const auto* served = m->if_contains("servedBy");
    if (!cls || !cls->is_string() || cls->get_string() != route_class) return std::nullopt;
    if (!served || !served->is_string()) return std::nullopt;
    auto target = providers::parse_model_target(served->get_string());
    if (!target || std::ranges::find(chain, *target) == chain.end()) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

}  // namespace cvn::agent

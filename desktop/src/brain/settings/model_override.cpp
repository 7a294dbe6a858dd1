#include "brain/settings/model_override.hpp"

#include <boost/json/object.hpp>

#include "brain/settings/loose_values.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

// A copy of `o[key]` when it is an object, else an empty object.
bj::object object_copy(const bj::value& v, std::string_view key) {
  if (const auto* o = v.if_object())
    if (const auto* inner = json::read_object(*o, key)) return *inner;
  return {};
}

const bj::string* text_member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  if (!o) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : it->value().if_string();
}

}  // namespace

std::optional<ModelOverride> parse_model_override(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  ModelOverride out;
  out.vendor = provider_vendor_name(common::lower_unicode(
      common::trim_unicode(text.substr(0, slash), common::InvalidBytes::replace), common::InvalidBytes::replace));
  out.model = common::trim_unicode(text.substr(slash + 1), common::InvalidBytes::replace);
  if (out.model.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> provider_id_for_vendor(std::string_view vendor) {
  if (vendor == "cloud") return "cloud";
  if (vendor == "anthropic" || vendor == "claude") return "claude";
  if (vendor == "openai") return "openai";
  if (vendor == "google" || vendor == "gemini") return "gemini";
  if (vendor == "custom" || vendor == "openrouter") return "custom";
  return std::nullopt;
}

std::optional<std::string> provider_for_model(std::string_view model) {
  if (const auto parsed = parse_model_override(model)) return provider_id_for_vendor(parsed->vendor);
  const std::string lower =
      common::lower_unicode(common::trim_unicode(model, common::InvalidBytes::replace), common::InvalidBytes::replace);
  if (lower.starts_with("claude-")) return "claude";
  if (lower.starts_with("gpt-")) return "openai";
  if (lower.starts_with("gemini-")) return "gemini";
  return std::nullopt;
}

bj::value apply_model_override(const bj::value& settings, std::string_view text) {
  const auto parsed = parse_model_override(text);
  if (!parsed) return settings;
  const auto provider = provider_id_for_vendor(parsed->vendor);
  if (!provider) return settings;
  bj::object base = settings.is_object() ? settings.get_object() : bj::object{};
  bj::object models = object_copy(settings, "models");
  models[*provider] = parsed->model;
  base["provider"] = *provider;
  base["models"] = std::move(models);
  return base;
}

bj::value apply_config_provider_options(const bj::value& settings, const bj::value& config) {
  bj::value result = settings;
  bj::object keys = object_copy(settings, "keys");
  bj::object custom = object_copy(settings, "custom");
  bool set_any = false;

  const bj::value* providers = nullptr;
  if (const auto* c = config.if_object())
    if (const auto it = c->find("provider"); it != c->end()) providers = &it->value();
  if (providers) {
    for (const auto& [vendor, value] : json_entries(*providers)) {
      // The key as written: "Google" is not "google".
      const auto id = provider_id_for_vendor(vendor);
      if (!id) continue;
      const auto* options_holder = value->if_object();
      if (!options_holder) continue;
      const auto it = options_holder->find("options");
      if (it == options_holder->end()) continue;
      const bj::value& options = it->value();
      if (const auto* key = text_member(options, "apiKey"); key && !key->empty()) {
        if (*id == "custom")
          custom["apiKey"] = *key;
        else
          keys[*id] = *key;
        set_any = true;
      }
      if (const auto* url = text_member(options, "baseURL"); url && !url->empty() && *id == "custom") {
        custom["baseUrl"] = *url;
        set_any = true;
      }
    }
  }
  if (set_any) {
    if (!result.is_object()) result = bj::object{};
    result.get_object()["keys"] = std::move(keys);
    result.get_object()["custom"] = std::move(custom);
  }
  if (const auto* model = text_member(config, "model"); model && !model->empty())
    result = apply_model_override(result, *model);
  return result;
}

SmallModelChoice resolve_small_model_settings(const bj::value& settings, const bj::value& config) {
  const auto* small = text_member(config, "small_model");
  if (!small) return {settings, false};
  const std::string text = common::trim_unicode(*small, common::InvalidBytes::replace);
  if (text.empty()) return {settings, false};

  constexpr std::string_view kLocal = "local/";
  if (text.starts_with(kLocal)) {
    const std::string model =
        common::trim_unicode(std::string_view(text).substr(kLocal.size()), common::InvalidBytes::replace);
    const bj::value* local = nullptr;
    if (const auto* s = settings.if_object())
      if (const auto it = s->find("local"); it != s->end()) local = &it->value();
    bool serving = false;
    if (local && local->is_object()) {
      const auto& l = local->get_object();
      const auto running = l.find("running");
      const auto port = l.find("port");
      const auto* model_id = text_member(*local, "modelId");
      // Only a whole number counts as a port: 5.0 or "5" do not.
      const bool port_ok = port != l.end() && ((port->value().is_int64() && port->value().get_int64() > 0) ||
                                               (port->value().is_uint64() && port->value().get_uint64() > 0));
      serving = running != l.end() && running->value().is_bool() && running->value().get_bool() && port_ok &&
                !model.empty() && model_id && *model_id == model;
    }
    if (!serving) return {settings, false};
    bj::object result = settings.is_object() ? settings.get_object() : bj::object{};
    if (!result.contains("models") || !result["models"].is_object()) result["models"] = bj::object{};
    result["provider"] = "local";
    result["models"].get_object()["local"] = model;
    return {std::move(result), true};
  }

  bj::value result = apply_model_override(settings, text);
  const bool changed = !json::deep_equal(result, settings);
  return {std::move(result), changed};
}

}  // namespace cvn::brain

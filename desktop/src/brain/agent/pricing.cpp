#include "brain/agent/pricing.hpp"

#include <cmath>

#include <boost/json/object.hpp>

#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

std::optional<double> read_price_number(const bj::value& v) {
  double d;
  if (v.is_number()) {
    d = v.to_number<double>();
  } else if (const auto* s = v.if_string()) {
    if (common::trim_unicode(*s, common::InvalidBytes::replace).empty()) return std::nullopt;
    d = json_value_to_f64(v);
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d == 0 ? 0.0 : d;
}

PricingSettings read_pricing_settings(const bj::value& settings) {
  PricingSettings out;
  const auto* root = settings.if_object();
  const auto* pricing = root ? root->if_contains("pricing") : nullptr;
  const auto* p = pricing ? pricing->if_object() : nullptr;
  if (!p) return out;
  if (const auto* models = p->if_contains("models"); models && models->is_object()) {
    for (const auto& kv : models->get_object()) {
      const auto* entry = kv.value().if_object();
      auto price = [&](std::string_view key) {
        const auto* v = entry ? entry->if_contains(key) : nullptr;
        return v ? read_price_number(*v).value_or(0) : 0.0;
      };
      const ModelPrice mp{price("promptPer1m"), price("completionPer1m")};
      if (mp.prompt_per_1m > 0 || mp.completion_per_1m > 0) out.models.insert_or_assign(std::string(kv.key()), mp);
    }
  }
  if (const auto* rate = p->if_contains("usdToEur")) out.usd_to_eur = read_price_number(*rate).value_or(0);
  return out;
}

namespace {

double token_count(const bj::object& usage, std::string_view key) {
  const auto* v = usage.if_contains(key);
  const double n = v ? json_value_to_f64(*v) : 0.0;
  return std::isnan(n) ? 0.0 : n;
}

double price_tokens(const providers::TokenCounts& usage, const ModelPrice& price) {
  return (static_cast<double>(usage.input) * price.prompt_per_1m +
          static_cast<double>(usage.output) * price.completion_per_1m) /
         1'000'000;
}

bool ascii_equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_blank(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::replace).empty(); }

}  // namespace

MeteredPrice metered_call_price(std::string_view model, const bj::value* usage, const PriceTable* table) {
  if (!table || !usage || !usage->is_object()) return {};
  auto it = table->find(model);
  if (it == table->end()) return {};
  const auto& u = usage->get_object();
  const double euros = (token_count(u, "prompt_tokens") * it->second.prompt_per_1m +
                        token_count(u, "completion_tokens") * it->second.completion_per_1m) /
                       1'000'000;
  return {true, euros};
}

ModelCallPricing price_model_call(const ReplyFacts& reply, const PricingContext& context) {
  ModelCallPricing out;
  out.model = reply.model && !is_blank(*reply.model) ? *reply.model : context.model;
  if (reply.usage) out.usage = providers::parse_token_usage(*reply.usage);
  out.reported = reply.reported;
  if (out.usage && context.provider == "cloud" && context.cloud_prices && !context.cloud_prices->empty()) {
    if (auto it = context.cloud_prices->find(out.model); it != context.cloud_prices->end()) {
      out.cost = price_tokens(*out.usage, it->second);
      out.status = CostStatus::actual;
      out.source = "cloud_pricing";
      return out;
    }
  }
  if (out.reported && out.reported->currency.size() == 3) {
    if (ascii_equals_ignoring_case(out.reported->currency, "eur")) {
      out.cost = out.reported->amount;
      out.status = CostStatus::estimated;
      out.source = "vendor_reported";
      return out;
    }
    if (ascii_equals_ignoring_case(out.reported->currency, "usd") && context.pricing.usd_to_eur > 0) {
      out.cost = out.reported->amount * context.pricing.usd_to_eur;
      out.status = CostStatus::estimated;
      out.source = "vendor_reported_converted";
      return out;
    }
  }
  if (out.usage) {
    const auto& table = context.pricing.models;
    auto it = table.find(context.provider + "/" + out.model);
    if (it == table.end()) it = table.find(out.model);
    if (it != table.end()) {
      out.cost = price_tokens(*out.usage, it->second);
      out.status = CostStatus::estimated;
      out.source = "configured_pricing";
    }
  }
  return out;
}

ModelCallPricing price_node_model_call(const bj::value& settings, const ReplyFacts& reply,
                                       const PriceTable* cloud_prices) {
  PricingContext context;
  context.provider = providers::read_provider_id(settings);
  if (const auto* root = settings.if_object()) {
    if (const auto* models = root->if_contains("models"); models && models->is_object()) {
      const auto* m = models->get_object().if_contains(context.provider);
      if (m && m->is_string()) context.model = std::string(m->get_string());
    }
  }
  if (reply.model_target) {
    if (auto target = providers::parse_model_target(*reply.model_target);
        target && (!target->model.empty() || target->provider != context.provider)) {
      context.provider = target->provider;
      context.model = target->model;
    }
  }
  if (!providers::uses_chatgpt_sign_in(settings, context.provider)) context.pricing = read_pricing_settings(settings);
  context.cloud_prices = cloud_prices;
  return price_model_call(reply, context);
}

}  // namespace cvn::agent

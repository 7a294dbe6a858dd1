#pragma once
// Prices of model calls: the person's configured prices (`pricing`), the
// metered price of a call against a price list, and the pricing of one
// call for the cost ledger (the cloud's price list first, then a cost the
// vendor reported, then the configured prices).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "brain/providers/usage.hpp"

namespace cvn::agent {

// Euros per million tokens.
struct ModelPrice {
  double prompt_per_1m = 0;
  double completion_per_1m = 0;
  friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};
// By model name ("model" or "provider/model"), compared exactly.
using PriceTable = std::map<std::string, ModelPrice, std::less<>>;

struct PricingSettings {
  PriceTable models;
  double usd_to_eur = 0;  // 0: no rate, dollar amounts stay unconverted
};

// A JSON number, or a text holding one after trimming; only finite values
// not below zero (minus zero reads as zero).
std::optional<double> read_price_number(const boost::json::value& v);
// `pricing` of the settings; never fails (missing or malformed: empty).
PricingSettings read_pricing_settings(const boost::json::value& settings);

struct MeteredPrice {
  bool priced = false;
  double euros = 0;
  friend bool operator==(const MeteredPrice&, const MeteredPrice&) = default;
};
// The answer's reported model and raw `usage` object against the list.
MeteredPrice metered_call_price(std::string_view model, const boost::json::value* usage, const PriceTable* table);

// ---- pricing one call for the ledger

// What a model call's reply tells about its price.
struct ReplyFacts {
  std::optional<std::string> model;         // the model the provider says answered
  std::optional<boost::json::value> usage;  // the provider's usage object
  std::optional<ReportedCost> reported;     // amount and currency, both given
  std::optional<std::string> model_target;  // "provider/model" the reply was served by
};

struct PricingContext {
  std::string provider;
  std::string model;  // when the reply names none
  PricingSettings pricing;
  const PriceTable* cloud_prices = nullptr;
};

struct ModelCallPricing {
  std::optional<providers::TokenCounts> usage;
  CostStatus status = CostStatus::unknown;
  double cost = 0;  // EUR, for actual and estimated
  std::string source = "none";
  std::string model;
  std::optional<ReportedCost> reported;
};

ModelCallPricing price_model_call(const ReplyFacts& reply, const PricingContext& context);
// Works out provider, model and price table from the settings (no prices
// for calls through the ChatGPT sign-in), then prices the call.
ModelCallPricing price_node_model_call(const boost::json::value& settings, const ReplyFacts& reply,
                                       const PriceTable* cloud_prices);

}  // namespace cvn::agent

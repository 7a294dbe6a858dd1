#include "brain/cloud/cloud_prices.hpp"

#include <cmath>

#include "brain/agent/loop_helpers.hpp"
#include "brain/brain.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/cloud/link_settings.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "net/http_client.hpp"
#include "store/shortcuts.hpp"

namespace cvn::cloud {
namespace bj = boost::json;

namespace {

// The member's text form read as a number; none when absent, null or not finite.
std::optional<double> price_of(const bj::object& pricing, std::string_view key) {
  const auto* v = pricing.if_contains(key);
  if (!v || v->is_null()) return std::nullopt;
  const double d = agent::parse_json_number(bj::value(json_value_to_js_string(*v)));
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<agent::PriceTable> cached(CloudPriceCache& cache) {
  std::lock_guard lock(cache.mutex);
  if (!cache.slot) return std::nullopt;
  return cache.slot->first;
}

}  // namespace

agent::PriceTable read_cloud_price_table(const bj::value& answer) {
  agent::PriceTable table;
  const auto* o = answer.if_object();
  const auto* data = o ? o->if_contains("data") : nullptr;
  if (!data || !data->is_array()) return table;
  for (const auto& element : data->get_array()) {
    const auto* e = element.if_object();
    if (!e) continue;
    const auto* id = e->if_contains("id");
    if (!id || !json_value_is_truthy(*id)) continue;
    const auto* pricing = e->if_contains("pricing");
    if (!pricing || !json_value_is_truthy(*pricing) || !pricing->is_object()) continue;
    const auto prompt = price_of(pricing->get_object(), "prompt_per_1m");
    const auto completion = price_of(pricing->get_object(), "completion_per_1m");
    if (!prompt && !completion) continue;
    table.insert_or_assign(json_value_to_js_string(*id), agent::ModelPrice{prompt.value_or(0), completion.value_or(0)});
  }
  return table;
}

boost::asio::awaitable<std::optional<agent::PriceTable>> load_cloud_model_list(brain::Brain& brain) {
  const auto settings = cloud_link_settings(brain);
  auto& cache = brain.state<CloudPriceCache>();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.slot) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(settings.mono_now() - cache.slot->second);
      if (age < settings.model_list_fresh) co_return cache.slot->first;
    }
  }
  auto tokening = get_account_access_token(brain);
  auto token = co_await std::move(tokening);
  if (!token || token->empty()) co_return cached(cache);
  const std::string bearer = "Bearer " + *token;
  if (!net::valid_header_value(bearer)) co_return cached(cache);
  net::Request request("GET", store::resolve_cloud_base_url(brain.store()) + "/v1/models");
  request.headers.add("authorization", bearer);
  const auto options = net::RequestOptions().with_total_timeout(settings.model_list_limit);
  auto sending = brain.http().send(std::move(request), options);
  auto reply = co_await std::move(sending);
  if (!reply || reply->status() < 200 || reply->status() > 299) co_return cached(cache);
  auto reading = reply->read_all(settings.model_list_body_limit);
  auto body = co_await std::move(reading);
  if (!body) co_return cached(cache);
  auto parsed = json::parse(*body);
  if (!parsed) co_return cached(cache);
  auto table = read_cloud_price_table(*parsed);
  {
    std::lock_guard lock(cache.mutex);
    cache.slot.emplace(table, settings.mono_now());
  }
  co_return table;
}

}  // namespace cvn::cloud

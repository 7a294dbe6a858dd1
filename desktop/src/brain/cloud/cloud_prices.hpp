#pragma once
// The cloud's model list with its prices, which the cost estimates of agent
// runs, graphs, the cognitive runtime and Orrin read. Fetched at most once
// per freshness period; a failed fetch never fails the caller, who gets the
// last list of any age, or none when no list was ever fetched (the turn is
// then not metered).
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/pricing.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

// The brain's one cached list, under its own lock (never held across the fetch).
struct CloudPriceCache {
  std::mutex mutex;
  std::optional<std::pair<agent::PriceTable, std::chrono::steady_clock::time_point>> slot;
};

// The prices of a `/v1/models` answer: its `data` array in order; later ids win.
agent::PriceTable read_cloud_price_table(const boost::json::value& answer);

boost::asio::awaitable<std::optional<agent::PriceTable>> load_cloud_model_list(brain::Brain& brain);

}  // namespace cvn::cloud

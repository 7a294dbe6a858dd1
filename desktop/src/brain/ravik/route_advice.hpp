#pragma once
// Model-route advice: before a turn calls a model, Ravik may pick which
// target of the turn's chain serves it ("/v1/model-route", within one
// second). Every attempt that is switched on posts one decision event.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/providers/model_target.hpp"
#include "common/result.hpp"
#include "cvn-types/model_route.hpp"
#include "net/http_types.hpp"

namespace cvn::ravik {

using providers::ModelTarget;

struct RouteAdviceSettings {
  std::chrono::milliseconds deadline{1000};
  std::size_t task_bytes = 6000;
  std::size_t max_candidates = 24;
};

struct RouteNeeds {
  std::uint32_t image_count = 0;
  bool app_tools = false;
  bool long_context = false;
};

struct RouteAdvice {
  std::optional<std::string> selected;
  double confidence = 0;
};

struct RouteAdviceResult {
  std::optional<ModelTarget> target;
  std::optional<std::string> reason;
};

std::string model_target_id(const ModelTarget& target);
types::RouteTier model_target_tier(const ModelTarget& target);
bool model_target_cooling(const ModelTarget& target, std::chrono::steady_clock::time_point now);
std::vector<ModelTarget> route_candidate_targets(std::span<const ModelTarget> chain, const RouteNeeds& needs,
                                                 std::chrono::steady_clock::time_point now);

bool route_advice_enabled(const boost::json::value& turn_settings, const boost::json::value& stored_settings);
types::ModelRouteRequest build_route_request(std::string_view task, const RouteNeeds& needs,
                                             std::span<const ModelTarget> candidates);
std::optional<std::string> read_route_reason_header(const net::Headers& headers);
std::string route_status_error_code(int status);
Result<RouteAdvice> parse_route_advice(std::string_view body);
std::optional<ModelTarget> accept_route_advice(const RouteAdvice& advice, std::span<const ModelTarget> candidates,
                                               std::chrono::steady_clock::time_point now);

struct RouteAnswer {
  RouteAdvice advice;
  std::optional<std::string> header_reason;
};
// The answer, or a reason code.
boost::asio::awaitable<std::variant<RouteAnswer, std::string>> post_model_route(brain::Brain& brain, bool stale,
                                                                               types::ModelRouteRequest request);

boost::asio::awaitable<RouteAdviceResult> ask_route_advice(brain::Brain& brain, agent::RouteQuestion question);
// The agent turn's slot: the advised target or none.
boost::asio::awaitable<std::optional<ModelTarget>> ask_route_advice_for_turn(brain::Brain& brain,
                                                                            agent::RouteQuestion question);

}  // namespace cvn::ravik

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "brain/ravik/route_advice.hpp"

#include <cmath>

#include <boost/asio/this_coro.hpp>

#include "brain/agent/model_choice.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/company/decision_helpers.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/ravik/client.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/redact.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "store/shortcuts.hpp"

namespace cvn::ravik {

namespace bj = boost::json;
using types::RouteTier;

namespace {

bool has_word(std::string_view id, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (id.find(w) != std::string_view::npos) return true;
  return false;
}

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

bool ravik_switch_on(const bj::value& settings) {
  const auto* auto_switch = member(settings, "autoSwitch");
  const auto* ravik = auto_switch ? member(*auto_switch, "ravik") : nullptr;
  return ravik && ravik->is_bool() && ravik->get_bool();
}

RouteAdviceSettings& route_settings(brain::Brain& brain) { return brain.state<RouteAdviceSettings>(); }

}  // namespace

std::string model_target_id(const ModelTarget& target) { return providers::target_label(target); }

RouteTier model_target_tier(const ModelTarget& target) {
  if (target.provider == "cliagent") return RouteTier::assistant;
  if (target.provider == "local") return RouteTier::local;
  const auto id = common::ascii_lower(target.model);
  if (has_word(id, {"haiku", "nano", "lite", "tiny", "small"})) return RouteTier::small;
  if (has_word(id, {"mini", "flash", "sonnet", "medium"})) return RouteTier::mid;
  return RouteTier::frontier;
}

bool model_target_cooling(const ModelTarget& target, std::chrono::steady_clock::time_point now) {
  return providers::is_model_cooling_down(target, now);
}

std::vector<ModelTarget> route_candidate_targets(std::span<const ModelTarget> chain, const RouteNeeds& needs,
                                                 std::chrono::steady_clock::time_point now) {
  std::vector<ModelTarget> out;
  for (const auto& t : chain) {
    if (out.size() >= 24) break;
    if (model_target_cooling(t, now)) continue;
    if (t.provider == "cliagent" && (needs.image_count > 0 || needs.app_tools)) continue;
    if (t.provider == "local" && (needs.image_count > 0 || needs.app_tools || needs.long_context)) continue;
    out.push_back(t);
  }
  return out;
}

bool route_advice_enabled(const bj::value& turn_settings, const bj::value& stored_settings) {
  return providers::read_auto_switch_enabled(turn_settings) && ravik_switch_on(turn_settings) &&
         ravik_switch_on(stored_settings);
}

types::ModelRouteRequest build_route_request(std::string_view task, const RouteNeeds& needs,
                                             std::span<const ModelTarget> candidates) {
  types::ModelRouteRequest r;
  r.task = std::string(common::utf8_prefix(task, 6000));
  for (const auto& t : candidates) {
    types::RouteCandidate c;
    c.id = model_target_id(t);
    c.kind = t.provider == "local"      ? types::RouteKind::local
             : t.provider == "cliagent" ? types::RouteKind::coding_assistant
                                        : types::RouteKind::api;
    c.tier = model_target_tier(t);
    r.candidates.push_back(std::move(c));
  }
  r.image_count = std::min<std::uint32_t>(needs.image_count, 255);
  r.app_tools = needs.app_tools;
  r.long_context = needs.long_context;
  return r;
}

std::optional<std::string> read_route_reason_header(const net::Headers& headers) {
  const auto v = headers.get("x-cvn-route-reason");
  if (!v || v->empty() || v->size() > 40) return std::nullopt;
  for (const char c : *v)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  return std::string(*v);
}

std::string route_status_error_code(int status) {
  if (status == 401) return "session_expired";
  if (status == 429) return "rate_limited";
  return "http_" + std::to_string(status);
}

Result<RouteAdvice> parse_route_advice(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail("not a route advice");
  const auto& o = parsed->get_object();
  RouteAdvice advice;
  const auto* confidence = o.if_contains("confidence");
  if (!confidence || !confidence->is_number()) return fail("missing field `confidence`");
  advice.confidence = confidence->to_number<double>();
  if (const auto* s = o.if_contains("selected"); s && !s->is_null()) {
    if (!s->is_string()) return fail("invalid `selected`");
    advice.selected = std::string(s->get_string());
  }
  return advice;
}

std::optional<ModelTarget> accept_route_advice(const RouteAdvice& advice, std::span<const ModelTarget> candidates,
                                               std::chrono::steady_clock::time_point now) {
  if (!(advice.confidence >= 0.9 && advice.confidence <= 1.0) || !advice.selected) return std::nullopt;
  for (const auto& t : candidates)
    if (model_target_id(t) == *advice.selected && !model_target_cooling(t, now)) return t;
  return std::nullopt;
}

boost::asio::awaitable<std::variant<RouteAnswer, std::string>> post_model_route(brain::Brain& brain, bool stale,
                                                                               types::ModelRouteRequest request) {
  std::string token;
  if (stale) {
    auto renewing = cloud::get_cloud_link_token(brain);
    auto renewed = co_await std::move(renewing);
    if (!renewed) co_return std::string("token_stale");
    token = std::move(*renewed);
  } else {
    const auto session = store::read_cloud_session(brain.store());
    const auto* t = session ? session->if_contains("accessToken") : nullptr;
    if (!t || !t->is_string()) co_return std::string("signed_out");
    token = std::string(t->get_string());
  }
  net::Headers headers;
  headers.set("Authorization", "Bearer " + token);
  headers.set("Content-Type", "application/json");
  net::Request req("POST", store::resolve_cloud_base_url(brain.store()) + "/v1/model-route", std::move(headers),
                   json::dump(write_record(request)));
  const auto limit = route_settings(brain).deadline;
  auto sent = co_await brain.http().send(std::move(req), net::RequestOptions().with_total_timeout(limit));
  if (!sent) {
    const auto& e = sent.error();
    if (e.find("timed out") != std::string::npos) co_return std::string("timeout");
    if (e.starts_with("dns error") || e.find("connection failed") != std::string::npos)
      co_return std::string("unreachable");
    co_return std::string("unavailable");
  }
  auto reply = std::move(*sent);
  if (reply.status() < 200 || reply.status() > 299) co_return route_status_error_code(reply.status());
  RouteAnswer answer;
  answer.header_reason = read_route_reason_header(reply.headers());
  auto body = co_await reply.read_all(1 << 20);
  if (!body) co_return std::string(body.error().find("timed out") != std::string::npos ? "timeout" : "unreadable_answer");
  auto advice = parse_route_advice(*body);
  if (!advice) co_return std::string("unreadable_answer");
  answer.advice = std::move(*advice);
  co_return answer;
}

boost::asio::awaitable<RouteAdviceResult> ask_route_advice(brain::Brain& brain, agent::RouteQuestion question) {
  RouteAdviceResult result;
  const bj::value stored = brain::read_settings_document(brain.store());
  if (!route_advice_enabled(question.settings, stored)) co_return result;
  const auto& clock = *ravik_client(brain).clock;
  const auto start = clock.mono_now();
  const RouteNeeds needs{question.image_count, question.app_tools, question.long_context};
  double confidence = 0;

  auto decide = [&]() -> boost::asio::awaitable<std::variant<ModelTarget, std::string>> {
    if (question.explicit_choice || agent::auto_switch_pinned(question.settings)) co_return std::string("manual_override");
    if (agent::current_run_stop_requested(brain)) co_return std::string("stopped");
    const auto session = store::read_cloud_session(brain.store());
    const auto* token = session ? session->if_contains("accessToken") : nullptr;
    if (!token || !token->is_string()) co_return std::string("signed_out");
    const bool stale = is_cloud_token_stale(*session, clock.wall_ms());
    const auto candidates = route_candidate_targets(question.chain, needs, clock.mono_now());
    // The task leaves the computer, so it goes out redacted.
    const auto task = common::redact_sensitive_text(question.task, std::numeric_limits<std::size_t>::max());
    auto request = build_route_request(task, needs, candidates);
    if (!types::validate_model_route_request(request)) co_return std::string("too_few_candidates");
    const auto stop = agent::current_run_stop_signal(brain).value_or(rt::CancelToken{});
    auto op = post_model_route(brain, stale, std::move(request));
    auto raced = co_await rt::with_timeout(route_settings(brain).deadline, std::move(op), stop);
    if (!raced) co_return std::string(raced.error() == rt::Interrupted::cancelled ? "cancelled" : "timeout");
    if (auto* code = std::get_if<std::string>(&*raced)) co_return std::move(*code);
    auto& answer = std::get<RouteAnswer>(*raced);
    if (agent::current_run_stop_requested(brain) || stop.is_cancelled()) co_return std::string("cancelled");
    if (!answer.advice.selected) co_return answer.header_reason.value_or("uncertain");
    confidence = answer.advice.confidence;
    auto target = accept_route_advice(answer.advice, candidates, clock.mono_now());
    if (!target) co_return std::string("rejected");
    co_return std::move(*target);
  };
  auto decided = co_await decide();

  const auto now = clock.mono_now();
  bj::object event{{"type", "decision"},
                   {"id", "dec-" + common::new_uuid_v4()},
                   {"purpose", "model"},
                   {"mode", "assisted"},
                   {"decider", "ravik"},
                   {"cache", "none"},
                   {"latencyMs", now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count()
                                             : 0},
                   {"at", common::now_unix_millis()}};
  if (auto* target = std::get_if<ModelTarget>(&decided)) {
    event["verdict"] = "selected";
    event["selected"] = model_target_id(*target);
    event["confidence"] = std::round(confidence * 1000.0) / 1000.0;
    event["action"] = "routed";
    event["applied"] = true;
    result.target = *target;
  } else {
    const auto& reason = std::get<std::string>(decided);
    event["verdict"] = "unavailable";
    event["reason"] = reason;
    event["action"] = "none";
    event["applied"] = false;
    result.reason = reason;
  }
  company::post_ravik_event(brain, std::move(event));
  co_return result;
}

boost::asio::awaitable<std::optional<ModelTarget>> ask_route_advice_for_turn(brain::Brain& brain,
                                                                            agent::RouteQuestion question) {
  auto ask = ask_route_advice(brain, std::move(question));
  auto result = co_await std::move(ask);
  co_return result.target;
}

}  // namespace cvn::ravik

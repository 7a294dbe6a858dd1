// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "brain/ravik/client.hpp"

#include <boost/asio/this_coro.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "net/http_client.hpp"
#include "store/shortcuts.hpp"

namespace cvn::ravik {

namespace bj = boost::json;
using types::DecideResponse;
using types::DecisionRequest;

RavikClient& ravik_client(brain::Brain& brain) { return brain.state<RavikClient>(); }

void record_ravik_failure(RavikClientState& state, const RavikSettings& settings, MonoTime now, FailureKind kind) {
  switch (kind) {
    case FailureKind::transient:
      if (++state.failures >= settings.transient_failures) {
        state.failures = 0;
        state.blocked_until = now + settings.circuit_block;
        state.block_reason = "circuit_open";
      }
      return;
    case FailureKind::auth:
      state.blocked_until = now + settings.auth_block;
      state.block_reason = "auth";
      return;
    case FailureKind::unsupported:
      state.blocked_until = now + settings.unsupported_block;
      state.block_reason = "server_unsupported";
      return;
  }
}

void record_ravik_success(RavikClientState& state, std::string_view prompt_version) {
  state.failures = 0;
  if (!prompt_version.empty() && prompt_version != state.prompt_version) {
    state.prompt_version = std::string(prompt_version);
    // Answers of an older prompt set are not served again.
    state.cache.clear();
  }
}

void cache_ravik_answer(RavikClientState& state, const RavikSettings& settings, const std::string& key,
                        DecideResponse response, MonoTime arrived) {
  if (!state.cache.contains(key) && state.cache.size() >= settings.cache_entries && !state.cache.empty())
    state.cache.erase(state.cache.begin());
  response.unavailable.reset();
  state.cache.insert_or_assign(key, CachedAnswer{arrived, std::move(response)});
}

bool is_cacheable_decision_request(const DecisionRequest& request) {
  for (const auto& q : request.questions) {
    if (q.purpose != types::QuestionPurpose::domain) continue;
    const auto* kind = q.domain ? types::find_decision_kind(q.domain->key, q.domain->version) : nullptr;
    if (!kind || !kind->cache_seconds) return false;
  }
  return true;
}

std::optional<std::string> optional_ravik_cache_key(std::string_view scope, std::string_view label,
                                                    std::string_view prompt_version, const DecisionRequest& request) {
  if (!is_cacheable_decision_request(request)) return std::nullopt;
  return ravik_decision_cache_key(scope, label, prompt_version, request);
}

Result<DecideResponse> parse_decide_response(std::string_view body) { return read_record_text<DecideResponse>(body); }

namespace {

// The exchange itself: send, status, whole body, parse.
boost::asio::awaitable<DecideExchange> exchange(net::HttpClient& http, net::Request req,
                                                std::chrono::milliseconds limit) {
  auto sent = co_await http.send(std::move(req), net::RequestOptions().with_total_timeout(limit));
  if (!sent) {
    const bool timed_out = sent.error().find("timed out") != std::string::npos;
    co_return DecideFailure{timed_out ? DecideFailure::Kind::timeout : DecideFailure::Kind::network, 0};
  }
  auto reply = std::move(*sent);
  if (reply.status() < 200 || reply.status() > 299) co_return DecideFailure{DecideFailure::Kind::status, reply.status()};
  auto body = co_await reply.read_all(1 << 20);
  if (!body) {
    if (body.error().find("timed out") != std::string::npos) co_return DecideFailure{DecideFailure::Kind::timeout, 0};
    co_return DecideFailure{DecideFailure::Kind::malformed, 0};
  }
  auto parsed = parse_decide_response(*body);
  if (!parsed) co_return DecideFailure{DecideFailure::Kind::malformed, 0};
  co_return std::move(*parsed);
}

std::uint64_t ms_between(MonoTime from, MonoTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Keeps the in-flight count right on every way out, also when the waiting
// coroutine is dropped by a caller's own time limit.
struct InFlight {
  std::atomic<int>& count;
  ~InFlight() { count.fetch_sub(1); }
};

}  // namespace

boost::asio::awaitable<DecideExchange> send_decide_request(net::HttpClient& http, std::string base, std::string token,
                                                           const DecisionRequest& request,
                                                           std::chrono::milliseconds limit) {
  net::Headers headers;
  headers.set("Authorization", "Bearer " + token);
  headers.set("Content-Type", "application/json");
  net::Request req("POST", base + "/v1/decide", std::move(headers), json::dump(write_record(request)));
  auto op = exchange(http, std::move(req), limit);
  auto done = co_await rt::with_timeout(limit, std::move(op));
  if (!done) co_return DecideFailure{DecideFailure::Kind::timeout, 0};
  co_return std::move(*done);
}

boost::asio::awaitable<RavikDecideOutcome> request_ravik_decision(std::chrono::milliseconds limit,
                                                                  brain::Brain& brain, std::string label,
                                                                  std::optional<rt::CancelToken> cancel,
                                                                  DecisionRequest request) {
  auto& client = ravik_client(brain);
  const auto& clock = *client.clock;
  const auto start = clock.mono_now();
  auto refuse = [&](std::string code) {
    RavikDecideOutcome out;
    out.error = std::move(code);
    out.latency_ms = ms_between(start, clock.mono_now());
    return out;
  };

  if (!types::validate_decision_request(request)) co_return refuse("invalid_request");
  auto& store = brain.store();
  const bj::value settings = brain::read_settings_document(store);
  for (const auto& q : request.questions)
    if (ravik_decision_mode_for_question(settings, q) == RavikMode::off) co_return refuse("disabled");
  const auto session = store::read_cloud_session(store);
  const auto* token_value = session ? session->if_contains("accessToken") : nullptr;
  if (!token_value || !token_value->is_string()) co_return refuse("signed_out");
  const std::string token(token_value->get_string());
  if (agent::current_run_stop_requested(brain) || (cancel && cancel->is_cancelled())) co_return refuse("stopped");

  const auto base = store::resolve_cloud_base_url(store);
  const auto* device = session->if_contains("deviceId");
  const std::string scope =
      base + "|" + (device && device->is_string() ? std::string(device->get_string()) : std::string());

  {
    const auto now = clock.mono_now();
    const auto now_ms = clock.wall_ms();
    std::lock_guard lock(client.mutex);
    const auto key = optional_ravik_cache_key(scope, label, client.state.prompt_version, request);
    auto gate = check_ravik_local_gate(client.state, client.settings, key, *session, now, now_ms);
    if (auto* hit = std::get_if<DecideResponse>(&gate)) {
      RavikDecideOutcome out;
      out.response = std::move(*hit);
      out.cache = "hit";
      co_return out;
    }
    if (auto* no = std::get_if<GateRefusal>(&gate)) co_return refuse(std::move(no->code));
  }

  if (client.in_flight.fetch_add(1) >= client.settings.max_in_flight) {
    client.in_flight.fetch_sub(1);
    co_return refuse("busy");
  }
  InFlight guard{client.in_flight};

  auto send = send_decide_request(brain.http(), base, token, request, limit);
  std::optional<DecideExchange> result;
  if (cancel) {
    auto raced = co_await rt::with_cancel(std::move(send), *cancel);
    if (raced && !cancel->is_cancelled()) result = std::move(*raced);
  } else {
    result = co_await std::move(send);
  }
  if (!result) co_return refuse("cancelled");

  const auto arrived = clock.mono_now();
  if (auto* failure = std::get_if<DecideFailure>(&*result)) {
    std::string code;
    std::optional<FailureKind> kind = FailureKind::transient;
    switch (failure->kind) {
      case DecideFailure::Kind::timeout: code = "timeout"; break;
      case DecideFailure::Kind::network: code = "network"; break;
      case DecideFailure::Kind::malformed: code = "malformed"; break;
      case DecideFailure::Kind::status: {
        const int s = failure->status;
        if (s == 400 || s == 413 || s == 422) {
          code = "invalid_request";
          kind.reset();
        } else if (s == 401 || s == 403) {
          code = "auth";
          kind = FailureKind::auth;
        } else if (s == 404 || s == 405) {
          code = "server_unsupported";
          kind = FailureKind::unsupported;
        } else if (s == 429) {
          code = "rate_limited";
        } else {
          code = "upstream";
        }
        break;
      }
    }
    if (kind) {
      std::lock_guard lock(client.mutex);
      record_ravik_failure(client.state, client.settings, arrived, *kind);
    }
    co_return refuse(std::move(code));
  }

  auto response = std::get<DecideResponse>(std::move(*result));
  RavikDecideOutcome out;
  out.cache = "miss";
  if (response.unavailable) {
    using types::UnavailableReason;
    const auto reason = *response.unavailable;
    {
      std::lock_guard lock(client.mutex);
      if (reason == UnavailableReason::timeout || reason == UnavailableReason::upstream ||
          reason == UnavailableReason::malformed)
        record_ravik_failure(client.state, client.settings, arrived, FailureKind::transient);
      else if (reason == UnavailableReason::daily_cap || reason == UnavailableReason::no_connection)
        record_ravik_failure(client.state, client.settings, arrived, FailureKind::auth);
    }
    out.error = std::string(cvn::to_string(reason));
  } else {
    std::lock_guard lock(client.mutex);
    record_ravik_success(client.state, response.prompt_version);
    if (const auto key = optional_ravik_cache_key(scope, label, client.state.prompt_version, request))
      cache_ravik_answer(client.state, client.settings, *key, response, arrived);
  }
  out.response = std::move(response);
  out.latency_ms = ms_between(start, clock.mono_now());
  co_return out;
}

RavikEvaluation evaluate_ravik_decision(const DecisionRequest& request, const RavikDecideOutcome& outcome,
                                        std::string_view question) {
  RavikEvaluation out;
  if (outcome.error || !outcome.response) return out;
  for (const auto& a : outcome.response->answers) {
    if (a.question != question) continue;
    out.answer = a;
    out.verdict = types::check_decision_answer(request, a);
    break;
  }
  return out;
}

std::optional<std::string> selected_option(const RavikEvaluation& evaluation) {
  if (const auto* chosen = std::get_if<types::VerdictChosen>(&evaluation.verdict)) return chosen->option;
  return std::nullopt;
}

}  // namespace cvn::ravik

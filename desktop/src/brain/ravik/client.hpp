#pragma once
// The one way the program asks Ravik: request_ravik_decision runs the local
// checks (shape, switches, sign-in, stop, answer cache, token, breaker,
// request window, in-flight limit), one POST to the cloud's "/v1/decide"
// within the caller's time limit, and folds every way of not getting an
// answer into an outcome code. It never fails towards its caller.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "brain/ravik/guards.hpp"
#include "cvn-types/decision.hpp"
#include "rt/cancel.hpp"
#include "rt/time.hpp"

namespace cvn::net {
class HttpClient;
}

namespace cvn::ravik {

// What a call gives back.
struct RavikDecideOutcome {
  std::optional<types::DecideResponse> response;
  std::string cache = "none";        // "hit", "miss" or "none"
  std::optional<std::string> error;  // an outcome code; none: the answer is usable
  std::uint64_t latency_ms = 0;
};

// The client's process-wide state (one per brain, which is one per process):
// the state under one lock, never held across an await, and the in-flight count.
struct RavikClient {
  std::mutex mutex;
  RavikClientState state;
  RavikSettings settings;
  const rt::Clock* clock = &rt::system_clock();
  std::atomic<int> in_flight{0};
};
RavikClient& ravik_client(brain::Brain& brain);

enum class FailureKind { transient, auth, unsupported };
void record_ravik_failure(RavikClientState& state, const RavikSettings& settings, MonoTime now, FailureKind kind);
void record_ravik_success(RavikClientState& state, std::string_view prompt_version);
void cache_ravik_answer(RavikClientState& state, const RavikSettings& settings, const std::string& key,
                        types::DecideResponse response, MonoTime arrived);

bool is_cacheable_decision_request(const types::DecisionRequest& request);
std::optional<std::string> optional_ravik_cache_key(std::string_view scope, std::string_view label,
                                                    std::string_view prompt_version,
                                                    const types::DecisionRequest& request);

// One JSON value of the answer's shape followed only by white space.
Result<types::DecideResponse> parse_decide_response(std::string_view body);

struct DecideFailure {
  enum class Kind { timeout, network, status, malformed };
  Kind kind = Kind::network;
  int status = 0;
};
using DecideExchange = std::variant<types::DecideResponse, DecideFailure>;
boost::asio::awaitable<DecideExchange> send_decide_request(net::HttpClient& http, std::string base, std::string token,
                                                           const types::DecisionRequest& request,
                                                           std::chrono::milliseconds limit);

boost::asio::awaitable<RavikDecideOutcome> request_ravik_decision(std::chrono::milliseconds limit,
                                                                  brain::Brain& brain, std::string label,
                                                                  std::optional<rt::CancelToken> cancel,
                                                                  types::DecisionRequest request);

// The outcome's answer to one question (none when the call carries an error
// or no answer names the question) and its verdict.
struct RavikEvaluation {
  std::optional<types::DecisionAnswer> answer;
  types::AnswerVerdict verdict = types::VerdictRejected{0};  // "missing" without an answer
};
RavikEvaluation evaluate_ravik_decision(const types::DecisionRequest& request, const RavikDecideOutcome& outcome,
                                        std::string_view question);
// The chosen option when the verdict selected one.
std::optional<std::string> selected_option(const RavikEvaluation& evaluation);

}  // namespace cvn::ravik

#pragma once
// The adviser client's local checks and keys: the gate run before a request
// (cache, token, block, request window), the answer cache key, the tool
// catalogue fingerprint, the mode of a question, the tools a turn may use and
// the options of a delegation. Nothing here touches the network.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_context.hpp"
#include "brain/settings/permission_rules.hpp"
#include "cvn-types/decision.hpp"


#include "common/digest.hpp"

namespace cvn::ravik {

using MonoTime = std::chrono::steady_clock::time_point;
using agent::RavikMode;

// Every duration and limit of the client; tests shorten them.
struct RavikSettings {
  std::chrono::seconds cache_age{600};
  std::size_t cache_entries = 128;
  std::chrono::milliseconds token_margin{5000};
  std::chrono::seconds rate_window{60};
  std::size_t rate_limit = 30;
  std::uint32_t transient_failures = 3;
  std::chrono::seconds circuit_block{60};
  std::chrono::seconds auth_block{600};
  std::chrono::seconds unsupported_block{1800};
  int max_in_flight = 2;
  // The callers' time limits: decisions inside turns, and the turn-log triage.
  std::chrono::milliseconds turn_decision_limit{900};
  std::chrono::milliseconds triage_limit{2500};
};

struct CachedAnswer {
  MonoTime stored;
  types::DecideResponse response;
};

// The process-wide state of the client; guarded by the lock of its owner.
struct RavikClientState {
  std::deque<MonoTime> window;
  std::uint32_t failures = 0;
  std::optional<MonoTime> blocked_until;
  std::string block_reason;  // "circuit_open", "auth" or "server_unsupported"
  std::string prompt_version;
  std::unordered_map<std::string, CachedAnswer> cache;
};

struct GateRefusal {
  std::string code;
};
struct GateGo {};
using GateResult = std::variant<types::DecideResponse, GateRefusal, GateGo>;

GateResult check_ravik_local_gate(RavikClientState& state, const RavikSettings& settings,
                                  const std::optional<std::string>& key, const boost::json::object& session,
                                  MonoTime now, std::int64_t now_ms);

bool is_cloud_token_stale(const boost::json::object& session, std::int64_t now_ms,
                          std::chrono::milliseconds margin = std::chrono::milliseconds(5000));
bool is_session_token_stale(const std::optional<boost::json::object>& session, std::int64_t now_ms);

std::string ravik_decision_cache_key(std::string_view scope, std::string_view label, std::string_view prompt_version,
                                     const types::DecisionRequest& request);

RavikMode ravik_decision_mode_for_question(const boost::json::value& settings, const types::DecisionQuestion& question);

// SHA-256 over the sorted signatures (JSON of `name`, a zero byte, JSON of
// `parameters`), each followed by 0x01; lower-case hex.
std::string ravik_tool_catalogue_fingerprint(std::span<const boost::json::object> tools);

// The turn's offered tools without those its policy denies outright.
std::vector<boost::json::object> list_turn_allowed_tools(brain::Brain& brain, const boost::json::value& settings);
// The same filter over a given list and rule set.
std::vector<boost::json::object> drop_denied_tools(std::vector<boost::json::object> tools,
                                                   std::span<const brain::PermissionRule> rules);

struct DelegationOption {
  std::string id;     // "a1", "a2", ...
  std::string label;  // "name: description", cleaned and cut
};
std::vector<DelegationOption> build_delegation_candidates(
    std::span<const std::pair<std::string, std::string>> candidates, std::size_t questions);

std::optional<std::string> find_listed_option(const std::optional<std::string>& chosen,
                                              std::span<const std::string> options);

// Lower-case hex of SHA-256 over `bytes`.
using common::sha256_hex;

}  // namespace cvn::ravik

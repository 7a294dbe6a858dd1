#pragma once
// Why a model call failed, read from the wording of its failure sentence, and
// the process-wide cool-down table that ranks a failing model or provider
// last for a while. The phrases matched here are the ones the request
// sending, the error-reply reading and the clients write.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brain/providers/model_target.hpp"

namespace cvn::providers {

using MonoInstant = std::chrono::steady_clock::time_point;

enum class ProviderFailure : std::uint8_t {
  not_connected = 0,
  not_available = 1,
  usage_limit = 2,
  billing = 3,
  auth = 4,
  quota = 5,
  rate_limit = 6,
  context = 7,
  timeout = 8,
  server = 9,
  network = 10,
  not_found = 11,
  empty = 12,
  error = 13,
};

// "not-connected", "rate-limit", ...
std::string_view failure_kind_name(ProviderFailure kind);
// How long the kind cools its key; none for "context" and "error".
std::optional<std::chrono::seconds> cooldown_length(ProviderFailure kind);
// Kinds 0-4 cool the whole provider (route key), the others one model.
bool cools_whole_route(ProviderFailure kind);

// True when the text begins with a three-digit HTTP status in [low, high]
// that is not followed by a letter or digit.
bool status_code_in(std::string_view text, int low, int high);
// None only when there is no text.
std::optional<ProviderFailure> classify_provider_error(const std::optional<std::string>& text,
                                                       bool coding_assistant);
// True when the failure lets a call move on to the provider's next model at once.
bool should_try_next_model(const std::optional<std::string>& text);

// Key (a target label or a route key) -> expiry. One lock, held only for a
// lookup or a write; entries are overwritten or removed, never swept.
class CooldownTable {
 public:
  void set(const std::string& key, MonoInstant expiry);
  void erase(const std::string& key);
  // True when the key's expiry lies strictly after `at`.
  bool counts(const std::string& key, MonoInstant at) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, MonoInstant> expiry_;
};

// The table every model call of the process shares.
CooldownTable& process_cooldown_table();

// Nothing for "context" and "error".
void set_model_cooldown(const ModelTarget& target, ProviderFailure kind, MonoInstant now,
                        CooldownTable& table = process_cooldown_table());
// Ends both the model's and its provider's cool-down.
void clear_model_cooldown(const ModelTarget& target, CooldownTable& table = process_cooldown_table());
bool is_model_cooling_down(const ModelTarget& target, MonoInstant at,
                           const CooldownTable& table = process_cooldown_table());

// One failed candidate of a model call, in the order of the attempts.
struct CandidateFailure {
  ModelTarget target;
  ProviderFailure kind = ProviderFailure::error;
  std::string message;
};

// The text a model call fails with when every candidate failed.
std::string describe_no_model_available(const std::vector<CandidateFailure>& failures);

}  // namespace cvn::providers

#pragma once
// The health of one MCP server connection: its state machine (start,
// back-off, pause, trial request, give up, close), the admission of a
// request, the errors of an MCP operation and the texts the person sees.
// Pure functions over a record; times are epoch milliseconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::mcp {

// ---------------------------------------------------------------- errors

struct McpCallError {
  enum class Kind {
    Timeout,
    ConnectionFailed,
    NotMcp,
    ServerError,
    SignInRequired,
    SessionEnded,
    Busy,
    Paused,
    Disconnected,
    Stopped,
  };
  Kind kind = Kind::Disconnected;
  std::string text;                       // ConnectionFailed, NotMcp, ServerError
  std::optional<std::string> sign_in_at;  // SignInRequired: the resource-metadata address

  static McpCallError of(Kind k, std::string t = {}) { return McpCallError{k, std::move(t), std::nullopt}; }
  friend bool operator==(const McpCallError&, const McpCallError&) = default;
};

// The sentence the person reads.
std::string mcp_error_text(const McpCallError& e);

// ---------------------------------------------------------------- states

struct McpDeclared {};
struct McpStarting {
  bool installing = false;
};
struct McpReady {
  std::int64_t since_ms = 0;
};
struct McpBackoff {
  std::uint8_t attempt = 1;
  std::int64_t until_ms = 0;
};
struct McpOpen {
  std::int64_t until_ms = 0;
};
struct McpHalfOpen {
  bool probe = false;
};
struct McpFailed {
  std::string message;
};
struct McpClosed {};
struct McpNeedsReview {};

using McpConnectionState = std::variant<McpDeclared, McpStarting, McpReady, McpBackoff, McpOpen, McpHalfOpen,
                                        McpFailed, McpClosed, McpNeedsReview>;

// "declared", "starting", ... as the JSON form names them.
std::string_view mcp_state_name(const McpConnectionState& s);
boost::json::object mcp_state_to_json(const McpConnectionState& s);

struct McpConnectionHealth {
  McpConnectionState state = McpDeclared{};
  std::uint64_t jitter_seed = 0;
  std::int64_t probe_ms = 0;
  bool idle_stop = false;  // stdio servers stop after 10 idle minutes
  std::uint8_t timeouts = 0;
  std::uint8_t failures = 0;
  std::uint8_t start_attempts = 0;
  std::uint8_t pauses = 0;
};

// The seed: the first 8 bytes, little-endian, of SHA-256 of the identity.
std::uint64_t mcp_jitter_seed(std::string_view launch_identity);
// Command, NUL, then the arguments joined with NUL.
std::string stdio_launch_identity(std::string_view command, const std::vector<std::string>& args);

// ---------------------------------------------------------------- events

namespace health {
struct StartRequested {
  bool installing = false;
  std::int64_t at = 0;
};
struct Started {
  std::int64_t at = 0;
};
struct StartFailed {
  std::string message;
  std::int64_t at = 0;
};
struct Exited {
  std::int64_t at = 0;
};
struct Succeeded {
  std::int64_t at = 0;
};
struct TimedOut {
  std::int64_t at = 0;
};
struct Failed {
  std::int64_t at = 0;
};
struct AnsweredWithError {};
struct ProbeReleased {};
struct Tick {
  std::int64_t at = 0;
};
struct RetryRequested {};
struct CloseRequested {};
}  // namespace health

using McpHealthEvent =
    std::variant<health::StartRequested, health::Started, health::StartFailed, health::Exited, health::Succeeded,
                 health::TimedOut, health::Failed, health::AnsweredWithError, health::ProbeReleased, health::Tick,
                 health::RetryRequested, health::CloseRequested>;

struct McpHealthEffect {
  enum class Kind { Start, Stop, WakeAt, StateChanged };
  Kind kind;
  std::int64_t at = 0;  // WakeAt
  friend bool operator==(const McpHealthEffect&, const McpHealthEffect&) = default;
};

std::vector<McpHealthEffect> apply_health_event(McpConnectionHealth& h, const McpHealthEvent& event);

struct McpAdmission {
  enum class Kind { Go, NeedsStart, WaitUntil, Refused };
  Kind kind;
  std::int64_t until_ms = 0;  // WaitUntil
  std::string text;           // Refused
};

McpAdmission admit_mcp_request(McpConnectionHealth& h, std::int64_t now_ms);

using McpOutcome = std::variant<boost::json::value, McpCallError>;
McpHealthEvent health_event_for_outcome(const McpOutcome& outcome, std::int64_t now_ms);

McpConnectionState reported_state(const std::optional<McpConnectionState>& state, bool command_changed);

struct McpStatusText {
  std::string word;                    // "ready", "connecting", "error"
  std::optional<std::string> message;  // for the person
};
McpStatusText connection_status_text(const McpConnectionState& reported);

// Epoch milliseconds plus an offset, saturating.
std::int64_t add_saturating(std::int64_t a, std::int64_t b);

}  // namespace cvn::mcp

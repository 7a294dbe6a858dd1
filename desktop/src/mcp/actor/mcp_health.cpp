#include "mcp/actor/mcp_health.hpp"

#include <openssl/sha.h>

#include <array>
#include <limits>

namespace cvn::mcp {

namespace bj = boost::json;
using K = McpCallError::Kind;

std::string mcp_error_text(const McpCallError& e) {
  switch (e.kind) {
    case K::Timeout: return "the plugin did not answer in time";
    case K::ConnectionFailed: return "the connection failed: " + e.text;
    case K::NotMcp: return "the plugin answered something that is not MCP: " + e.text;
    case K::ServerError: return e.text;
    case K::SignInRequired: return "the plugin wants you to sign in again";
    case K::SessionEnded: return "the plugin ended its session";
    case K::Busy: return "the plugin is busy; try again in a moment";
    case K::Paused: return "the plugin is not answering; it is paused for a while";
    case K::Disconnected: return "the plugin was disconnected";
    case K::Stopped: return "stopped";
  }
  return {};
}

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::uint8_t bump(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

std::uint64_t splitmix64(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void begin_start(McpConnectionHealth& h, bool installing, std::vector<McpHealthEffect>& fx) {
  h.state = McpStarting{installing};
  fx.push_back({McpHealthEffect::Kind::Start});
}

void enter_backoff(McpConnectionHealth& h, std::int64_t at, std::string message, std::vector<McpHealthEffect>& fx) {
  static constexpr std::array<std::int64_t, 8> kBase{1, 2, 4, 8, 16, 32, 60, 60};
  if (h.start_attempts >= 8) {
    h.state = McpFailed{std::move(message)};
    return;
  }
  const std::uint8_t n = h.start_attempts;
  const auto factor = static_cast<std::int64_t>(800 + splitmix64(n ^ h.jitter_seed) % 401);
  const auto until = add_saturating(at, kBase[n] * factor);
  h.start_attempts = static_cast<std::uint8_t>(n + 1);
  h.state = McpBackoff{static_cast<std::uint8_t>(n + 1), until};
  fx.push_back({McpHealthEffect::Kind::WakeAt, until});
}

void open_circuit(McpConnectionHealth& h, std::int64_t at, std::vector<McpHealthEffect>& fx) {
  static constexpr std::array<std::int64_t, 6> kPause{30, 60, 120, 240, 480, 600};
  const auto until = add_saturating(at, kPause[std::min<std::size_t>(h.pauses, 5)] * 1000);
  h.pauses = bump(h.pauses);
  h.timeouts = 0;
  h.failures = 0;
  h.state = McpOpen{until};
  fx.push_back({McpHealthEffect::Kind::WakeAt, until});
}

void reset_counters(McpConnectionHealth& h) {
  h.timeouts = 0;
  h.failures = 0;
  h.start_attempts = 0;
  h.pauses = 0;
}

}  // namespace

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

std::string_view mcp_state_name(const McpConnectionState& s) {
  static constexpr std::array<std::string_view, 9> kNames{"declared", "starting", "ready",  "backoff",     "open",
                                                          "half_open", "error",   "closed", "needs_review"};
  return kNames[s.index()];
}

bj::object mcp_state_to_json(const McpConnectionState& s) {
  bj::object o;
  o["state"] = mcp_state_name(s);
  std::visit(Overload{
                 [&](const McpStarting& v) { o["installing"] = v.installing; },
                 [&](const McpBackoff& v) {
                   o["attempt"] = v.attempt;
                   o["untilMs"] = v.until_ms;
                 },
                 [&](const McpOpen& v) { o["untilMs"] = v.until_ms; },
                 [&](const McpFailed& v) { o["message"] = v.message; },
                 [](const auto&) {},
             },
             s);
  return o;
}

std::uint64_t mcp_jitter_seed(std::string_view identity) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest);
  std::uint64_t seed = 0;
  for (int i = 7; i >= 0; --i) seed = (seed << 8) | digest[i];
  return seed;
}

std::string stdio_launch_identity(std::string_view command, const std::vector<std::string>& args) {
  std::string id(command);
  id.push_back('\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) id.push_back('\0');
    id += args[i];
  }
  return id;
}

std::vector<McpHealthEffect> apply_health_event(McpConnectionHealth& h, const McpHealthEvent& event) {
  std::vector<McpHealthEffect> fx;
  const auto before = h.state.index();
  auto* half = std::get_if<McpHalfOpen>(&h.state);
  const bool closed = std::holds_alternative<McpClosed>(h.state);
  std::visit(
      Overload{
          [&](const health::AnsweredWithError&) {
            if (half && half->probe) {
              h.state = McpReady{h.probe_ms};
              h.timeouts = h.failures = h.pauses = 0;
            }
          },
          [&](const health::ProbeReleased&) {
            if (half && half->probe) half->probe = false;
          },
          [&](const health::StartRequested& e) {
            if (closed) return;
            const auto* b = std::get_if<McpBackoff>(&h.state);
            if (std::holds_alternative<McpFailed>(h.state)) h.start_attempts = 0;
            if (std::holds_alternative<McpDeclared>(h.state) || (b && b->until_ms <= e.at) ||
                std::holds_alternative<McpFailed>(h.state))
              begin_start(h, e.installing, fx);
          },
          [&](const health::Started& e) {
            if (!std::holds_alternative<McpStarting>(h.state)) return;
            reset_counters(h);
            h.state = McpReady{e.at};
          },
          [&](const health::StartFailed& e) {
            if (std::holds_alternative<McpStarting>(h.state)) enter_backoff(h, e.at, e.message, fx);
          },
          [&](const health::Exited& e) {
            if (std::holds_alternative<McpReady>(h.state) || std::holds_alternative<McpOpen>(h.state) || half) {
              h.timeouts = h.failures = 0;
              enter_backoff(h, e.at, "The server exited.", fx);
            } else if (std::holds_alternative<McpStarting>(h.state)) {
              enter_backoff(h, e.at, "The server exited while starting.", fx);
            }
          },
          [&](const health::Succeeded& e) {
            if (std::holds_alternative<McpReady>(h.state) || half) {
              if (half) h.pauses = 0;
              h.timeouts = h.failures = 0;
              h.state = McpReady{e.at};
            }
          },
          [&](const health::TimedOut& e) {
            if (std::holds_alternative<McpReady>(h.state)) {
              h.timeouts = bump(h.timeouts);
              h.state = McpReady{e.at};
              if (h.timeouts >= 2) open_circuit(h, e.at, fx);
            } else if (half) {
              open_circuit(h, e.at, fx);
            }
          },
          [&](const health::Failed& e) {
            if (std::holds_alternative<McpReady>(h.state)) {
              h.failures = bump(h.failures);
              h.state = McpReady{e.at};
              if (h.failures >= 3) open_circuit(h, e.at, fx);
            } else if (half) {
              open_circuit(h, e.at, fx);
            }
          },
          [&](const health::Tick& e) {
            if (const auto* r = std::get_if<McpReady>(&h.state)) {
              if (h.idle_stop && e.at - r->since_ms >= 600'000) {
                h.state = McpDeclared{};
                fx.push_back({McpHealthEffect::Kind::Stop});
              }
            } else if (const auto* b = std::get_if<McpBackoff>(&h.state); b && b->until_ms <= e.at) {
              begin_start(h, false, fx);
            } else if (const auto* o = std::get_if<McpOpen>(&h.state); o && o->until_ms <= e.at) {
              h.state = McpHalfOpen{false};
            }
          },
          [&](const health::RetryRequested&) {
            if (!std::holds_alternative<McpFailed>(h.state)) return;
            h.start_attempts = 0;
            begin_start(h, false, fx);
          },
          [&](const health::CloseRequested&) {
            if (closed) return;
            h.state = McpClosed{};
            fx.push_back({McpHealthEffect::Kind::Stop});
          },
      },
      event);
  if (h.state.index() != before) fx.push_back({McpHealthEffect::Kind::StateChanged});
  return fx;
}

McpAdmission admit_mcp_request(McpConnectionHealth& h, std::int64_t now) {
  using A = McpAdmission::Kind;
  return std::visit(Overload{
                        [](const McpDeclared&) { return McpAdmission{A::NeedsStart}; },
                        [](const McpStarting&) { return McpAdmission{A::NeedsStart}; },
                        [](const McpNeedsReview&) { return McpAdmission{A::NeedsStart}; },
                        [](const McpReady&) { return McpAdmission{A::Go}; },
                        [&](const McpBackoff& b) {
                          return now < b.until_ms ? McpAdmission{A::WaitUntil, b.until_ms}
                                                  : McpAdmission{A::NeedsStart};
                        },
                        [&](const McpOpen& o) {
                          if (now < o.until_ms) return McpAdmission{A::WaitUntil, o.until_ms};
                          h.state = McpHalfOpen{true};
                          h.probe_ms = now;
                          return McpAdmission{A::Go};
                        },
                        [&](McpHalfOpen& half) {
                          if (half.probe && now - h.probe_ms <= 304'999) return McpAdmission{A::WaitUntil, now};
                          half.probe = true;
                          h.probe_ms = now;
                          return McpAdmission{A::Go};
                        },
                        [&](const McpFailed&) {
                          h.start_attempts = 0;
                          return McpAdmission{A::NeedsStart};
                        },
                        [](const McpClosed&) {
                          return McpAdmission{A::Refused, 0, "This connection was closed."};
                        },
                    },
                    h.state);
}

McpHealthEvent health_event_for_outcome(const McpOutcome& outcome, std::int64_t now) {
  if (const auto* e = std::get_if<McpCallError>(&outcome)) {
    if (e->kind == K::ServerError || e->kind == K::SignInRequired) return health::AnsweredWithError{};
    if (e->kind == K::Timeout) return health::TimedOut{now};
    return health::Failed{now};
  }
  const auto& v = std::get<bj::value>(outcome);
  if (v.is_object())
    if (const auto* flag = v.get_object().if_contains("isError"); flag && flag->is_bool() && flag->get_bool())
      return health::AnsweredWithError{};
  return health::Succeeded{now};
}

McpConnectionState reported_state(const std::optional<McpConnectionState>& state, bool command_changed) {
  if (command_changed) return McpNeedsReview{};
  if (!state) return McpDeclared{};
  return *state;
}

McpStatusText connection_status_text(const McpConnectionState& s) {
  return std::visit(Overload{
                        [](const McpStarting&) { return McpStatusText{"connecting", std::nullopt}; },
                        [](const McpBackoff&) { return McpStatusText{"connecting", std::nullopt}; },
                        [](const McpOpen&) {
                          return McpStatusText{"error", "The plugin is not answering; it is paused for a while."};
                        },
                        [](const McpFailed& f) { return McpStatusText{"error", f.message}; },
                        [](const McpClosed&) { return McpStatusText{"error", "The plugin was disconnected."}; },
                        [](const McpNeedsReview&) {
                          return McpStatusText{"error", "Its command changed; review it in Plugins before it runs."};
                        },
                        [](const auto&) { return McpStatusText{"ready", std::nullopt}; },
                    },
                    s);
}

}  // namespace cvn::mcp

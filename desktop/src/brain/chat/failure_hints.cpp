#include "brain/chat/failure_hints.hpp"

#include <initializer_list>

#include <boost/json/object.hpp>

#include "brain/chat/outgoing.hpp"
#include "brain/providers/cli_agent_descriptors.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

bool is_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// After the first place where the lower-cased label is followed by the
// marker: whether the rest holds one of the phrases.
bool marker_then_any(std::string_view lower, std::string_view label, std::string_view marker,
                     std::initializer_list<std::string_view> phrases) {
  const std::string needle = common::lower_unicode(label, common::InvalidBytes::keep) + std::string(marker);
  const auto at = lower.find(needle);
  if (at == std::string_view::npos) return false;
  return contains_any(lower.substr(at), phrases);
}

}  // namespace

bool starts_with_status_code(std::string_view text, std::string_view code) {
  if (!text.starts_with(code)) return false;
  return text.size() == code.size() || !is_word_char(text[code.size()]);
}

bool starts_with_server_status(std::string_view text) {
  if (text.size() < 3 || text[0] != '5' || !(text[1] >= '0' && text[1] <= '9') || !(text[2] >= '0' && text[2] <= '9'))
    return false;
  return starts_with_status_code(text, text.substr(0, 3));
}

bool mentions_zero_limit(std::string_view text) {
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::keep);
  for (auto at = lower.find("limit:"); at != std::string::npos; at = lower.find("limit:", at + 1)) {
    auto i = at + 6;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\n' || lower[i] == '\r')) ++i;
    if (i < lower.size() && lower[i] == '0') return true;
  }
  return false;
}

const providers::CliAgentKind* cli_agent_needs_sign_in_in(std::string_view text) {
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::keep);
  for (const auto& kind : providers::cli_agent_kinds()) {
    if (marker_then_any(lower, kind.label, " could not answer:",
                        {"failed to authenticate", "authentication_error", "authentication failed", "oauth",
                         "not logged in", "not signed in", "/login", "auth login", "log in again", "login again",
                         "sign in again", "login required", "please log in", "please login", "please sign in",
                         "invalid api key", "invalid_api_key", "token expired", "token has expired", "unauthorized",
                         "401"}))
      return &kind;
    if (marker_then_any(lower, kind.label, " failed:",
                        {"not logged in", "not signed in", "please run /login", "auth login", "codex login",
                         "grok login", "cursor-agent login", "login required", "please log in", "please login"}))
      return &kind;
  }
  return nullptr;
}

const providers::CliAgentKind* cli_agent_not_installed_in(std::string_view text) {
  for (const auto& kind : providers::cli_agent_kinds()) {
    const std::string label(kind.label);
    if (text.find(label + " is not installed on this computer") != std::string_view::npos ||
        text.find(label + " is not installed.") != std::string_view::npos)
      return &kind;
  }
  return nullptr;
}

FailureClass classify_failure(std::string_view text) {
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::keep);
  FailureClass out{std::string(text), "generic", std::nullopt};
  const auto set = [&](std::string_view category, std::optional<std::string> action = std::nullopt) {
    out.category = category;
    out.action = std::move(action);
    return out;
  };
  if (cli_agent_needs_sign_in_in(text)) return set("auth", "cli-sign-in");
  if (cli_agent_not_installed_in(text)) return set("setup", "cli-install");
  if (contains_any(lower, {"no api key"})) return set("no-key", "open-settings");
  if (contains_any(lower, {"sign in to corvane", "not signed in to corvane", "corvane session expired"}))
    return set("auth", "open-settings");
  if (starts_with_status_code(text, "402") ||
      contains_any(lower, {"payment required", "credit balance", "insufficient credit", "balance is insufficient"})) {
    out.message = "Out of Corvane credits — your balance can’t cover this request. Top up to keep going.";
    return set("billing", "open-billing");
  }
  if (starts_with_status_code(text, "401") || starts_with_status_code(text, "403") ||
      contains_any(lower, {"api key not valid", "invalid x-api-key", "check that your api key"}))
    return set("auth", "open-settings");
  if (contains_any(lower, {"daily/free-tier quota", "quota is used up", "used up its model quota"}))
    return set("quota", "open-settings");
  if (starts_with_status_code(text, "429") || contains_any(lower, {"rate limit"})) return set("rate-limit");
  if (starts_with_server_status(text) || contains_any(lower, {"temporary error", "overloaded", "did not respond"}))
    return set("server");
  if (contains_any(lower, {"network error", "failed to fetch", "connection"})) return set("network");
  if (contains_any(lower, {"cannot read this browser page", "cannot act on this browser page", "block extensions"}))
    return set("page-restricted");
  return out;
}

std::string model_failure_hint(std::string_view text) {
  if (text.empty()) return {};
  const std::string lower = common::lower_unicode(text, common::InvalidBytes::keep);
  if (contains_any(lower, {"daily/free-tier quota", "quota is used up", "used up its model quota", "free_tier"}) ||
      mentions_zero_limit(text))
    return " (free-tier quota used up for that model)";
  if (starts_with_status_code(text, "429") || contains_any(lower, {"rate limit"})) return " (rate-limited)";
  if (starts_with_status_code(text, "404") || contains_any(lower, {"not found", "model name may be wrong"}))
    return " (model not found for your key)";
  if (starts_with_server_status(text) ||
      contains_any(lower, {"temporary error", "overloaded", "unavailable", "did not respond"}))
    return " (provider temporarily overloaded)";
  return {};
}

void post_ui_error(brain::Brain& brain, std::string_view text) {
  const FailureClass c = classify_failure(text);
  boost::json::object message{
      {"type", "error"}, {"error", c.message}, {"category", c.category}, {"action", c.action.value_or("")}};
  const providers::CliAgentKind* agent = nullptr;
  if (c.action == "cli-sign-in")
    agent = cli_agent_needs_sign_in_in(text);
  else if (c.action == "cli-install")
    agent = cli_agent_not_installed_in(text);
  if (agent) {
    message["agent"] = agent->id;
    message["agentLabel"] = agent->label;
  }
  post_ui_message(brain, std::move(message));
}

}  // namespace cvn::chat

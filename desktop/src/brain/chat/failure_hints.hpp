#pragma once
// Failures of model providers, coding assistants and browser tools arrive as
// free texts. Before one reaches the chat it is sorted into a category with
// an optional action for the person (sign in or install a coding assistant,
// open the settings, open billing).
#include <optional>
#include <string>
#include <string_view>

namespace cvn::providers {
struct CliAgentKind;
}
namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

struct FailureClass {
  std::string message;   // the text shown; replaced only for billing
  std::string category;  // auth, setup, no-key, billing, quota, rate-limit, server, network, page-restricted, generic
  std::optional<std::string> action;  // cli-sign-in, cli-install, open-settings, open-billing
};

FailureClass classify_failure(std::string_view text);
// " (rate-limited)" and its siblings, or "".
std::string model_failure_hint(std::string_view text);

// The coding assistant whose sign-in the text says has lapsed / that the
// text says is not installed (case counts in the latter).
const providers::CliAgentKind* cli_agent_needs_sign_in_in(std::string_view text);
const providers::CliAgentKind* cli_agent_not_installed_in(std::string_view text);

// The text begins with the code and the next character is no letter, digit or "_".
bool starts_with_status_code(std::string_view text, std::string_view code);
bool starts_with_server_status(std::string_view text);
// "limit:" followed, after white space, by the digit 0.
bool mentions_zero_limit(std::string_view text);

// Posts {"type": "error", "error", "category", "action", "agent"?, "agentLabel"?}.
void post_ui_error(brain::Brain& brain, std::string_view text);

}  // namespace cvn::chat

#pragma once
// Provider-neutral chat messages. A message is a JSON object read member by
// member: unknown members are kept, a member of the wrong JSON type counts as
// absent. The preparation steps below never change the caller's list.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/model_target.hpp"

namespace cvn::providers {

// A tool call the model asked for. Its JSON form inside `toolCalls` is
// {"id", "name", "args"} plus "thoughtSignature" only when set.
struct ToolCall {
  std::string id;
  std::string name;
  boost::json::value args;
  std::optional<std::string> thought_signature;  // only Gemini sets it

  boost::json::value to_json() const;
  // Lenient: members of the wrong type read as empty.
  static ToolCall from_json(const boost::json::value& v);
};

// The reply of one model call: filled by a client, completed by the model
// call with fallback.
struct ModelReply {
  std::string reply_text;
  std::vector<ToolCall> reply_tool_calls;
  std::vector<std::string> reply_tool_notes;
  std::optional<std::string> reply_cost_currency;
  double reply_cost_amount = 0.0;  // meaningful only with a currency
  std::optional<std::string> provider_model;
  std::optional<std::string> switched_to;
  std::optional<std::string> switched_from;
  std::optional<std::string> switch_reason;
  std::optional<std::string> served_by;
  std::optional<std::string> route_from;
  std::optional<std::string> route_reason;
  std::optional<std::string> route_detail;
  boost::json::value reply_message;  // the answer as an assistant message object
  std::optional<boost::json::value> reply_usage;
};

// The chat router's folding of a user message's attached files into its text
// (the message without `files`). Empty: messages pass unchanged.
using FoldAttachedFiles = std::function<boost::json::value(const boost::json::value&)>;

// Once per model call: each message through clear_trace_only_text.
boost::json::array copy_messages_for_call(const boost::json::array& messages);
// Per hosted candidate: each message through prepare_message_for_target.
boost::json::array prepare_messages_for_target(const boost::json::array& messages, const ModelTarget& target);
// Per coding-assistant candidate: tool traffic turned into text.
boost::json::array prepare_messages_for_coding_assistant(const boost::json::array& messages);
// Inside a hosted client: attached files folded in, consecutive user
// messages merged into one.
boost::json::array prepare_provider_messages(const boost::json::array& messages, const FoldAttachedFiles& fold);

boost::json::value clear_trace_only_text(const boost::json::value& message);
boost::json::value prepare_message_for_target(const boost::json::value& message, std::string_view provider,
                                              std::string_view label);
boost::json::value flatten_message_for_coding_assistant(const boost::json::value& message);

// True when every non-blank line is a "[called name(...)]" or
// "[result of name]..." trace line (and there is at least one).
bool is_tool_trace_only(std::string_view text);
// White-space runs become one blank; beyond `limit` characters the text is
// cut and "…" appended.
std::string collapse_text(std::string_view text, std::size_t limit);
// "{name} returned: {content}" of one tool result.
std::string tool_result_line(const boost::json::value& result);

}  // namespace cvn::providers

#pragma once
// The OpenAI-compatible client: one model call to a chat-completions
// endpoint, read whole or as a server-sent event stream whose content deltas
// go to the page while they arrive and whose tool-call fragments are put
// together by index.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/hosted_call.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/openai_request.hpp"
#include "brain/providers/provider_response.hpp"

namespace cvn::providers {

// One tool call of a stream as its fragments built it up.
struct StreamToolCallEntry {
  std::string id;
  std::string name;
  std::string arguments;
};

// The entries, already in key order, as tool calls: unnamed entries dropped,
// an empty id made up as "call_" and 8 characters of 0-9a-z, the arguments
// ("{}" when empty) read as JSON, an empty object when they do not parse.
std::vector<ToolCall> finish_stream_tool_calls(const std::vector<StreamToolCallEntry>& entries);
// {"id", "name", "args"} per call, in order.
boost::json::array tool_calls_to_json(const std::vector<ToolCall>& calls);

struct CompatStreamState {
  std::string text;
  std::optional<boost::json::value> usage;  // the last truthy one
  std::string served_model;                 // the first one named
  std::map<std::int64_t, StreamToolCallEntry> tool_calls;
  std::map<std::int64_t, bool> choices_finished;  // by choice index: a non-null finish_reason came
};

// Every choice seen carried a non-null finish_reason (the stream also counts
// as complete when "[DONE]" came).
bool all_choices_finished(const CompatStreamState& state);

// Applies one event; never ends the stream.
void parse_chat_completions_event(const boost::json::value& event, CompatStreamState& state,
                                  const TextCallback& on_text);
// The `tool_calls` of a whole reply, none dropped and no id made up.
std::vector<ToolCall> read_reply_tool_calls(const boost::json::array& tool_calls);
// reply_text, reply_tool_calls and the assistant reply_message.
ModelReply build_compat_reply(std::string text, std::vector<ToolCall> calls);

// POST of `body` with `headers` in order to `url`, made anew per attempt. The
// captured values are taken by reference and must outlive the call.
RequestBuilder build_compat_request(const std::string& url, const HeaderList& headers, const std::string& body);

// The inputs are read while the call runs: keep them alive until it ends.
boost::asio::awaitable<Outcome<ModelReply>> complete_chat_completions(const ModelCallEnv& env, const ProviderConfig& config,
                                                               const boost::json::array& conversation,
                                                               const boost::json::array& tool_defs,
                                                               const std::string& system_prompt,
                                                               const OpenAiCallSettings& settings);
boost::asio::awaitable<Outcome<ModelReply>> stream_chat_completions(const ModelCallEnv& env, const ProviderConfig& config,
                                                             const boost::json::array& conversation,
                                                             const boost::json::array& tool_defs,
                                                             const std::string& system_prompt, TextCallback on_text,
                                                             const OpenAiCallSettings& settings);

// The row of the provider attempt's client table:
//   register_provider_client(ClientKind::openai_compatible, openai_compatible_client_row(settings));
ProviderClientRow openai_compatible_client_row(OpenAiCallSettings settings);

}  // namespace cvn::providers

#pragma once
// The Anthropic client: one Messages call read whole or as server-sent
// events (message and content-block events with text, thinking, signature
// and tool-input deltas), turned into the provider-neutral reply with the
// thinking blocks the next request sends back, and the token usage.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/anthropic_request.hpp"
#include "brain/providers/gemini_stream.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/provider_attempt.hpp"

namespace cvn::providers {

inline constexpr std::string_view kAnthropicLabel = "Claude (Anthropic)";

struct AnthropicCallSettings {
  HostedCallLimits limits;
  FoldAttachedFiles fold_files;  // the chat router's folding of attached files
};

struct AnthropicBlock {
  enum class Kind { tool_use, thinking, redacted_thinking, other };
  Kind kind = Kind::other;
  std::string id;            // tool use
  std::string name;          // tool use
  std::string partial_json;  // tool use
  std::string thinking;      // thinking
  std::string signature;     // thinking
  boost::json::value data;   // redacted thinking
  bool stopped = false;      // its content_block_stop arrived
};

struct AnthropicStreamState {
  std::string text;
  std::map<std::int64_t, AnthropicBlock> blocks;  // walked in ascending index order
  // The provider's running totals: message_start gives the first, each
  // message_delta that names a field replaces it.
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  bool message_stopped = false;  // the message_stop event arrived
};

struct AnthropicBlocks {
  std::vector<ToolCall> tool_calls;
  boost::json::array thinking;  // {"type": "thinking", ...} / {"type": "redacted_thinking", ...}
};

// One stream event; never ends the stream. Empty callbacks are not called.
std::optional<std::string> parse_anthropic_event(const boost::json::value& event, AnthropicStreamState& state,
                                                 const TextCallback& on_text, const TextCallback& on_thinking);
AnthropicBlocks collect_anthropic_blocks(const std::map<std::int64_t, AnthropicBlock>& blocks);
// Set when message_stop has not come while a tool-use block is still open.
bool anthropic_cut_off_in_tool_call(const AnthropicStreamState& state);
boost::json::object anthropic_tool_call_json(const ToolCall& call);
// The reply of a non-streaming call's body.
ModelReply read_anthropic_reply(const boost::json::value& body);

boost::asio::awaitable<Outcome<ModelReply>> anthropic_complete(const ModelCallEnv& env, const ProviderConfig& config,
                                                        const boost::json::array& conversation,
                                                        const boost::json::array& tool_defs,
                                                        std::string system_prompt, AnthropicCallSettings settings);
boost::asio::awaitable<Outcome<ModelReply>> anthropic_stream(const ModelCallEnv& env, const ProviderConfig& config,
                                                      const boost::json::array& conversation,
                                                      const boost::json::array& tool_defs, std::string system_prompt,
                                                      TextCallback on_text, TextCallback on_thinking,
                                                      AnthropicCallSettings settings);

// The row of the provider attempt's client table:
//   register_provider_client(ClientKind::anthropic, anthropic_client_row(settings));
ProviderClientRow anthropic_client_row(AnthropicCallSettings settings);

}  // namespace cvn::providers

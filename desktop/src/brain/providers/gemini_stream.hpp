#pragma once
// The Gemini client: one call through generateContent (the reply read whole)
// or streamGenerateContent (server-sent events passed on piece by piece),
// turned into the provider-neutral reply with the provider's tool-call ids
// (made up where it sends none), the thought
// signatures the next request sends back, and the token usage.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/gemini_request.hpp"
#include "brain/providers/hosted_call.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/provider_response.hpp"
#include "brain/providers/send.hpp"

namespace cvn::providers {

inline constexpr std::string_view kGeminiLabel = "Google Gemini";

struct GeminiCallSettings {
  HostedCallLimits limits;
  FoldAttachedFiles fold_files;   // the chat router's folding of attached files
  GoogleTokenSource google_token;  // empty: a Google sign-in call fails as not signed in
};

struct GeminiReadState {
  std::string text;
  std::optional<std::string> signature;  // the first usable part-level one; never replaced
  std::vector<ToolCall> tool_calls;
  boost::json::value usage;  // the latest non-null usageMetadata of a stream
  bool finished = false;     // a candidate carried a finishReason
};

// The parts of the first candidate, or null.
const boost::json::array* gemini_parts(const boost::json::value& reply);
// Empty callbacks are not called.
void read_gemini_parts(const boost::json::array& parts, GeminiReadState& state, const TextCallback& on_text,
                       const TextCallback& on_thinking);
// One stream event; never ends the stream.
std::optional<std::string> parse_gemini_event(const boost::json::value& event, GeminiReadState& state,
                                              const TextCallback& on_text, const TextCallback& on_thinking);
ModelReply build_gemini_reply(GeminiReadState state);

boost::asio::awaitable<Outcome<ModelReply>> gemini_complete(const ModelCallEnv& env, const ProviderConfig& config,
                                                     const boost::json::array& conversation,
                                                     const boost::json::array& tool_defs, std::string system,
                                                     bool mixed_gemini_models, GeminiCallSettings settings);
boost::asio::awaitable<Outcome<ModelReply>> gemini_stream(const ModelCallEnv& env, const ProviderConfig& config,
                                                   const boost::json::array& conversation,
                                                   const boost::json::array& tool_defs, std::string system,
                                                   bool mixed_gemini_models, TextCallback on_text,
                                                   TextCallback on_thinking, GeminiCallSettings settings);

// The row of the provider attempt's client table:
//   register_provider_client(ClientKind::gemini, gemini_client_row(settings));
ProviderClientRow gemini_client_row(GeminiCallSettings settings);

}  // namespace cvn::providers

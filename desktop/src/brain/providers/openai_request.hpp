#pragma once
// The OpenAI-style chat-completions request: address, headers and JSON body
// for the providers "openai" (API key), "custom", "local" and "cloud", and the
// small JSON readers and limits the hosted clients of this folder share.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/messages.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/request_builders.hpp"
#include "brain/providers/send.hpp"
#include "common/result.hpp"

namespace cvn::providers {

// The device-link bearer token for calls to the maker's cloud (the cloud
// link's get_cloud_link_token), or its sentence for the person.
using CloudTokenSource = std::function<boost::asio::awaitable<Result<std::string>>(const ModelCallEnv&)>;

inline constexpr std::string_view kCloudSignInNeeded = "Sign in to Corvane to use the cloud models.";

// What the OpenAI-compatible client needs beyond the call and its env. The
// defaults are the program's.
struct OpenAiCallSettings {
  // Looked for, lower-cased, in a custom base URL to add the attribution headers.
  std::string openrouter_host = "openrouter.ai";
  // Sent as `HTTP-Referer` to OpenRouter.
  std::string project_url = "https://corvane.app";
  // The chat router's folding of attached files into a user message.
  FoldAttachedFiles fold_files;
  // Empty: a cloud call fails with kCloudSignInNeeded.
  CloudTokenSource cloud_token;
};

// Limits of one hosted call: the reply head, silence in a stream, retries.
inline constexpr std::uint64_t kHostedResponseTimeoutMs = 60'000;
inline constexpr std::uint64_t kHostedIdleTimeoutMs = 60'000;
inline constexpr std::uint32_t kHostedMaxRetries = 3;

// The member of an object; null when absent or `v` is no object.
const boost::json::value* json_field(const boost::json::value& v, std::string_view key);
// The member's text when it is a string; "" otherwise (also for a non-object).
std::string json_str_field(const boost::json::value& v, std::string_view key);

// "data:<mediaType>;base64,<data>" as an `image_url` part.
boost::json::object image_url_part(const boost::json::value& image);
// {"id", "type": "function", "function": {"name", "arguments"}}.
boost::json::object to_wire_tool_call(const boost::json::value& call);
// {"type": "function", "function": {"name", "description", "parameters"}}.
boost::json::object to_wire_tool_declaration(const boost::json::value& tool);
// Whether one of the tools is one of Orrin's.
bool has_orrin_tools(const boost::json::array& tools);
// "low", "high"; "minimal" -> "none"; anything else "medium".
std::string map_reasoning_effort(std::string_view effort);
// gpt-5* or o<digit>*, any case, unless it contains "chat-latest".
bool is_reasoning_model(std::string_view model);

std::string chat_completions_url(const ProviderConfig& config, const ProviderEndpoints& endpoints);
HeaderList api_key_headers(const ProviderConfig& config, const OpenAiCallSettings& settings);
// The cloud's device-link headers, or the API-key headers; fails only when
// the device-link token cannot be had.
boost::asio::awaitable<Result<HeaderList>> chat_completions_headers(const ModelCallEnv& env,
                                                                    const ProviderConfig& config,
                                                                    const OpenAiCallSettings& settings);
// Never fails. Without `stream`/`stream_options` (the stream adds them).
boost::json::object build_chat_completions_body(const ProviderConfig& config, const boost::json::array& conversation,
                                                const boost::json::array& tools, std::string_view system_prompt,
                                                const FoldAttachedFiles& fold = {});
// The provider's name inside the send step's sentences.
std::string compat_provider_label(const ProviderConfig& config);

}  // namespace cvn::providers

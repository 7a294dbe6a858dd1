#pragma once
// The OpenAI-style chat-completions request: address, headers and JSON body
// for the providers "openai" (API key), "custom", "local" and "cloud", and the
// surroundings every hosted client of this folder is called with.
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

#include "brain/providers/chatgpt_auth.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/request_builders.hpp"
#include "brain/providers/send.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::providers {

// The device-link bearer token for calls to the maker's cloud (the cloud
// link's get_cloud_link_token), or its sentence for the person.
using CloudTokenSource = std::function<boost::asio::awaitable<Result<std::string>>(brain::Brain&)>;

inline constexpr std::string_view kCloudSignInNeeded = "Sign in to Corvane to use the cloud models.";

// What a hosted client reaches besides the inputs of its call. The defaults
// are the program's; tests point the addresses at a loopback server.
struct HostedClientEnv {
  ProviderEndpoints endpoints;
  // Looked for, lower-cased, in a custom base URL to add the attribution headers.
  std::string openrouter_host = "openrouter.ai";
  // Sent as `HTTP-Referer` to OpenRouter.
  std::string project_url = "https://corvane.app";
  ChatgptAuthSettings chatgpt_auth;
  // Posts the send step's notices to the page; empty: they are dropped.
  PostUiMessage post_ui;
  // The chat router's folding of attached files into a user message.
  FoldAttachedFiles fold_files;
  // Empty: a cloud call fails with kCloudSignInNeeded.
  CloudTokenSource cloud_token;
  SendSettings send;
};

// A client's answer: the reply, or a failure with a sentence (none: cancelled).
using HostedCallResult = std::expected<ModelReply, std::optional<std::string>>;
// Receives one piece of answer or thinking text.
using HostedDeltaFn = std::function<void(std::string_view)>;

// The member's text when it is a string; "" otherwise (also for a non-object).
std::string json_str_field(const boost::json::value& v, std::string_view key);

// "data:<mediaType>;base64,<data>" as an `image_url` part.
boost::json::object image_url_part(const boost::json::value& image);
// {"id", "type": "function", "function": {"name", "arguments"}}.
boost::json::object to_wire_tool_call(const boost::json::value& call);
// {"type": "function", "function": {"name", "description", "parameters"}}.
boost::json::object to_wire_tool_declaration(const boost::json::value& tool);
// One of Orrin's 41 errand tools or its 5 window tools (exact, case-sensitive).
bool is_orrin_tool(std::string_view name);
bool has_orrin_tools(const boost::json::array& tools);
// "low", "high"; "minimal" -> "none"; anything else "medium".
std::string map_reasoning_effort(std::string_view effort);
// gpt-5* or o<digit>*, any case, unless it contains "chat-latest".
bool is_reasoning_model(std::string_view model);

std::string chat_completions_url(const ProviderConfig& config, const ProviderEndpoints& endpoints);
HeaderList api_key_headers(const ProviderConfig& config, const HostedClientEnv& env);
// The cloud's device-link headers, or the API-key headers; fails only when
// the device-link token cannot be had.
boost::asio::awaitable<Result<HeaderList>> chat_completions_headers(brain::Brain& brain, const ProviderConfig& config,
                                                                    const HostedClientEnv& env);
// Never fails. Without `stream`/`stream_options` (the stream adds them).
boost::json::object build_chat_completions_body(const ProviderConfig& config, const boost::json::array& conversation,
                                                const boost::json::array& tools, std::string_view system_prompt,
                                                const FoldAttachedFiles& fold = {});
// The provider's name inside the send step's sentences.
std::string compat_provider_label(const ProviderConfig& config);

}  // namespace cvn::providers

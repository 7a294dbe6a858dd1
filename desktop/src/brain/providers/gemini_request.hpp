#pragma once
// The Gemini request: the model URL, the header list (API key or Google
// sign-in) and the generateContent body, built from one call's settings, its
// conversation, tools and system text. Every object keeps its keys in the
// order they go out on the wire.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/messages.hpp"
#include "brain/providers/openai_request.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/request_builders.hpp"
#include "common/result.hpp"

namespace cvn::providers {

struct ModelCallEnv;

// The Google sign-in's current access token and its quota project (empty
// when the sign-in has none).
struct GoogleAccessToken {
  std::string access_token;
  std::string project;
};
// The cloud link's get_google_access_token: the token, or its sentence for
// the person.
using GoogleTokenSource = std::function<boost::asio::awaitable<Result<GoogleAccessToken>>(const ModelCallEnv&)>;

// What a Google sign-in call fails with while no sign-in source is wired in.
inline constexpr std::string_view kGoogleNotSignedIn =
    "Not signed in to Google. Open Settings → Providers and sign in with Google.";
inline constexpr std::string_view kSkipThoughtSignature = "skip_thought_signature_validator";

// A copy of the member; null when absent or `v` is no object.
boost::json::value json_field_copy(const boost::json::value& v, std::string_view key);

// "gemini-" followed by a digit 3 to 9 anywhere in the ASCII-lower-cased id.
bool is_gemini_3_or_later(std::string_view model);
// "low", "high", "minimal" pass; anything else "medium".
std::string gemini_thinking_level(std::string_view effort);
// "minimal" 512, "low" 2048, "high" 24576, anything else 8192 (exact match).
std::int64_t gemini_thinking_budget(std::string_view effort);

// Keeps type (upper-cased), description, enum, items, properties and a
// non-empty required, at every depth; an array gives {}, scalars pass.
boost::json::value to_gemini_schema(const boost::json::value& schema);
// {"inline_data": {"mime_type", "data"}} of one {mediaType, data} entry.
boost::json::object to_gemini_image(const boost::json::value& image);
// A string unchanged; null or absent ""; anything else its compact JSON.
std::string tool_result_text(const boost::json::value* content);

struct GeminiFunctionResponse {
  boost::json::object part;               // {"functionResponse": {...}}
  std::optional<boost::json::object> image;  // the result's picture, sent after the responses
};
GeminiFunctionResponse to_gemini_function_response(const boost::json::value& result);
boost::json::object to_gemini_function_declaration(const boost::json::value& tool);

// `messages` is the call's conversation; the attached files are folded in
// and consecutive user messages merged here. Never fails.
boost::json::object build_gemini_body(const ProviderConfig& config, const boost::json::array& messages,
                                      const boost::json::array& tools, std::string_view system,
                                      bool mixed_gemini_models, const FoldAttachedFiles& fold = {});

// <endpoint>/v1beta/models/<model>:generateContent, or
// :streamGenerateContent?alt=sse when streaming.
std::string gemini_request_url(const ProviderConfig& config, bool stream, const ProviderEndpoints& endpoints);

// The API key header, or the Google sign-in's bearer token (with its quota
// project); fails only when the sign-in gives no token. An empty source
// counts as not signed in.
boost::asio::awaitable<Result<HeaderList>> build_gemini_headers(const ProviderConfig& config,
                                                                const ModelCallEnv& env,
                                                                const GoogleTokenSource& google_token);

}  // namespace cvn::providers

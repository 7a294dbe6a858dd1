#pragma once
// The Anthropic Messages request: the header list (API key or OAuth token)
// and the JSON body with its keys in wire order, the thinking blocks and
// signatures of earlier replies sent back unchanged.
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/messages.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/request_builders.hpp"

namespace cvn::providers {

// The provider's published prefix of OAuth access tokens (compared lower-cased).
inline constexpr std::string_view kAnthropicOauthPrefix = "sk-ant-oat";

// "low"/"minimal" -> "low", "high" -> "high", anything else "medium".
std::string anthropic_effort_level(std::string_view reasoning_effort);
// Temperature and top_p go out unless the model is an opus 4.7-4.9 or fable.
bool anthropic_admits_sampling(std::string_view model);
bool anthropic_admits_thinking(std::string_view model);
// False only when the nearest assistant message asked for tools without
// thinking blocks and another provider wrote it.
bool anthropic_wants_thinking(const boost::json::array& conversation);

boost::json::object to_anthropic_image(const boost::json::value& image);
boost::json::object to_anthropic_tool_result(const boost::json::value& result);
boost::json::array to_anthropic_tools(const boost::json::array& tool_defs);
// The conversation after prepare_provider_messages.
boost::json::array to_anthropic_messages(const boost::json::array& prepared);

// Without "stream" (the streaming call appends it). Never fails.
boost::json::object build_anthropic_body(const ProviderConfig& config, const boost::json::array& conversation,
                                         const boost::json::array& tool_defs, std::string_view system_prompt,
                                         const FoldAttachedFiles& fold = {});
HeaderList build_anthropic_headers(const ProviderConfig& config);

}  // namespace cvn::providers

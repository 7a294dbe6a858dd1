#pragma once
// Token usage: one reader for the usage objects of every provider style, and
// the normalised usage object {"prompt_tokens", "completion_tokens"}.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::providers {

struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;  // thinking tokens included

  friend bool operator==(const TokenCounts&, const TokenCounts&) = default;
};

// Reads OpenAI ("prompt_tokens"/"completion_tokens"), Anthropic
// ("input_tokens"/"output_tokens") and Gemini ("promptTokenCount"/
// "candidatesTokenCount" plus "thoughtsTokenCount") styles. None when the
// value is not an object or holds neither an input nor an output count.
std::optional<TokenCounts> parse_token_usage(const boost::json::value& usage);

// The count under `key` of a usage object, read as parse_token_usage reads
// counts; none when the value is not an object or the key is missing or null.
std::optional<std::uint64_t> usage_count(const boost::json::value& usage, std::string_view key);

// {"prompt_tokens": input, "completion_tokens": output}, in that order.
boost::json::object make_usage_object(std::uint64_t prompt_tokens, std::uint64_t completion_tokens);

}  // namespace cvn::providers

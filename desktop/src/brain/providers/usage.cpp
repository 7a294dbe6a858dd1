#include "brain/providers/usage.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

constexpr double kMaxCount = 18446744073709551615.0;

std::uint64_t count_from_double(double d) {
  if (std::isnan(d) || d < 0) return 0;
  if (d >= kMaxCount) return UINT64_MAX;
  return static_cast<std::uint64_t>(d);  // cuts toward zero
}

std::uint64_t count_from_text(std::string_view text) {
  const std::string trimmed = common::trim_unicode(text, common::InvalidBytes::replace);
  std::string_view s = trimmed;
  if (s.starts_with('+')) s.remove_prefix(1);  // from_chars takes no '+'
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || end != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) return trimmed.starts_with('-') ? 0 : UINT64_MAX;
  if (ec != std::errc()) return 0;
  return count_from_double(d);
}

std::uint64_t count_of(const bj::value& v) {
  if (v.is_int64()) return count_from_double(static_cast<double>(v.get_int64()));
  if (v.is_uint64()) return count_from_double(static_cast<double>(v.get_uint64()));
  if (v.is_double()) return count_from_double(v.get_double());
  if (v.is_string()) return count_from_text(v.get_string());
  return 0;
}

// The first key present and not null.
const bj::value* first_present(const bj::object& o, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const auto* v = o.if_contains(key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

}  // namespace

std::optional<TokenCounts> parse_token_usage(const bj::value& usage) {
  const auto* o = usage.if_object();
  if (!o) return std::nullopt;
  const auto* input = first_present(*o, {"prompt_tokens", "input_tokens", "promptTokenCount"});
  const auto* output = first_present(*o, {"completion_tokens", "output_tokens", "candidatesTokenCount"});
  if (!input && !output) return std::nullopt;
  TokenCounts c;
  if (input) c.input = count_of(*input);
  if (output) c.output = count_of(*output);
  if (const auto* thoughts = first_present(*o, {"thoughtsTokenCount"})) {
    const std::uint64_t t = count_of(*thoughts);
    c.output = c.output > UINT64_MAX - t ? UINT64_MAX : c.output + t;
  }
  return c;
}

std::optional<std::uint64_t> usage_count(const bj::value& usage, std::string_view key) {
  const auto* o = usage.if_object();
  const auto* v = o ? first_present(*o, {key}) : nullptr;
  if (!v) return std::nullopt;
  return count_of(*v);
}

bj::object make_usage_object(std::uint64_t prompt_tokens, std::uint64_t completion_tokens) {
  bj::object o;
  o["prompt_tokens"] = prompt_tokens;
  o["completion_tokens"] = completion_tokens;
  return o;
}

}  // namespace cvn::providers

#include "brain/agent/loop_helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "brain/settings/loose_values.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the longest prefix of `s` that is a decimal number: sign,
// digits with an optional fraction (at least one digit), optional exponent.
std::size_t decimal_prefix(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    std::size_t frac = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++frac;
    if (digits + frac > 0) i = j, digits += frac;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const std::size_t start = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j > start) i = j;
  }
  return i;
}

std::size_t char_count(std::string_view s) { return common::decode_utf8(s).size(); }

const bj::value* pointer(const bj::value& v, std::string_view path) {
  boost::system::error_code ec;
  return v.find_pointer(path, ec);
}

}  // namespace

double parse_json_number(const bj::value& v) {
  if (v.is_number()) return v.to_number<double>();
  const auto* s = v.if_string();
  if (!s) return std::numeric_limits<double>::quiet_NaN();
  // Trailing white space never belongs to a number, so trimming both ends
  // leaves the same leading number.
  const std::string text = common::trim_unicode(*s, common::InvalidBytes::replace);
  const std::size_t n = decimal_prefix(text);
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  return json_value_to_f64(bj::value(bj::string_view(text.data(), n)));
}

std::string today_date_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 16> buf{};
  const auto n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d", &local);
  return std::string(buf.data(), n);
}

std::optional<std::string> first_non_blank(const std::optional<std::string>& first, std::string_view second) {
  if (first) {
    auto t = common::trim_unicode(*first, common::InvalidBytes::replace);
    if (!t.empty()) return t;
  }
  auto t = common::trim_unicode(second, common::InvalidBytes::replace);
  if (!t.empty()) return t;
  return std::nullopt;
}

std::optional<std::string> message_text(const bj::object& message) {
  const auto* t = message.if_contains("text");
  if (!t || !t->is_string()) return std::nullopt;
  return std::string(t->get_string());
}

bool is_tamsel_chat_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 7> names{"tamsel_overview",    "tamsel_find_tasks",  "tamsel_read_task",
                                                         "tamsel_new_task",    "tamsel_update_task", "tamsel_comment_task",
                                                         "tamsel_start_task"};
  return std::ranges::find(names, name) != names.end();
}

void drop_owner_and_ide_tools(std::vector<bj::object>& tools) {
  std::erase_if(tools, [](const bj::object& tool) {
    const auto* n = tool.if_contains("name");
    if (!n || !n->is_string()) return false;
    const std::string_view name = n->get_string();
    return is_tamsel_chat_tool(name) || (name.size() > 3 && name.starts_with("ide_"));
  });
}

std::vector<std::string> fit_retrieval_hits(const std::vector<std::string>& rendered, std::size_t& budget) {
  std::vector<std::string> kept;
  for (const auto& hit : rendered) {
    const std::size_t cost = char_count(hit) + 2;
    if (budget < cost) break;
    budget -= cost;
    kept.push_back(hit);
  }
  return kept;
}

std::size_t longest_errand_secret_length(ErrandSecrets& secrets, std::string_view errand_key, std::uint64_t now_ms) {
  std::lock_guard lock(secrets.mutex);
  auto it = secrets.by_errand.find(errand_key);
  if (it == secrets.by_errand.end()) return 0;
  std::size_t longest = 0;
  for (const auto& secret : it->second) {
    if (secret.ends_at_ms && *secret.ends_at_ms <= now_ms) continue;
    if (secret.may_be_encoded) longest = std::max(longest, 3 * char_count(secret.value));
    for (const auto& variant : secret.variants) longest = std::max(longest, char_count(variant));
  }
  return longest + 1;
}

std::optional<std::string> capped_reply_text(std::string_view reply,
                                             const std::function<std::string(std::string_view)>& filter, bool skip) {
  if (skip || common::trim_unicode(reply, common::InvalidBytes::replace).empty()) return std::nullopt;
  std::string text = filter ? filter(reply) : std::string(reply);
  text.resize(common::utf8_prefix(text, kReplyTextLimit).size());
  return text;
}

void apply_plugin_slate(PluginSlate slate, std::vector<bj::object>& tools, std::string& system_text) {
  if (slate.tool) tools.push_back(std::move(*slate.tool));
  if (slate.prompt) system_text += *slate.prompt;
}

std::optional<std::string> settle_doc(const bj::value& answer) {
  const auto* doc = pointer(answer, "/data/doc");
  if (!doc || !doc->is_string()) return std::nullopt;
  return std::string(doc->get_string());
}

bool settle_leaving(const bj::value& answer) {
  const auto* leaving = pointer(answer, "/data/leaving");
  return leaving && leaving->is_bool() && leaving->get_bool();
}

bool page_is_settled(const bj::value& answer) {
  const auto* o = answer.if_object();
  const auto* ok = o ? o->if_contains("ok") : nullptr;
  if (!ok || !json_value_is_truthy(*ok)) return false;
  const auto* state = pointer(answer, "/data/readyState");
  if (state && state->is_string() && state->get_string() == "loading") return false;
  return !settle_leaving(answer);
}

}  // namespace cvn::agent

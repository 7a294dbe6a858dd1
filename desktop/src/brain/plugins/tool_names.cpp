#include "brain/plugins/tool_names.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "brain/tool_names.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace cvn::plugins {
namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_tool_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void trim_trailing_underscores(std::string& s) {
  while (!s.empty() && s.back() == '_') s.pop_back();
}

bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x061C ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

bool is_valid_plugin_prefix(std::string_view text) {
  if (text.empty() || text.size() > 24 || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  if (!std::ranges::all_of(text, [](char c) { return is_lower_alnum(c) || c == '_'; })) return false;
  if (text.find("__") != std::string_view::npos || text.back() == '_') return false;
  return std::ranges::find(reserved_plugin_prefixes, text) == reserved_plugin_prefixes.end();
}

std::string make_plugin_prefix(std::string_view display_name,
                               const std::function<bool(std::string_view)>& is_taken) {
  std::string base;
  for (const char raw : display_name) {
    const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (is_lower_alnum(c)) {
      base.push_back(c);
    } else if (!base.empty() && base.back() != '_') {
      // Each byte of a non-ASCII character is such a character too; the
      // check above keeps it to one "_".
      base.push_back('_');
    }
  }
  trim_trailing_underscores(base);
  if (base.empty()) base = "p";
  else if (base[0] >= '0' && base[0] <= '9') base.insert(0, "p");
  if (base.size() > 24) {
    base.resize(24);
    trim_trailing_underscores(base);
  }
  if (is_valid_plugin_prefix(base) && !is_taken(base)) return base;
  if (base.size() > 21) base.resize(21);
  trim_trailing_underscores(base);
  std::string candidate;
  for (int i = 2; i <= 99; ++i) {
    candidate = fmt::format("{}_{}", base, i);
    if (is_valid_plugin_prefix(candidate) && !is_taken(candidate)) return candidate;
  }
  return candidate;
}

std::string routed_tool_name(std::string_view prefix, std::string_view tool_name) {
  const std::string sanitised = brain::sanitize_tool_name_part(tool_name);
  std::string name = fmt::format("mcp__{}__{}", prefix, sanitised);
  if (name.size() <= 64) return name;
  std::string hashed(prefix);
  hashed.push_back('\0');
  hashed.append(tool_name);
  const std::size_t keep = prefix.size() >= 48 ? 0 : 48 - prefix.size();
  return fmt::format("mcp__{}__{}_{}", prefix, std::string_view(sanitised).substr(0, keep),
                     common::sha256_hex(hashed).substr(0, 8));
}

std::optional<PluginToolNameParts> parse_plugin_tool_name(std::string_view name) {
  if (name.size() <= 4 || !name.starts_with("mcp__")) return std::nullopt;
  const std::string_view rest = name.substr(5);
  for (const std::string_view bad : {"\n", "\r", "\u2028", "\u2029"})
    if (rest.find(bad) != std::string_view::npos) return std::nullopt;
  const auto split = rest.find("__", 1);
  if (split == std::string_view::npos || split + 2 >= rest.size()) return std::nullopt;
  return PluginToolNameParts{rest.substr(0, split), rest.substr(split + 2)};
}

bool is_plugin_tool_name(std::string_view name) {
  if (name.size() < 6 || name.size() > 64 || !name.starts_with("mcp__")) return false;
  if (!std::ranges::all_of(name.substr(5), is_tool_char)) return false;
  const auto split = name.find("__", 6);
  if (split == std::string_view::npos || split > 37 || split + 2 >= name.size()) return false;
  const auto parts = parse_plugin_tool_name(name);
  return parts && parts->plugin != "ide" && parts->plugin != "studio";
}

std::vector<std::string> collect_shared_names(const std::map<std::string, std::size_t>& counts) {
  std::vector<std::string> out;
  for (const auto& [name, count] : counts)
    if (count >= 2) out.push_back(name);
  return out;
}

std::string clean_display_text(std::string_view text, std::size_t n) {
  std::u32string chars = common::decode_utf8(common::flatten_to_one_line(text));
  std::erase_if(chars, is_invisible_format);
  return common::take_chars(common::trim_unicode(common::encode_utf8(chars), common::InvalidBytes::keep), n);
}

void truncate_chars_in_place(std::string& text, std::size_t n) {
  if (common::decode_utf8(text).size() > n) text = common::take_chars(text, n);
}

}  // namespace cvn::plugins

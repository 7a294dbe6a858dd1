#include "brain/agent/tool_index.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "common/digest.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

std::string_view text_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

bool indexable_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name == "none") return false;
  return std::ranges::all_of(name, [](char c) { return c > ' ' && c < 127 && c != '`'; });
}

// The first sentence with control characters blanked, trimmed and cut to
// the byte limit at a character boundary.
std::string short_description(std::string_view description) {
  if (auto at = description.find(". "); at != std::string_view::npos) description = description.substr(0, at);
  std::u32string chars = common::decode_utf8(description);
  for (auto& c : chars)
    if (c < 32 || (c >= 127 && c <= 159)) c = U' ';
  std::string text = common::trim_unicode(common::encode_utf8(chars), common::InvalidBytes::replace);
  return std::string(common::utf8_prefix(text, kToolIndexDescription));
}

}  // namespace

std::vector<std::string> sub_agent_read_tool_names(bool sees_images, bool parent_uses_browser) {
  std::vector<std::string> out;
  for (auto name : kSubAgentReadTools) {
    if (name == "list_directory" || name == "list_drives" || name == "read_selection") continue;
    if (!sees_images && (name == "screenshot" || name == "screenshot_elements" || name == "screenshot_desktop"))
      continue;
    if (parent_uses_browser && std::ranges::find(kSubAgentBrowserTools, name) == kSubAgentBrowserTools.end())
      continue;
    out.emplace_back(name);
  }
  return out;
}

bool is_preferred_tool(const bj::object& tool, std::span<const std::string> preferred) {
  const auto name = text_of(tool, "name");
  if (!tool.if_contains("name") || !tool.at("name").is_string()) return false;
  if (std::ranges::find(preferred, name) == preferred.end()) return false;
  if (name == "read_clipboard" || name == "wait") return false;
  const auto* params = tool.if_contains("parameters");
  const auto* p = params ? params->if_object() : nullptr;
  const auto* required = p ? p->if_contains("required") : nullptr;
  return !required || !required->is_array() || required->get_array().empty();
}

ToolIndex build_tool_index(std::span<const bj::object> tools, std::span<const std::string> preferred) {
  std::vector<const bj::object*> ordered;
  for (const auto& t : tools)
    if (is_preferred_tool(t, preferred)) ordered.push_back(&t);
  for (const auto& t : tools)
    if (!is_preferred_tool(t, preferred)) ordered.push_back(&t);

  ToolIndex index;
  std::set<std::string, std::less<>> seen;
  std::size_t total = 0;
  for (const auto* t : ordered) {
    const auto* name_value = t->if_contains("name");
    if (!name_value || !name_value->is_string()) continue;
    const std::string_view name = name_value->get_string();
    if (!indexable_name(name) || seen.contains(name)) continue;
    auto description = short_description(text_of(*t, "description"));
    if (index.entries.size() >= kToolIndexEntries) break;
    total += name.size() + description.size();
    if (total > kToolIndexChars) break;
    seen.emplace(name);
    if (is_preferred_tool(*t, preferred)) index.preferred.emplace_back(name);
    index.entries.push_back({std::string(name), std::move(description)});
  }
  return index;
}

std::vector<std::string> tool_definition_keys(std::span<const bj::object> tools) {
  std::vector<std::string> out;
  out.reserve(tools.size());
  for (const auto& t : tools) {
    const auto* name = t.if_contains("name");
    const auto* params = t.if_contains("parameters");
    std::string key = json::dump(name ? *name : bj::value(nullptr));
    key.push_back('\0');
    key += json::dump(params ? *params : bj::value(nullptr));
    out.push_back(std::move(key));
  }
  return out;
}

std::string_view json_schema_type_name(std::string_view type) {
  for (std::string_view known : {"null", "array", "string", "number", "object", "integer", "boolean"})
    if (type == known) return known;
  return "value";
}

Result<std::vector<std::string>> collect_key_modifiers(std::span<const bj::value> modifiers) {
  std::vector<std::string> out;
  for (const auto& m : modifiers) {
    if (!m.is_string()) return std::unexpected(std::string(kModifiersNotNames));
    out.push_back(common::ascii_lower(common::trim_unicode(m.get_string(), common::InvalidBytes::keep)));
  }
  return out;
}

bool is_ide_tool(std::string_view name, const std::vector<std::string>* ide_tools) {
  if (name.size() <= 3 || !name.starts_with("ide_") || name == "ide_workspace" || name == "ide_open") return false;
  return ide_tools && std::ranges::find(*ide_tools, name) != ide_tools->end();
}

bool is_ide_tool(brain::Brain& brain, std::string_view name) {
  if (!name.starts_with("ide_")) return false;
  const auto tools = agent_hooks(brain)->ide_tool_names(brain);
  return is_ide_tool(name, tools ? &*tools : nullptr);
}

std::string tool_set_fingerprint(std::span<const bj::object> tools) {
  auto keys = tool_definition_keys(tools);
  std::ranges::sort(keys);
  std::string joined;
  for (const auto& k : keys) {
    joined += k;
    joined.push_back('\x01');
  }
  return common::sha256_hex(joined);
}

}  // namespace cvn::agent

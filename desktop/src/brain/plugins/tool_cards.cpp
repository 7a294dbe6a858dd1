#include "brain/plugins/tool_cards.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::plugins {
namespace bj = boost::json;
namespace {

std::string replace_chars(std::string text, std::string_view chars, char with) {
  for (auto& c : text)
    if (chars.find(c) != std::string_view::npos) c = with;
  return text;
}

std::string enum_value_text(const bj::value& v) {
  const std::string raw = v.is_string() ? std::string(v.get_string()) : json::dump(v);
  return common::take_chars(replace_chars(common::flatten_to_one_line(raw), "|,()", ' '), 24);
}

std::string type_name_text(std::string_view type, const bj::object& node, int depth) {
  if (type == "integer") return "int";
  if (type == "boolean") return "bool";
  if (type == "string") return "str";
  if (type == "number") return "num";
  if (type == "object") return "obj";
  if (type == "array") {
    const auto* items = node.if_contains("items");
    return fmt::format("[{}]", items ? schema_type_text(*items, depth + 1) : std::string("any"));
  }
  return std::string(type);
}

bj::value canonical_at(const bj::value& v, int depth) {
  if (depth > 128) return v;
  if (const auto* o = v.if_object()) {
    std::vector<const bj::key_value_pair*> members;
    for (const auto& kv : *o) members.push_back(&kv);
    std::ranges::sort(members, [](const auto* a, const auto* b) { return a->key() < b->key(); });
    bj::object out;
    out.reserve(members.size());
    for (const auto* kv : members) out.emplace(kv->key(), canonical_at(kv->value(), depth + 1));
    return out;
  }
  if (const auto* a = v.if_array()) {
    bj::array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(canonical_at(e, depth + 1));
    return out;
  }
  return v;
}

}  // namespace

std::string_view tool_class_label(ToolClass c) {
  switch (c) {
    case ToolClass::read: return "reads";
    case ToolClass::write: return "changes";
    case ToolClass::destructive: return "deletes/sends";
  }
  return "changes";
}

std::uint16_t card_token_estimate(std::size_t bytes) {
  return static_cast<std::uint16_t>(std::min<std::size_t>((bytes + 2) / 3, 65535));
}

std::string first_sentence(std::string_view text, std::size_t n) {
  std::string line = common::flatten_to_one_line(text);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const char c = line[i];
    if ((c == '.' || c == '!' || c == '?') && line[i + 1] == ' ') {
      line.resize(i + 1);
      break;
    }
  }
  return common::truncate_with_ellipsis(line, n);
}

std::string schema_type_text(const bj::value& node, int depth) {
  if (depth >= 4) return "any";
  const auto* o = node.if_object();
  if (!o) return "any";
  if (const auto* e = o->if_contains("enum"); e && e->is_array() && !e->get_array().empty() &&
                                              e->get_array().size() <= 4) {
    std::string out;
    for (const auto& item : e->get_array()) {
      if (!out.empty()) out.push_back('|');
      out += enum_value_text(item);
    }
    return out;
  }
  for (const std::string_view key : {"anyOf", "oneOf"})
    if (const auto* alts = o->if_contains(key); alts && alts->is_array() && !alts->get_array().empty())
      return schema_type_text(alts->get_array()[0], depth + 1);
  if (const auto* t = o->if_contains("type")) {
    if (t->is_string()) return type_name_text(t->get_string(), *o, depth);
    if (const auto* list = t->if_array())
      for (const auto& item : *list)
        if (item.is_string() && item.get_string() != "null") return type_name_text(item.get_string(), *o, depth);
  }
  return o->contains("properties") ? "obj" : "any";
}

ToolParam describe_param(std::string_view name, const bj::value& schema, bool required) {
  return ToolParam{common::truncate_with_ellipsis(replace_chars(common::flatten_to_one_line(name), ",():", '_'), 64),
                   schema_type_text(schema), required};
}

std::string format_tool_card(std::string_view name, const std::vector<ToolParam>& params, std::size_t omitted,
                             std::string_view description, ToolClass tool_class) {
  std::string list;
  for (const auto& p : params) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{}:{}{}", p.name, p.type_text, p.required ? "*" : "");
  }
  if (omitted > 0) {
    if (!list.empty()) list += ", ";
    list += fmt::format("\u2026+{}", omitted);
  }
  if (description.empty()) return fmt::format("- {}({}) [{}]", name, list, tool_class_label(tool_class));
  return fmt::format("- {}({}) {} [{}]", name, list, description, tool_class_label(tool_class));
}

ToolCard build_tool_card(std::string_view routed_name, std::string_view description,
                         const bj::value& input_schema, ToolClass tool_class) {
  const std::string name = common::flatten_to_one_line(routed_name);
  std::vector<ToolParam> all;
  if (const auto* schema = input_schema.if_object()) {
    std::vector<std::string_view> required_names;
    if (const auto* r = schema->if_contains("required"); r && r->is_array())
      for (const auto& item : r->get_array())
        if (item.is_string()) required_names.push_back(item.get_string());
    if (const auto* props = schema->if_contains("properties"); props && props->is_object())
      for (const auto& kv : props->get_object())
        all.push_back(describe_param(kv.key(), kv.value(),
                                     std::ranges::find(required_names, std::string_view(kv.key())) != required_names.end()));
  }
  std::vector<ToolParam> required;
  std::ranges::copy_if(all, std::back_inserter(required), [](const ToolParam& p) { return p.required; });
  const std::vector<ToolParam> first_eight(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, all.size())));
  std::vector<ToolParam> short_required = required;
  for (auto& p : short_required) {
    p.name = common::truncate_with_ellipsis(p.name, 24);
    p.type_text = common::truncate_with_ellipsis(p.type_text, 16);
  }
  const std::string long_desc = first_sentence(description, 120);
  const std::string short_desc = first_sentence(description, 60);
  const std::size_t total = all.size();

  auto done = [](std::string card) {
    const auto tokens = card_token_estimate(card.size());
    return ToolCard{std::move(card), tokens};
  };
  const std::string forms[] = {
      format_tool_card(name, all, 0, long_desc, tool_class),
      format_tool_card(name, first_eight, total - first_eight.size(), long_desc, tool_class),
      format_tool_card(name, required, total - required.size(), long_desc, tool_class),
      format_tool_card(name, required, total - required.size(), short_desc, tool_class),
      format_tool_card(name, short_required, total - required.size(), short_desc, tool_class),
      format_tool_card(name, {}, total, short_desc, tool_class),
      format_tool_card(name, {}, total, "", tool_class),
  };
  for (const auto& form : forms)
    if (form.size() <= tool_card_limit) return done(form);
  const std::size_t frame = format_tool_card("", {}, total, "", tool_class).size();
  const std::size_t room = frame >= tool_card_limit ? 0 : tool_card_limit - frame;
  return done(format_tool_card(common::utf8_prefix(name, room), {}, total, "", tool_class));
}

bj::value canonical_json(const bj::value& v) { return canonical_at(v, 0); }

std::string tool_schema_fingerprint(std::string_view text, const bj::value& schema) {
  const bj::array pair{bj::string(text), canonical_json(schema)};
  return common::sha256_hex(json::dump(pair)).substr(0, 16);
}

}  // namespace cvn::plugins

#include "brain/plugins/tool_class.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "brain/plugins/plugin_tokenizer.hpp"
#include "common/text.hpp"
#include "cvn-company-os/risk.hpp"
#include "cvn-company-os/tool_words.hpp"

namespace cvn::plugins {
namespace {

constexpr std::array<std::string_view, 55> write_verbs{
    "write",   "create",  "insert",   "add",     "post",    "put",       "patch",  "update", "edit",
    "modify",  "set",     "delete",   "remove",  "destroy", "drop",      "clear",  "purge",  "send",
    "reply",   "forward", "draft",    "publish", "upload",  "download",  "move",   "rename", "copy",
    "run",     "exec",    "execute",  "spawn",   "kill",    "stop",      "start",  "restart", "approve",
    "reject",  "grant",   "revoke",   "pay",     "charge",  "transfer",  "book",   "cancel", "schedule",
    "archive", "unarchive", "lock",   "unlock",  "merge",   "push",      "commit", "deploy", "install",
    "uninstall"};
constexpr std::array<std::string_view, 20> read_verbs{"read",  "get",   "list",   "search", "find",
                                                      "fetch", "query", "view",   "inspect", "describe",
                                                      "show",  "check", "count",  "head",   "stat",
                                                      "exists", "lookup", "browse", "ls",   "cat"};
constexpr std::array<std::string_view, 23> destructive_verbs{
    "delete", "remove",   "destroy", "drop", "purge",  "erase",   "wipe",    "revoke",
    "cancel", "refund",   "send",    "post", "publish", "transfer", "pay",   "charge",
    "merge",  "deploy",   "archive", "ban",  "truncate", "reset",  "overwrite"};

std::optional<bool> hint(const boost::json::value* annotations, std::string_view key) {
  const auto* o = annotations ? annotations->if_object() : nullptr;
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

}  // namespace

bool is_read_only_tool_name(std::string_view name, const boost::json::value* annotations) {
  if (annotations && annotations->is_object()) {
    if (hint(annotations, "destructiveHint") == true) return false;
    if (hint(annotations, "readOnlyHint") == false) return false;
  }
  const auto words = company_os::ascii_words(common::trim_unicode(name, common::InvalidBytes::keep));
  if (words.empty()) return false;
  if (std::ranges::any_of(words, [](const std::string& w) { return listed(write_verbs, w); })) return false;
  return listed(read_verbs, words.front());
}

ToolHints read_tool_hints(const boost::json::value* annotations) {
  return ToolHints{hint(annotations, "readOnlyHint"), hint(annotations, "destructiveHint"),
                   hint(annotations, "idempotentHint"), hint(annotations, "openWorldHint")};
}

std::uint8_t tool_name_risk(std::string_view name) {
  return company_os::classify_tool_risk(fmt::format("mcp__plugin__{}", name)).level;
}

std::uint8_t tool_words_risk(std::string_view name) {
  std::string joined;
  for (const auto& w : split_identifier_words(name)) {
    if (!joined.empty()) joined.push_back('_');
    joined += w;
  }
  return company_os::classify_tool_risk("mcp__plugin__" + joined).level;
}

bool is_risky_tool_name(std::string_view name) { return tool_words_risk(name) == 6 || tool_name_risk(name) == 6; }

ToolClass derive_tool_class(std::string_view name, const boost::json::value* annotations) {
  const auto hints = read_tool_hints(annotations);
  int by_name = 1;
  if (hints.destructive == true) {
    by_name = 2;
  } else {
    const auto words = split_identifier_words(name);
    if (std::ranges::any_of(words, [](const std::string& w) { return listed(destructive_verbs, w); }))
      by_name = 2;
    else if (is_read_only_tool_name(name, annotations))
      by_name = 0;
  }
  const auto e = tool_name_risk(name);
  const auto d = tool_words_risk(name);
  int by_risk = 0;
  if (e >= 2 && e <= 5) {
    by_risk = 2;
  } else {
    const int g = (d >= 2 && d <= 5) ? 2 : d == 6 ? 1 : 0;
    by_risk = (g < 2 && e >= 6) ? 1 : g;
  }
  return static_cast<ToolClass>(std::max(by_name, by_risk));
}

}  // namespace cvn::plugins

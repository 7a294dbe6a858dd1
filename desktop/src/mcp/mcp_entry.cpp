#include "mcp/mcp_entry.hpp"

#include <boost/json/array.hpp>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "net/http_types.hpp"

namespace cvn::mcp {

namespace bj = boost::json;

namespace {
const bj::object& as_object(const bj::value& v) {
  static const bj::object empty;
  return v.is_object() ? v.get_object() : empty;
}
}  // namespace

std::string entry_id(const bj::value& entry) {
  const auto* v = as_object(entry).if_contains("id");
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string entry_display_name(const bj::value& entry) {
  const auto* v = as_object(entry).if_contains("name");
  return v && v->is_string() ? std::string(v->get_string()) : entry_id(entry);
}

std::string entry_transport(const bj::value& entry) {
  const auto* v = as_object(entry).if_contains("transport");
  return v && v->is_string() && v->get_string() == "http" ? "http" : "stdio";
}

std::string mcp_entry_fingerprint(const bj::value& entry) {
  const auto& o = as_object(entry);
  const auto member = [&](const char* key, bj::value fallback) {
    const auto* v = o.if_contains(key);
    return v ? *v : fallback;
  };
  bj::object fp;
  const auto* t = o.if_contains("transport");
  fp["t"] = t && t->is_string() ? bj::value(t->get_string()) : bj::value("stdio");
  fp["c"] = member("command", "");
  fp["a"] = member("args", bj::array());
  fp["e"] = member("env", bj::object());
  fp["u"] = member("url", "");
  fp["h"] = member("headers", bj::object());
  return json::dump(fp);
}

bj::object mcp_client_info() {
  bj::object info;
  info["name"] = "corvane-os";
  info["version"] = "0.1.0";
  return info;
}

std::optional<McpToolInfo> parse_mcp_tool(const bj::value& item) {
  if (!item.is_object()) return std::nullopt;
  const auto& o = item.get_object();
  const auto* name = o.if_contains("name");
  if (!name || !name->is_string() || name->get_string().empty()) return std::nullopt;
  McpToolInfo tool;
  tool.name = name->get_string();
  if (const auto* d = o.if_contains("description"); d && d->is_string()) tool.description = d->get_string();
  if (const auto* t = o.if_contains("title"); t && t->is_string()) tool.title = std::string(t->get_string());
  if (const auto* s = o.if_contains("inputSchema"); s && s->is_object()) {
    tool.input_schema = s->get_object();
  } else {
    tool.input_schema["type"] = "object";
    tool.input_schema["properties"] = bj::object();
  }
  if (const auto* a = o.if_contains("annotations"); a && a->is_object()) tool.annotations = *a;
  return tool;
}

std::optional<std::string> duplicate_header_name(const bj::value& entry) {
  const auto* h = as_object(entry).if_contains("headers");
  if (!h || !h->is_object()) return std::nullopt;
  std::vector<std::string_view> seen;
  for (const auto& kv : h->get_object()) {
    for (auto s : seen)
      if (net::iequals(s, kv.key())) return std::string(kv.key());
    seen.push_back(kv.key());
  }
  return std::nullopt;
}

bj::value with_bearer_header(bj::value entry, std::string_view token) {
  if (!entry.is_object()) entry = bj::object();
  auto& o = entry.get_object();
  bj::object headers;
  if (auto* h = o.if_contains("headers"); h && h->is_object()) headers = h->get_object();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (!net::iequals(it->key(), "authorization")) continue;
    if (json_value_is_truthy(it->value())) return entry;
    it->value() = bj::string(std::string("Bearer ") + std::string(token));
    o["headers"] = std::move(headers);
    return entry;
  }
  headers["Authorization"] = std::string("Bearer ") + std::string(token);
  o["headers"] = std::move(headers);
  return entry;
}

Result<std::vector<std::string>> stdio_command_line(const bj::value& entry) {
  const auto& o = as_object(entry);
  const auto* c = o.if_contains("command");
  if (!c || !c->is_string() || c->get_string().empty()) return fail("stdio server needs a command");
  std::vector<std::string> argv{std::string(c->get_string())};
  if (const auto* a = o.if_contains("args"); a && a->is_array())
    for (const auto& item : a->get_array())
      if (item.is_string()) argv.emplace_back(item.get_string());
  return argv;
}

}  // namespace cvn::mcp

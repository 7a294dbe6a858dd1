#include "brain/workflow/node_executor.hpp"

#include <algorithm>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/workflow/script_engine.hpp"
#include "brain/workflow/templates.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::workflow {

namespace bj = boost::json;

namespace {

constexpr std::string_view kPassThroughTypes[] = {
    "trigger.manual", "trigger.schedule", "trigger.webhook", "trigger.chat", "trigger.error",
    "trigger.email",  "note",             "flow.noop",       "flow.merge"};

constexpr std::string_view kCredentialTypes[] = {"http.request", "tool", "mcp.tool", "email.send", "email.read"};

boost::asio::awaitable<NodeOutcome> pass_through(NodeCall call) {
  co_return NodeOutcome::success(node_input_or_empty(*call.scope));
}

std::string trimmed_lower(std::string_view text) {
  return common::lower_unicode(common::trim_unicode(text, common::InvalidBytes::keep), common::InvalidBytes::keep);
}

// The stored field for "name.field", or nothing to insert.
std::string credential_field(std::string_view key, const bj::array& credentials) {
  const auto dot = key.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string name = trimmed_lower(key.substr(0, dot));
  const std::string field = common::trim_unicode(key.substr(dot + 1), common::InvalidBytes::keep);
  for (const auto& entry : credentials) {
    const auto* o = entry.if_object();
    const auto* n = o ? o->if_contains("name") : nullptr;
    if (!n || trimmed_lower(json_value_to_js_string_or_empty(*n)) != name) continue;
    const auto* data = o->if_contains("data");
    const auto* d = data ? data->if_object() : nullptr;
    const auto* v = d ? d->if_contains(field) : nullptr;
    if (!v) return {};
    return v->is_string() ? std::string(v->get_string()) : json_text_or_undefined(*v);
  }
  return {};
}

std::string substitute_in_text(std::string_view text, const bj::array& credentials) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find(kCredentialMark, at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    const auto close = text.find(kCredentialMark, open + 1);
    // An unclosed marker drops the rest of the string.
    if (close == std::string_view::npos) break;
    out += credential_field(text.substr(open + 1, close - open - 1), credentials);
    at = close + 1;
  }
  return out;
}

}  // namespace

NodeHandlers module_node_handlers() {
  NodeHandlers h;
  for (auto type : kPassThroughTypes) h.by_type.emplace(std::string(type), pass_through);
  return h;
}

NodeHandlers initial_hooks(std::type_identity<NodeHandlers>) { return module_node_handlers(); }

void update_node_handlers(brain::Brain& brain, const std::function<void(NodeHandlers&)>& change) {
  brain::update_hook_slot<NodeHandlers>(brain, change);
}

const std::vector<std::string_view>& node_catalogue_types() {
  static const std::vector<std::string_view> types = {
      "trigger.manual",   "trigger.schedule",  "trigger.webhook",    "trigger.chat",
      "trigger.error",    "trigger.email",     "note",               "flow.noop",
      "flow.merge",       "ai.prompt",         "ai.agent",           "tool",
      "mcp.tool",         "flow.wait",         "flow.stop",          "flow.notify",
      "logic.if",         "logic.switch",      "logic.filter",       "webhook.respond",
      "transform.set",    "transform.code",    "transform.splitOut", "transform.aggregate",
      "transform.sort",   "transform.limit",   "transform.removeDuplicates", "transform.json",
      "email.send",       "email.read",        "browser.navigate",   "browser.readPage",
      "browser.click",    "browser.type",      "browser.scroll",     "browser.findText",
      "browser.wait",     "browser.select",    "browser.key",        "http.request"};
  return types;
}

bool node_type_uses_credentials(std::string_view type) {
  return std::ranges::find(kCredentialTypes, type) != std::end(kCredentialTypes);
}

bj::array read_workflow_credentials(brain::Brain& brain) {
  auto v = store::read_local_store_value(brain.store(), "workflowCredentials");
  return v.is_array() ? std::move(v.get_array()) : bj::array();
}

bj::value substitute_credential_markers(const bj::value& value, const bj::array& credentials) {
  switch (value.kind()) {
    case bj::kind::string: {
      const std::string_view s = value.get_string();
      if (s.find(kCredentialMark) == std::string_view::npos) return value;
      return bj::string(substitute_in_text(s, credentials));
    }
    case bj::kind::array: {
      bj::array out;
      out.reserve(value.get_array().size());
      for (const auto& e : value.get_array()) out.push_back(substitute_credential_markers(e, credentials));
      return out;
    }
    case bj::kind::object: {
      bj::object out;
      out.reserve(value.get_object().size());
      for (const auto& kv : value.get_object()) out.emplace(kv.key(), substitute_credential_markers(kv.value(), credentials));
      return out;
    }
    default:
      return value;
  }
}

boost::asio::awaitable<NodeOutcome> run_workflow_node(brain::Brain& brain, const bj::object& node,
                                                      GraphRunScope& scope, GraphRunEnv& env) {
  static const bj::value absent;
  const auto* type_value = node.if_contains("type");
  const std::string type = type_value && type_value->is_string() ? std::string(type_value->get_string()) : std::string();

  const auto handlers = brain::read_hook_slot<NodeHandlers>(brain);
  const auto handler = type_value && type_value->is_string() ? handlers->by_type.find(type) : handlers->by_type.end();
  if (handler == handlers->by_type.end()) {
    const auto& catalogue = node_catalogue_types();
    if (type_value && type_value->is_string() && std::ranges::find(catalogue, std::string_view(type)) != catalogue.end())
      co_return NodeOutcome::failure(type + " is not available in this build.");
    co_return NodeOutcome::failure("Unknown node type: " + json_text_or_undefined(type_value ? *type_value : absent));
  }

  const auto* params = node.if_contains("params");
  bj::value raw = params && !is_falsy_json(*params) ? *params : bj::value(bj::object());
  auto render = render_templates(ScriptEngine::shared(), raw, scope);
  bj::value rendered = co_await std::move(render);
  if (node_type_uses_credentials(type)) {
    const auto credentials = read_workflow_credentials(brain);
    rendered = substitute_credential_markers(rendered, credentials);
  }
  NodeCall call{&brain, rendered.is_object() ? std::move(rendered.get_object()) : bj::object(), &node, &scope, &env};
  auto run = handler->second(std::move(call));
  co_return co_await std::move(run);
}

bj::value node_input_or_empty(const GraphRunScope& scope) {
  return scope.input.is_null() ? bj::value(bj::object()) : scope.input;
}

std::vector<bj::value> value_as_items(const bj::value& value) {
  if (value.is_null()) return {};
  if (const auto* a = value.if_array()) return {a->begin(), a->end()};
  return {value};
}

std::vector<std::string> out_port() { return {"out"}; }

}  // namespace cvn::workflow

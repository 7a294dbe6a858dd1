#include "brain/company/decision_helpers.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/chat/outgoing.hpp"
#include "brain/ravik/decision_log.hpp"
#include "common/json.hpp"

namespace cvn::company {

namespace bj = boost::json;

namespace {

bj::value canonical(const bj::value& v) {
  if (const auto* o = v.if_object()) {
    std::vector<const bj::key_value_pair*> members;
    for (const auto& kv : *o) members.push_back(&kv);
    std::ranges::sort(members, [](auto* a, auto* b) { return a->key() < b->key(); });
    bj::object out;
    for (const auto* kv : members) out[kv->key()] = canonical(kv->value());
    return out;
  }
  if (const auto* a = v.if_array()) {
    bj::array out;
    for (const auto& e : *a) out.push_back(canonical(e));
    return out;
  }
  return v;
}

}  // namespace

std::string tool_call_signature(std::string_view name, const bj::value& args) {
  std::string out(name);
  out += '|';
  out += args.is_object() || args.is_array() ? json::dump(canonical(args)) : std::string("{}");
  return out;
}

void post_ravik_event(brain::Brain& brain, bj::value event) {
  ravik::push_ravik_decision_log(brain, event);
  chat::post_ui_message(brain, std::move(event));
}

}  // namespace cvn::company

#include "brain/plugins/plugin_transport.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/plugins/secret_values.hpp"
#include "brain/plugins/tagged_record.hpp"

namespace cvn::plugins {
namespace bj = boost::json;

namespace tagged::detail {
std::string enum_label(std::string_view enum_name) { return "internally tagged enum " + std::string(enum_name); }
}  // namespace tagged::detail

std::vector<std::string> binding_secret_names(const PluginTransport& transport) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) {
    if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  };
  auto add_refs = [&](const ValueMap& map) {
    for (const auto& [key, ref] : map)
      if (ref.kind == ValueRef::Kind::secret) add(ref.text);
  };
  if (const auto* http = std::get_if<HttpTransport>(&transport.value)) {
    add_refs(http->headers);
  } else if (const auto* stdio = std::get_if<StdioTransport>(&transport.value)) {
    add_refs(stdio->launch.env);
    for (const auto& arg : stdio->launch.args)
      for (const auto& p : find_placeholders(arg, secret_placeholder_prefix)) add(p.name);
  }
  return names;
}

}  // namespace cvn::plugins

namespace cvn {
namespace bj = boost::json;
using namespace cvn::plugins;

namespace {
constexpr std::string_view value_ref_mismatch = "data did not match any variant of untagged enum ValueRef";
}

Result<ValueRef> RecordValue<ValueRef>::read(const bj::value& v) {
  if (const auto* s = v.if_string()) return ValueRef{ValueRef::Kind::literal, std::string(*s)};
  const bj::value* name = nullptr;
  if (const auto* o = v.if_object()) {
    name = o->if_contains("$secret");
  } else if (const auto* a = v.if_array()) {
    if (!a->empty()) name = &(*a)[0];
  }
  if (!name || !name->is_string()) return fail(std::string(value_ref_mismatch));
  return ValueRef{ValueRef::Kind::secret, std::string(name->get_string())};
}
bj::value RecordValue<ValueRef>::write(const ValueRef& r) {
  if (r.kind == ValueRef::Kind::literal) return bj::string(r.text);
  return bj::object{{"$secret", r.text}};
}

Result<PluginTransport> RecordValue<PluginTransport>::read(const bj::value& v) {
  auto r = tagged::read<HttpTransport, StdioTransport, OpenApiTransport, CloudTransport, GatewayTransport>(
      v, "PluginTransport", "kind");
  if (!r) return fail(std::move(r).error());
  return PluginTransport{std::move(*r)};
}
bj::value RecordValue<PluginTransport>::write(const PluginTransport& t) { return tagged::write(t.value, "kind"); }

Result<OAuthDiscovery> RecordValue<OAuthDiscovery>::read(const bj::value& v) {
  auto r = tagged::read<OAuthRfc9728, OAuthPreset>(v, "OAuthDiscovery", "via");
  if (!r) return fail(std::move(r).error());
  return OAuthDiscovery{std::move(*r)};
}
bj::value RecordValue<OAuthDiscovery>::write(const OAuthDiscovery& d) { return tagged::write(d.value, "via"); }

Result<SecretPlacement> RecordValue<SecretPlacement>::read(const bj::value& v) {
  auto r = tagged::read<HeaderPlacement, EnvPlacement>(v, "SecretPlacement", "at");
  if (!r) return fail(std::move(r).error());
  return SecretPlacement{std::move(*r)};
}
bj::value RecordValue<SecretPlacement>::write(const SecretPlacement& p) { return tagged::write(p.value, "at"); }

Result<PluginAuthSpec> RecordValue<PluginAuthSpec>::read(const bj::value& v) {
  auto r = tagged::read<NoAuth, OAuthAuth, ApiKeyAuth, CloudAuth, GatewayAuth>(v, "PluginAuthSpec", "type");
  if (!r) return fail(std::move(r).error());
  return PluginAuthSpec{std::move(*r)};
}
bj::value RecordValue<PluginAuthSpec>::write(const PluginAuthSpec& a) { return tagged::write(a.value, "type"); }

}  // namespace cvn

#pragma once
// How a plugin's tools are reached (PluginTransport with its launch and
// pinned package) and how the person signs in to it (PluginAuthSpec with its
// key fields). Values that may hold secrets are ValueRefs: plain text, or
// the name of a stored secret.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::plugins {

enum class PackageEcosystem { npm, pypi };
constexpr auto record_enum(PackageEcosystem) {
  return enum_names<PackageEcosystem>({{PackageEcosystem::npm, "npm"}, {PackageEcosystem::pypi, "pypi"}});
}

struct PackagePin {
  PackageEcosystem ecosystem = PackageEcosystem::npm;
  std::string name;
  std::string version;
  static constexpr auto record() {
    return cvn::record<PackagePin>("PackagePin", field("ecosystem", &PackagePin::ecosystem, required),
                                   field("name", &PackagePin::name, required),
                                   field("version", &PackagePin::version, required));
  }
  friend auto operator<=>(const PackagePin&, const PackagePin&) = default;
};

// A text in up to three languages; always an object with `en`.
struct Localized {
  std::string en;
  std::optional<std::string> de;
  std::optional<std::string> ar;
  static constexpr auto record() {
    return cvn::record<Localized>("Localized", field("en", &Localized::en, required),
                                  field("de", &Localized::de, skip_if_none),
                                  field("ar", &Localized::ar, skip_if_none));
  }
  friend bool operator==(const Localized&, const Localized&) = default;
};

// One header or environment value: a bare string, or {"$secret": name}.
struct ValueRef {
  enum class Kind { literal, secret };
  Kind kind = Kind::literal;
  std::string text;  // the literal value, or the secret's name
  friend bool operator==(const ValueRef&, const ValueRef&) = default;
};
using ValueMap = std::map<std::string, ValueRef>;

struct LaunchSpec {
  std::string program;
  std::vector<std::string> args;
  ValueMap env;
  std::optional<PackagePin> package;
  static constexpr auto record() {
    return cvn::record<LaunchSpec>("LaunchSpec", field("program", &LaunchSpec::program, required),
                                   field("args", &LaunchSpec::args), field("env", &LaunchSpec::env),
                                   field("package", &LaunchSpec::package, skip_if_none));
  }
};

struct HttpTransport {
  static constexpr std::string_view tag = "http";
  std::string url;
  ValueMap headers;
  bool legacy_sse = false;
  static constexpr auto record() {
    using T = HttpTransport;
    return cvn::record<T>("variant PluginTransport::Http", field("url", &T::url, required),
                          field("headers", &T::headers), field("legacySse", &T::legacy_sse));
  }
};
struct StdioTransport {
  static constexpr std::string_view tag = "stdio";
  LaunchSpec launch;
  static constexpr auto record() {
    return cvn::record<StdioTransport>("variant PluginTransport::Stdio",
                                       field("launch", &StdioTransport::launch, required));
  }
};
struct OpenApiTransport {
  static constexpr std::string_view tag = "open_api";
  std::string spec_sha256;
  std::string base_url;
  std::vector<std::string> operations;
  static constexpr auto record() {
    using T = OpenApiTransport;
    return cvn::record<T>("variant PluginTransport::OpenApi", field("specSha256", &T::spec_sha256, required),
                          field("baseUrl", &T::base_url, required), field("operations", &T::operations));
  }
};
struct CloudTransport {
  static constexpr std::string_view tag = "cloud";
  std::string provider;
  static constexpr auto record() {
    return cvn::record<CloudTransport>("variant PluginTransport::Cloud",
                                       field("provider", &CloudTransport::provider, required));
  }
};
struct GatewayTransport {
  static constexpr std::string_view tag = "gateway";
  std::string gateway;
  std::string app;
  static constexpr auto record() {
    using T = GatewayTransport;
    return cvn::record<T>("variant PluginTransport::Gateway", field("gateway", &T::gateway, required),
                          field("app", &T::app, required));
  }
};

struct PluginTransport {
  std::variant<HttpTransport, StdioTransport, OpenApiTransport, CloudTransport, GatewayTransport> value;
};

struct OAuthRfc9728 {
  static constexpr std::string_view tag = "rfc9728";
  static constexpr auto record() { return cvn::record<OAuthRfc9728>("variant OAuthDiscovery::Rfc9728"); }
};
struct OAuthPreset {
  static constexpr std::string_view tag = "preset";
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  static constexpr auto record() {
    using T = OAuthPreset;
    return cvn::record<T>("variant OAuthDiscovery::Preset", field("authUrl", &T::auth_url, required),
                          field("tokenUrl", &T::token_url, required), field("clientId", &T::client_id, required));
  }
};
struct OAuthDiscovery {
  std::variant<OAuthRfc9728, OAuthPreset> value;
};

struct HeaderPlacement {
  static constexpr std::string_view tag = "header";
  std::string name;
  std::string prefix;
  static constexpr auto record() {
    using T = HeaderPlacement;
    return cvn::record<T>("variant SecretPlacement::Header", field("name", &T::name, required),
                          field("prefix", &T::prefix));
  }
};
struct EnvPlacement {
  static constexpr std::string_view tag = "env";
  std::string name;
  static constexpr auto record() {
    return cvn::record<EnvPlacement>("variant SecretPlacement::Env", field("name", &EnvPlacement::name, required));
  }
};
struct SecretPlacement {
  std::variant<HeaderPlacement, EnvPlacement> value;
};

struct SecretField {
  std::string name;
  Localized label;
  SecretPlacement placement;
  std::optional<std::string> help_url;
  std::optional<std::string> starts_with;
  static constexpr auto record() {
    using T = SecretField;
    return cvn::record<T>("SecretField", field("name", &T::name, required), field("label", &T::label, required),
                          field("placement", &T::placement, required),
                          field("helpUrl", &T::help_url, skip_if_none),
                          field("startsWith", &T::starts_with, skip_if_none));
  }
};

struct NoAuth {
  static constexpr std::string_view tag = "none";
  static constexpr auto record() { return cvn::record<NoAuth>("variant PluginAuthSpec::None"); }
};
struct OAuthAuth {
  static constexpr std::string_view tag = "oauth";
  std::vector<std::string> scopes;
  OAuthDiscovery discovery;
  static constexpr auto record() {
    using T = OAuthAuth;
    return cvn::record<T>("variant PluginAuthSpec::Oauth", field("scopes", &T::scopes),
                          field("discovery", &T::discovery));
  }
};
struct ApiKeyAuth {
  static constexpr std::string_view tag = "api_key";
  std::vector<SecretField> fields;
  static constexpr auto record() {
    return cvn::record<ApiKeyAuth>("variant PluginAuthSpec::ApiKey", field("fields", &ApiKeyAuth::fields, required));
  }
};
struct CloudAuth {
  static constexpr std::string_view tag = "cloud";
  std::string provider;
  static constexpr auto record() {
    return cvn::record<CloudAuth>("variant PluginAuthSpec::Cloud", field("provider", &CloudAuth::provider, required));
  }
};
struct GatewayAuth {
  static constexpr std::string_view tag = "gateway";
  std::string gateway;
  static constexpr auto record() {
    return cvn::record<GatewayAuth>("variant PluginAuthSpec::Gateway",
                                    field("gateway", &GatewayAuth::gateway, required));
  }
};

struct PluginAuthSpec {
  std::variant<NoAuth, OAuthAuth, ApiKeyAuth, CloudAuth, GatewayAuth> value;
};

// The secret names a transport refers to, without repeats, in order of first
// appearance: its header values for http; its env values and the
// "${secret:NAME}" placeholders in its arguments for stdio; none otherwise.
std::vector<std::string> binding_secret_names(const PluginTransport& transport);

}  // namespace cvn::plugins

namespace cvn {

template <>
struct RecordValue<plugins::ValueRef> {
  static Result<plugins::ValueRef> read(const boost::json::value& v);
  static boost::json::value write(const plugins::ValueRef& r);
};
template <>
struct RecordValue<plugins::PluginTransport> {
  static Result<plugins::PluginTransport> read(const boost::json::value& v);
  static boost::json::value write(const plugins::PluginTransport& t);
};
template <>
struct RecordValue<plugins::OAuthDiscovery> {
  static Result<plugins::OAuthDiscovery> read(const boost::json::value& v);
  static boost::json::value write(const plugins::OAuthDiscovery& d);
};
template <>
struct RecordValue<plugins::SecretPlacement> {
  static Result<plugins::SecretPlacement> read(const boost::json::value& v);
  static boost::json::value write(const plugins::SecretPlacement& p);
};
template <>
struct RecordValue<plugins::PluginAuthSpec> {
  static Result<plugins::PluginAuthSpec> read(const boost::json::value& v);
  static boost::json::value write(const plugins::PluginAuthSpec& a);
};

}  // namespace cvn

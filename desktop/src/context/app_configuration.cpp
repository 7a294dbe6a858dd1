#include "context/app_configuration.hpp"

#include <array>

namespace cvn::context {
namespace {

constexpr std::array<std::string_view, 11> ui_policy_order{
    "default-src", "script-src", "style-src", "img-src",  "font-src",       "media-src",
    "connect-src", "object-src", "base-uri",  "form-action", "frame-ancestors",
};

}  // namespace

AppConfiguration app_configuration() {
  AppConfiguration c;
  c.product_name = std::string(app_product_name);
  c.version = std::string(app_version);
  c.identifier = std::string(app_identifier);
  // Inserted in ascending order of directive name.
  c.security_policy.emplace("base-uri", "'none'");
  c.security_policy.emplace("connect-src", "'self' https: http: ws: wss:");
  c.security_policy.emplace("default-src", "'self'");
  c.security_policy.emplace("font-src", "'self' data:");
  c.security_policy.emplace("form-action", "'self'");
  c.security_policy.emplace("frame-ancestors", "'none'");
  c.security_policy.emplace("img-src", "'self' data: blob: https: http:");
  c.security_policy.emplace("media-src", "'self' pw: http://pw.localhost https://pw.localhost blob: data:");
  c.security_policy.emplace("object-src", "'none'");
  c.security_policy.emplace("script-src", "'self'");
  c.security_policy.emplace("style-src", "'self' 'unsafe-inline'");
  c.frontend_location = "dist-stub";
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  return c;
}

std::string ui_file_policy(const AppConfiguration& configuration) {
  std::string text;
  auto append = [&](std::string_view name, std::string_view sources) {
    if (!text.empty()) text += "; ";
    text.append(name).append(" ").append(sources);
  };
  for (auto name : ui_policy_order)
    if (auto it = configuration.security_policy.find(name); it != configuration.security_policy.end())
      append(name, it->second);
  return text;
}

}  // namespace cvn::context

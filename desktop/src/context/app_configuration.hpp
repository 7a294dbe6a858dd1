#pragma once
// The configuration compiled into the program: identity, the content
// security policy of its pages, and what it leaves to the program's own code
// (no windows, no tray icon, no facility settings).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace cvn::context {

// The version of the whole build; the user agent and the MCP client
// information state the same value.
inline constexpr std::string_view app_version = "1.5.98";
inline constexpr std::string_view app_product_name = "Corvane";
inline constexpr std::string_view app_identifier = "com.halbrook.corvaneos";

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Directive name to its sources separated by single spaces.
  std::map<std::string, std::string, std::less<>> security_policy;
  bool page_interface = true;     // the shell's script interface in every page
  bool freeze_prototype = false;  // the object prototype stays unfrozen
  std::string frontend_location;
  std::vector<std::string> windows;      // none: the program's own code opens every window
  std::optional<std::string> tray_icon;  // none: the set-up hook creates the tray
  boost::json::object facility_settings;  // empty: each facility runs with its defaults
  std::vector<std::string> packaging_icons;  // inputs of packaging only
  std::optional<std::string> webview_runtime_folder;  // none: the system's web view runtime
};

AppConfiguration app_configuration();

// The policy as the `pw` scheme sends it with UI pages: the directives of
// the configuration, joined with "; ", in the order the scheme states them.
std::string ui_file_policy(const AppConfiguration& configuration);

}  // namespace cvn::context

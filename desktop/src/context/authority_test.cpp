#include "context/authority.hpp"

#include <set>

#include <gtest/gtest.h>

#include "context/command_names.hpp"
#include "context/facility_operations.hpp"

namespace cvn::context {
namespace {

const CommandAuthority& authority() {
  static const CommandAuthority instance(make_manifest_table(), make_allowed_grants().value(), GrantMap{},
                                         make_command_scopes(), make_global_scopes(), true);
  return instance;
}

constexpr std::string_view shell_page = "pw://localhost/app/renderer/shell.html";

struct Call {
  std::string_view key;
  std::string_view window;
  std::string_view webview;
  std::string_view page;  // the page's current address
  int admitted_by;        // number of grants that admit it; 0 = refused
};

TEST(Admission, PageLabelOriginAndCommandDecideTheOutcome) {
  const Call calls[] = {
      // The common grant: the three trusted pages, as own pages.
      {"storage_get", "main", "main", shell_page, 1},
      {"storage_get", "options", "options", "pw://localhost/app/options.html", 1},
      {"storage_get", "main", "sidebar", "pw://localhost/app/sidepanel.html", 1},
      {"storage_get", "desktop-control", "desktop-control", "pw://localhost/app/desktop-control.html", 0},
      {"storage_get", "main", "tab-1", "pw://localhost/newtab", 0},
      {"storage_get", "main", "tab-1", "https://example.com/", 0},
      {"storage_get", "main", "main", "https://evil.example/", 0},
      {"storage_get", "main", "main", "http://pw.localhost/app/renderer/shell.html", 0},
      {"tamsel_call", "main", "main", "PW://localhost/app/renderer/shell.html", 1},
      // The side panel's own command.
      {"orrin_private_submit", "main", "sidebar", shell_page, 1},
      {"orrin_private_submit", "main", "main", shell_page, 0},
      {"orrin_private_submit", "options", "options", shell_page, 0},
      // The desktop-control page reaches its two commands and nothing else.
      {"desktop_control_status", "desktop-control", "desktop-control", shell_page, 1},
      {"desktop_control_action", "desktop-control", "desktop-control", shell_page, 1},
      {"desktop_control_status", "main", "main", shell_page, 0},
      {"desktop_control_action", "main", "sidebar", shell_page, 0},
      // The bridge of tab pages: remote http(s) on the default port only.
      {"page_bridge", "main", "tab-3", "https://example.com/a?b=c#d", 1},
      {"page_bridge", "main", "tab-3", "http://example.com", 1},
      {"page_bridge", "main", "tab-3", "https://example.com:443/", 1},
      {"page_bridge", "main", "tab-", "https://example.com/", 1},
      {"page_bridge", "main", "tab-3", "pw://localhost/newtab", 0},
      {"page_bridge", "main", "tab-3", "ftp://example.com/", 0},
      {"page_bridge", "main", "tab-3", "file:///etc/passwd", 0},
      {"page_bridge", "main", "tab-3", "about:blank", 0},
      {"page_bridge", "main", "tab-3", "https://localhost:5173/", 0},
      {"page_bridge", "main", "tab-3", "http://127.0.0.1:8080/index.html", 0},
      {"page_bridge", "elsewhere", "tab-3", "https://example.com/", 1},
      {"page_bridge", "elsewhere", "Tab-3", "https://example.com/", 0},
      {"page_bridge", "elsewhere", "tab3", "https://example.com/", 0},
      {"page_bridge", "Main", "sidebar", "https://example.com/", 0},
      // A remote page in some web view of the main window passes here; the
      // command itself then refuses it.
      {"page_bridge", "main", "sidebar", "https://example.com/", 1},
      {"page_bridge", "main", "main", shell_page, 0},
      // Known to the dispatcher, granted to no page.
      {"context_menus_sync", "main", "main", shell_page, 0},
      {"tabs_capture_active", "main", "main", shell_page, 0},
      {"tabs_send_message", "main", "sidebar", shell_page, 0},
      {"tabs_send_message", "main", "tab-1", "https://example.com/", 0},
      // Unknown names, near misses included.
      {"no_such_command", "main", "main", shell_page, 0},
      {"Storage_get", "main", "main", shell_page, 0},
      {"storage_get ", "main", "main", shell_page, 0},
      {"", "main", "main", shell_page, 0},
      // Facility operations: shell-only window operations.
      {"window:close", "main", "main", shell_page, 1},
      {"window:close", "options", "options", shell_page, 0},
      {"window:close", "main", "sidebar", shell_page, 0},
      {"window:minimize", "options", "options", shell_page, 0},
      {"window:start_dragging", "main", "sidebar", shell_page, 0},
      {"window:toggle_maximize", "main", "main", shell_page, 1},
      {"window:toggle_maximize", "options", "options", shell_page, 0},
      // Shell-only grant first, then the common one.
      {"window:is_maximized", "main", "main", shell_page, 2},
      {"window:is_maximized", "options", "options", shell_page, 1},
      {"window:internal_toggle_maximize", "main", "sidebar", shell_page, 1},
      {"window:set_focus", "options", "options", shell_page, 1},
      // Never granted.
      {"window:create", "main", "main", shell_page, 0},
      {"window:set_title", "main", "main", shell_page, 0},
      {"window:set_size", "main", "main", shell_page, 0},
      {"window:show", "main", "main", shell_page, 0},
      {"webview:create", "main", "main", shell_page, 0},
      {"app:exit", "main", "main", shell_page, 0},
      {"dialog:open", "main", "main", shell_page, 0},
      {"global-shortcut:register", "main", "main", shell_page, 0},
      {"notification:notify", "main", "main", shell_page, 0},
      {"opener:open_path", "main", "main", shell_page, 0},
      {"clipboard:read_text", "main", "sidebar", shell_page, 1},
      {"clipboard:write_text", "options", "options", shell_page, 1},
      {"clipboard:clear", "main", "main", shell_page, 0},
      {"clipboard:read_image", "main", "main", shell_page, 0},
      // Tab and desktop-control web views reach no facility.
      {"window:title", "main", "tab-2", "pw://localhost/newtab", 0},
      {"window:title", "main", "tab-2", "https://example.com/", 0},
      {"path:join", "desktop-control", "desktop-control", shell_page, 0},
      // Another origin in the web view "main".
      {"window:title", "main", "main", "https://evil.example/", 0},
      // Labels compare whole and case-sensitively.
      {"window:title", "main", "Main", shell_page, 0},
      {"window:title", "main", "main2", shell_page, 0},
      {"window:title", "main", " main", shell_page, 0},
      // The hosting window plays no part in facility grants.
      {"window:title", "options", "sidebar", shell_page, 1},
      {"http:fetch", "main", "sidebar", shell_page, 1},
      {"opener:open_url", "main", "main", shell_page, 1},
      // The channel data operation passes whatever the caller.
      {channel_data_operation, "main", "tab-1", "https://example.com/", -1},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(testing::Message() << c.key << " from " << c.window << "/" << c.webview << " at " << c.page);
    auto admission = authority().admit_call(c.key, c.window, c.webview, classify_caller(c.page));
    if (c.admitted_by == 0) {
      ASSERT_FALSE(admission.has_value());
      EXPECT_EQ(admission.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    } else {
      ASSERT_TRUE(admission.has_value()) << admission.error();
      EXPECT_EQ(admission->size(), c.admitted_by < 0 ? 0u : static_cast<std::size_t>(c.admitted_by));
    }
  }
}

TEST(Admission, EachPageReachesExactlyItsOwnCommands) {
  auto admitted = [](std::string_view window, std::string_view webview, std::string_view page) {
    std::set<std::string_view> names;
    for (auto name : command_names)
      if (authority().admit_call(name, window, webview, classify_caller(page))) names.insert(name);
    return names;
  };
  auto main = admitted("main", "main", shell_page);
  EXPECT_EQ(main.size(), 221u);
  EXPECT_EQ(admitted("options", "options", shell_page), main);
  auto sidebar = admitted("main", "sidebar", shell_page);
  EXPECT_EQ(sidebar.size(), 222u);
  EXPECT_TRUE(sidebar.contains("orrin_private_submit"));
  EXPECT_EQ(admitted("desktop-control", "desktop-control", shell_page),
            (std::set<std::string_view>{"desktop_control_action", "desktop_control_status"}));
  EXPECT_EQ(admitted("main", "tab-9", "https://example.com/"), (std::set<std::string_view>{"page_bridge"}));
  EXPECT_TRUE(admitted("main", "tab-9", "pw://localhost/newtab").empty());
}

TEST(Admission, AdmittedGrantsComeInStoredOrder) {
  auto admission = authority().admit_call("window:is_maximized", "main", "main", CallerOrigin::own());
  ASSERT_TRUE(admission);
  const auto& stored = authority().allowed_grants().at("window:is_maximized");
  ASSERT_EQ(admission->size(), 2u);
  EXPECT_EQ((*admission)[0], &stored[0]);
  EXPECT_EQ((*admission)[1], &stored[1]);
  EXPECT_EQ(stored[0].webview_patterns.size(), 1u);
}

TEST(Grants, KeysShapesAndScopeKeys) {
  const auto& grants = authority().allowed_grants();
  EXPECT_EQ(grants.size(), 332u);
  EXPECT_TRUE(authority().denied_grants().empty());
  EXPECT_TRUE(authority().check_own_commands());

  std::size_t own = 0;
  std::set<std::uint64_t> scope_keys;
  for (const auto& [key, list] : grants) {
    ASSERT_FALSE(list.empty()) << key;
    if (is_command(key)) ++own;
    for (const auto& g : list) {
      if (g.scope_key) {
        EXPECT_TRUE(key.starts_with("http:")) << key;
        EXPECT_TRUE(scope_keys.insert(*g.scope_key).second) << "scope key carried twice: " << *g.scope_key;
      }
      if (!g.origin.is_own_pages()) {
        EXPECT_EQ(key, "page_bridge");
      }
      if (!g.window_patterns.empty()) {
        EXPECT_EQ(key, "page_bridge");
      }
    }
  }
  EXPECT_EQ(own, 225u);
  EXPECT_EQ(scope_keys, (std::set<std::uint64_t>{1, 2, 3, 4, 5}));
  for (auto key : scope_keys) EXPECT_TRUE(authority().command_scopes().contains(key));

  // Keys follow the order of the HTTP facility's default set.
  const std::pair<std::string_view, std::uint64_t> http[] = {
      {"http:fetch", 1}, {"http:fetch_cancel", 2}, {"http:fetch_send", 3},
      {"http:fetch_read_body", 4}, {"http:fetch_cancel_body", 5}};
  for (auto [key, scope] : http) EXPECT_EQ(grants.at(std::string(key)).at(0).scope_key, scope) << key;

  const auto& bridge = grants.at("page_bridge");
  ASSERT_EQ(bridge.size(), 2u);
  EXPECT_EQ(bridge[0].origin.url_text(), "http://*");
  EXPECT_EQ(bridge[1].origin.url_text(), "https://*");
  EXPECT_EQ(bridge[0].window_patterns.at(0).text(), "main");
  EXPECT_EQ(bridge[0].webview_patterns.at(0).text(), "tab-*");

  const auto& common = grants.at("agent_delete").at(0);
  std::vector<std::string> views;
  for (const auto& p : common.webview_patterns) views.push_back(p.text());
  EXPECT_EQ(views, (std::vector<std::string>{"main", "options", "sidebar"}));
  EXPECT_TRUE(common.window_patterns.empty());
}

TEST(Grants, FacilityEntriesPerFacility) {
  std::map<std::string, std::size_t> per_facility;
  for (const auto& [key, list] : authority().allowed_grants())
    if (auto colon = key.find(':'); colon != std::string::npos) ++per_facility[key.substr(0, colon)];
  const std::map<std::string, std::size_t> expected{
      {"app", 8},  {"clipboard", 2}, {"event", 4},    {"http", 5},  {"image", 5},   {"menu", 22},
      {"opener", 2}, {"path", 8},    {"resource", 1}, {"tray", 12}, {"webview", 4}, {"window", 34}};
  EXPECT_EQ(per_facility, expected);
}

TEST(Admission, DeniedGrantsRefuseBeforeAllowedOnesAreRead) {
  // The program's own authority has no denials; a built one shows the rule.
  GrantMap denied;
  CommandGrant any_own;
  denied["storage_get"].push_back(std::move(any_own));
  CommandAuthority with_denial(ManifestTable{}, make_allowed_grants().value(), std::move(denied), CommandScopes{},
                               GlobalScopes{}, true);
  EXPECT_FALSE(with_denial.admit_call("storage_get", "main", "main", CallerOrigin::own()));
  EXPECT_TRUE(with_denial.admit_call("storage_set", "main", "main", CallerOrigin::own()));
}

}  // namespace
}  // namespace cvn::context

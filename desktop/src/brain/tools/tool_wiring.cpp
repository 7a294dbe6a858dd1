// The dispatcher's routes of the modules built into this program: each
// owner sets its lines here when it lands.
#include "brain/tools/tool_routes.hpp"

#include <utility>

#include "brain/agent/delegation.hpp"
#include "brain/brain.hpp"
#include "brain/browser/navigation.hpp"
#include "brain/browser/page_reading.hpp"
#include "brain/browser/page_tools.hpp"
#include "brain/browser/screenshots.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/tools/errand_checks.hpp"
#include "brain/tools/os_tool_dispatch.hpp"
#include "brain/tools/upload_staging.hpp"
#include "mcp/mcp_manager.hpp"
#include "mcp/studio_tools.hpp"

namespace cvn::tools {

ToolRoutes module_tool_routes() {
  ToolRoutes routes;
  routes.spawn_subagents = [](brain::Brain& brain, Json args, Settings settings) {
    return agent::delegate_to_sub_agents(brain.shared_from_this(), std::move(args), Json(std::move(settings)));
  };
  routes.is_mcp_tool = [](brain::Brain& brain, std::string_view name) { return mcp::has_mcp_route(brain, name); };
  routes.call_mcp_tool = [](brain::Brain& brain, std::string name, Json args) {
    return mcp::execute_mcp_tool(brain, std::move(name), std::move(args));
  };
  routes.is_studio_tool = [](brain::Brain& brain, std::string_view name) { return mcp::is_studio_tool(brain, name); };
  routes.call_studio_tool = [](brain::Brain& brain, std::string name, Json args) {
    return mcp::studio_call(brain, std::move(name), std::move(args));
  };
  routes.browser_list_tabs = [](brain::Brain& brain) { return browser::list_tabs_tool(brain); };
  routes.browser_get_current_url = [](brain::Brain& brain) { return browser::get_current_url_tool(brain); };
  routes.browser_open_tab = [](brain::Brain& brain, std::optional<std::string> url, bool active) {
    return browser::open_tab_tool(brain, std::move(url), active);
  };
  routes.browser_switch_tab = [](brain::Brain& brain, Json id) { return browser::switch_tab_tool(brain, std::move(id)); };
  routes.browser_close_tab = [](brain::Brain& brain, Json id) { return browser::close_tab_tool(brain, std::move(id)); };
  routes.browser_navigate = [](brain::Brain& brain, std::string url) {
    return browser::navigate_tool(brain, std::move(url));
  };
  routes.browser_go_back = [](brain::Brain& brain) { return browser::go_back_tool(brain); };
  routes.browser_wait = [](brain::Brain& brain, Json args) { return browser::wait_tool(brain, std::move(args)); };
  routes.browser_page_action = [](brain::Brain& brain, std::string action, boost::json::object page_args) {
    return browser::run_page_tool_action(brain, std::move(action), std::move(page_args));
  };
  routes.browser_read_page = [](brain::Brain& brain) { return browser::read_page_tool(brain); };
  routes.browser_screenshot = [](brain::Brain& brain, Settings settings, bool element_boxes) {
    return browser::take_screenshot(std::move(settings), brain, element_boxes);
  };
  routes.browser_ask_takeover = [](brain::Brain& brain, Json args) {
    return browser::take_over_tool(brain, std::move(args));
  };
  routes.dispatch_os_tool = [](brain::Brain& brain, std::string name, Json args, Settings settings) {
    return dispatch_os_tool(brain, std::move(name), std::move(args), std::move(settings));
  };
  routes.upload_image = [](brain::Brain& brain, Json args, Settings) { return stage_upload_file(brain, std::move(args)); };
  return routes;
}

}  // namespace cvn::tools

#include "brain/tools/desktop_permission.hpp"
#include "brain/tools/governed_hooks.hpp"

namespace cvn::tools {

// The gates and tool groups of the modules built into this program.
GovernedHooks module_governed_hooks() {
  GovernedHooks hooks;
  hooks.desktop_control_permission = desktop_control_permission;
  hooks.mcp_tool_list = [](brain::Brain& brain) { return mcp::cached_mcp_tools(brain); };
  hooks.element_label = [](brain::Brain& brain, std::int64_t index) { return browser::element_label(brain, index); };
  hooks.studio_tool_definitions = [](brain::Brain& brain) { return mcp::studio_tool_list(brain); };
  hooks.orrin_tool_gate = [](brain::Brain& brain, std::string_view name, const boost::json::value& args) {
    auto decision = errand_tool_decision(brain, name, args);
    GateWord word{decision.kind, std::nullopt};
    if (decision.kind == brain::PermissionDecision::deny) word.reason = std::move(decision.reason);
    return word;
  };
  return hooks;
}

}  // namespace cvn::tools

#pragma once
// The routes of the tool dispatcher whose bodies other modules own: tool
// families handed over whole (plugins, site connections, MCP servers, the
// studio, the code workspace, Tamsel, Orrin, the person's own Chrome) and
// the bodies of built-in tools (browser pages, memory, workflow graphs,
// sub-agents, the computer tools). Each owner fills its lines when it
// lands. A call line still empty answers "Tool error: {name} is not
// available in this build." (failure); a membership line finds nothing; a
// line that may decline (plugins, Chrome link) declines.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/not_built.hpp"
#include "common/result.hpp"
#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

using common::ToolOutput;
template <class T>
using Task = boost::asio::awaitable<T>;
using Json = boost::json::value;
using Settings = boost::json::object;

// (brain, name, arguments) and (brain, name, arguments, settings) routes.
using OutputRoute = std::function<Task<ToolOutput>(brain::Brain&, std::string name, Json args)>;
using SettingsOutputRoute =
    std::function<Task<ToolOutput>(brain::Brain&, std::string name, Json args, Settings settings)>;
using SettingsTextRoute =
    std::function<Task<std::string>(brain::Brain&, std::string name, Json args, Settings settings)>;
using NameTest = std::function<bool(brain::Brain&, std::string_view name)>;
// Bodies given only the brain, or the arguments, or the settings.
using TextBody = std::function<Task<std::string>(brain::Brain&)>;
using ArgsTextBody = std::function<Task<std::string>(brain::Brain&, Json args)>;
using ArgsSettingsTextBody = std::function<Task<std::string>(brain::Brain&, Json args, Settings settings)>;
using SettingsTextBody = std::function<Task<std::string>(brain::Brain&, Settings settings)>;

struct ToolRoutes {
  // ---- families, asked in this order
  // Asked only while the settings' pluginHub is on: plugin_search,
  // plugin_run and the hub's "mcp__" tools; nothing for any other name.
  std::function<Task<std::optional<ToolOutput>>(brain::Brain&, std::string name, Json args, Settings settings)>
      plugin_tool_call = common::not_built("plugin_tool_call", "The plugin hub");
  OutputRoute call_site_tool = common::not_built("call_site_tool", "Site connections");
  NameTest is_mcp_tool = common::not_built("is_mcp_tool", "The MCP client");
  OutputRoute call_mcp_tool = common::not_built("call_mcp_tool", "The MCP client");
  NameTest is_studio_tool = common::not_built("is_studio_tool", "The studio");
  OutputRoute call_studio_tool = common::not_built("call_studio_tool", "The studio");
  NameTest is_ide_tool = common::not_built("is_ide_tool", "The code workspace");
  // The tool's text, or the failure message.
  std::function<Task<Result<std::string>>(brain::Brain&, std::string name, Json args)> ide_tool_dispatcher =
      common::not_built("ide_tool_dispatcher", "The code workspace");
  SettingsTextRoute tamsel_employee_tool_call = common::not_built("tamsel_employee_tool_call", "The Tamsel workspace");
  SettingsTextRoute tamsel_chat_tool_call = common::not_built("tamsel_chat_tool_call", "The Tamsel workspace");
  SettingsOutputRoute orrin_window_tool_call = common::not_built("orrin_window_tool_call", "Orrin");
  SettingsTextRoute orrin_tool_dispatcher = common::not_built("orrin_tool_dispatcher", "Orrin");
  // An errand step in the person's own Chrome; nothing for other calls.
  std::function<Task<std::optional<ToolOutput>>(brain::Brain&, std::string name, Json args)> chrome_link_step =
      common::not_built("chrome_link_step", "Orrin's Chrome link");
  // Marks the current run held while the person has its errand's browser.
  std::function<void(brain::Brain&)> hold_current_run_during_takeover =
      common::not_built("hold_current_run_during_takeover", "Orrin");

  // ---- browser pages
  // (brain, action name, rebuilt page arguments)
  std::function<Task<std::string>(brain::Brain&, std::string action, boost::json::object page_args)>
      browser_page_action = common::not_built("browser_page_action", "Browser automation");
  TextBody browser_read_page = common::not_built("browser_read_page", "Browser automation");
  std::function<Task<std::string>(brain::Brain&, std::string url)> browser_navigate =
      common::not_built("browser_navigate", "Browser automation");
  TextBody browser_go_back = common::not_built("browser_go_back", "Browser automation");
  std::function<Task<std::string>(brain::Brain&, std::optional<std::string> url, bool active)> browser_open_tab =
      common::not_built("browser_open_tab", "Browser automation");
  TextBody browser_list_tabs = common::not_built("browser_list_tabs", "Browser automation");
  ArgsTextBody browser_switch_tab = common::not_built("browser_switch_tab", "Browser automation");  // the id value
  ArgsTextBody browser_close_tab = common::not_built("browser_close_tab", "Browser automation");    // the id value
  TextBody browser_get_current_url = common::not_built("browser_get_current_url", "Browser automation");
  ArgsTextBody browser_wait = common::not_built("browser_wait", "Browser automation");
  std::function<Task<ToolOutput>(brain::Brain&, Settings settings, bool element_boxes)> browser_screenshot =
      common::not_built("browser_screenshot", "Browser automation");
  ArgsTextBody browser_ask_takeover = common::not_built("browser_ask_takeover", "Browser automation");
  ArgsSettingsTextBody upload_image = common::not_built("upload_image", "Image upload");

  // ---- memory
  SettingsTextBody remember_page = common::not_built("remember_page", "Memory");
  std::function<Task<std::string>(brain::Brain&, std::string query, Settings settings)> memory_recall =
      common::not_built("memory_recall", "Memory");
  // k none: the body's default count.
  std::function<Task<std::string>(brain::Brain&, std::string query, std::optional<std::uint64_t> k, Settings settings)>
      memory_search = common::not_built("memory_search", "Memory");
  std::function<Task<std::string>(brain::Brain&, std::optional<std::string> title, std::string text, Settings settings)>
      memory_save_text = common::not_built("memory_save_text", "Memory");
  std::function<Task<std::string>(brain::Brain&, std::string kind, std::string text, Settings settings)>
      memory_remember_fact = common::not_built("memory_remember_fact", "Memory");
  std::function<Task<std::string>(brain::Brain&, std::string name, std::string when, std::string how,
                                  Settings settings)>
      memory_save_skill = common::not_built("memory_save_skill", "Memory");

  // ---- workflow graphs, the adviser's browsing, sub-agents
  TextBody graph_tool_list = common::not_built("graph_tool_list", "Workflow graphs");
  ArgsTextBody graph_tool_save = common::not_built("graph_tool_save", "Workflow graphs");
  ArgsTextBody graph_tool_run = common::not_built("graph_tool_run", "Workflow graphs");
  ArgsTextBody graph_tool_delete = common::not_built("graph_tool_delete", "Workflow graphs");
  ArgsSettingsTextBody ravik_browse = common::not_built("ravik_browse", "The decision adviser's browsing");
  ArgsSettingsTextBody spawn_subagents = common::not_built("spawn_subagents", "Sub-agents");

  // ---- the computer tools (files, programs, windows, clipboard, input,
  // desktop screenshots) and the folder-share offer their share_path uses
  SettingsOutputRoute dispatch_os_tool = common::not_built("dispatch_os_tool", "The computer tools");
  std::function<Task<std::string>(brain::Brain&, std::string path, std::optional<std::string> label)> share_path_offer =
      common::not_built("share_path_offer", "Folder shares");
};

// The routes built into this program.
ToolRoutes module_tool_routes();
ToolRoutes initial_hooks(std::type_identity<ToolRoutes>);

// The brain's current table, and changing it (owners wiring themselves in).
std::shared_ptr<const ToolRoutes> tool_routes(brain::Brain& brain);
void update_tool_routes(brain::Brain& brain, const std::function<void(ToolRoutes&)>& change);

// Whether the line still holds its not-built default (or nothing).
template <class F>
bool is_empty_route(const std::function<F>& line) {
  return !line || common::not_built_slot(line) != nullptr;
}

}  // namespace cvn::tools

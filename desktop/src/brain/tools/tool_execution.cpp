#include "brain/tools/tool_execution.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/brain.hpp"
#include "brain/settings_switches.hpp"
#include "brain/tools/agent_tools.hpp"
#include "brain/tools/computer_tools.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 12> kActingTools = {
    "click",        "click_at",    "fill",              "select_option", "press_key",   "upload_image",
    "system_click", "system_type", "system_press_keys", "system_drag",   "system_draw", "write_disk_file"};

constexpr std::array<std::string_view, 17> kPageTools = {
    "read_page", "click",      "click_at",    "fill",          "select_option",   "scroll",
    "press_key", "go_back",    "close_tab",   "screenshot",    "screenshot_elements", "move_mouse",
    "find_text", "read_selection", "remember_page", "get_current_url", "upload_image"};

constexpr std::array<std::string_view, 4> kSystemRefusals = {
    "The user did not approve this system action. Ask how to proceed.",
    "Desktop control was not approved. Continue with background tools or ask the user how to proceed; do not retry "
    "takeover automatically.",
    "System control is not available in this environment.",
    "System control is turned off. Enable it in Settings → Behavior → System control to allow this."};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool is_navigation_tool(std::string_view name) { return name == "navigate" || name == "open_tab"; }

std::string url_argument(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* url = o ? o->if_contains("url") : nullptr;
  return url && url->is_string() ? std::string(url->get_string()) : std::string();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool is_site_relative(std::string_view url) {
  const auto t = trimmed(url);
  return t.starts_with("/") && !t.starts_with("//");
}

std::uint16_t effective_port(const boost::urls::url_view& u) {
  if (u.has_port()) return u.port_number();
  return u.scheme() == "https" ? 443 : 80;
}

asio::awaitable<std::optional<agent::BrowserTab>> active_tab(brain::Brain& brain) {
  const auto hooks = agent::agent_hooks(brain);
  auto read = hooks->active_browser_tab(brain);
  co_return co_await std::move(read);
}

struct DeclineNotes {
  std::mutex mutex;
  std::map<std::string, std::string> notes;
};

}  // namespace

bool is_acting_tool(std::string_view name) { return listed(kActingTools, name); }

bool is_system_refusal_text(std::string_view text) { return listed(kSystemRefusals, text); }

std::string normalize_navigation_url(std::string_view url) {
  const std::string lower = common::ascii_lower(url);
  if (lower.starts_with("about:") || lower.starts_with("chrome:") || lower.starts_with("edge:")) return std::string(url);
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then "://".
  const auto colon = url.find("://");
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::string(url);
  return "https://" + std::string(url);
}

std::optional<std::string> resolve_site_relative(std::string_view url, std::string_view page_url) {
  if (!is_site_relative(url)) return std::nullopt;
  const auto base = boost::urls::parse_uri(page_url);
  if (!base) return std::nullopt;
  const std::string scheme = common::ascii_lower(base->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const auto ref = boost::urls::parse_relative_ref(trimmed(url));
  if (!ref) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(*base, *ref, resolved)) return std::nullopt;
  if (common::ascii_lower(resolved.scheme()) != scheme ||
      common::ascii_lower(resolved.encoded_host()) != common::ascii_lower(base->encoded_host()) ||
      effective_port(resolved) != effective_port(*base))
    return std::nullopt;
  return std::string(resolved.buffer());
}

asio::awaitable<std::string> browser_action_host(brain::Brain& brain, std::string name, bj::value args) {
  if (is_navigation_tool(name)) {
    const std::string url = url_argument(args);
    std::optional<std::string> address;
    if (is_site_relative(url)) {
      auto tab = co_await active_tab(brain);
      if (tab) address = resolve_site_relative(url, tab->url);
    }
    co_return common::extract_url_host(address ? *address : normalize_navigation_url(url));
  }
  if (listed(kPageTools, name)) {
    auto tab = co_await active_tab(brain);
    co_return tab ? common::extract_url_host(tab->url) : std::string();
  }
  co_return std::string();
}

asio::awaitable<bj::value> resolve_relative_navigation(brain::Brain& brain, std::string name, bj::value args) {
  if (!is_navigation_tool(name)) co_return args;
  const std::string url = url_argument(args);
  if (!is_site_relative(url)) co_return args;
  auto tab = co_await active_tab(brain);
  if (!tab) co_return args;
  const auto address = resolve_site_relative(url, tab->url);
  if (!address) co_return args;
  args.as_object()["url"] = *address;
  co_return args;
}

std::optional<std::string> indexed_element_label(brain::Brain& brain, const providers::ToolCall& call) {
  if (call.name != "click" && call.name != "fill" && call.name != "select_option") return std::nullopt;
  const auto* o = call.args.if_object();
  const auto* index = o ? o->if_contains("index") : nullptr;
  if (!index || !index->is_number()) return std::nullopt;
  const double n = cvn::json_value_to_f64(*index);
  if (!std::isfinite(n) || n != std::trunc(n)) return std::nullopt;
  const auto whole = n >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                     : n <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(n);
  return governed_hooks(brain)->element_label(brain, whole);
}

void set_run_decline_note(brain::Brain& brain, const std::string& run_id, std::string note) {
  auto& s = brain.state<DeclineNotes>();
  std::lock_guard lock(s.mutex);
  s.notes[run_id] = std::move(note);
}

std::optional<std::string> take_current_run_decline_note(brain::Brain& brain) {
  const auto run = agent::current_run_id();
  if (!run) return std::nullopt;
  auto& s = brain.state<DeclineNotes>();
  std::lock_guard lock(s.mutex);
  auto it = s.notes.find(*run);
  if (it == s.notes.end()) return std::nullopt;
  auto note = std::move(it->second);
  s.notes.erase(it);
  return note;
}

namespace {

asio::awaitable<ToolResult> routed_and_governed(brain::Brain& brain, brain::AgentSelector selector,
                                                providers::ToolCall call, bj::object settings, bool post_tool_events) {
  const std::string called = call.name;
  bool rewritten = false;
  if (brain::is_plugin_hub_enabled(brain.store()) && (called == "plugin_run" || called.starts_with("mcp__"))) {
    const auto hooks = governed_hooks(brain);
    auto ask = hooks->route_plugin_call(brain, call, selector);
    auto route = co_await std::move(ask);
    if (auto* final_result = std::get_if<ToolResult>(&route)) co_return std::move(*final_result);
    if (auto* plugin_call = std::get_if<providers::ToolCall>(&route)) {
      call = std::move(*plugin_call);
      rewritten = true;
    }
  }
  auto run = run_governed_tool(brain, std::move(selector), std::move(call), std::move(settings), post_tool_events);
  auto result = co_await std::move(run);
  if (rewritten) result.name = "plugin_run";
  if (is_acting_tool(called) && agent::is_tool_success_text(result.text)) agent::count_run_tool_call(brain);
  co_return result;
}

}  // namespace

asio::awaitable<ToolResult> execute_tool_call(brain::Brain& brain, brain::AgentSelector selector,
                                              providers::ToolCall call, bj::object settings, bool post_tool_events) {
  auto agent = brain::selected_agent_id(brain, selector);
  auto scope = rt::current_scope()->with<TrustedToolContext>(std::move(agent));
  auto body = routed_and_governed(brain, std::move(selector), std::move(call), std::move(settings), post_tool_events);
  co_return co_await rt::within(std::move(scope), std::move(body));
}

bool is_hub_mcp_tool(brain::Brain& brain, std::string_view name) {
  if (name.size() < 5 || !name.starts_with("mcp__") || !brain::is_plugin_hub_enabled(brain.store())) return false;
  return governed_hooks(brain)->is_hub_tool(brain, name);
}

std::vector<bj::object> copy_mcp_tool_list(brain::Brain& brain) { return governed_hooks(brain)->mcp_tool_list(brain); }

std::vector<bj::object> collect_agent_tools(brain::Brain& brain, const bj::value& settings) {
  std::vector<bj::object> tools;
  const auto append = [&tools](const auto& group) {
    for (const auto& t : group) {
      if constexpr (std::is_same_v<std::decay_t<decltype(t)>, bj::value>) {
        if (t.is_object()) tools.push_back(t.get_object());
      } else {
        tools.push_back(t);
      }
    }
  };
  const auto hooks = governed_hooks(brain);
  append(agent_tool_definitions());
  append(os_tool_definitions());
  if (auto ravik = hooks->ravik_browse_tool(brain, settings)) tools.push_back(std::move(*ravik));
  if (!brain::is_plugin_hub_enabled(brain.store())) append(copy_mcp_tool_list(brain));
  append(hooks->studio_tool_definitions(brain));
  append(hooks->ide_tool_definitions(brain));
  append(hooks->tamsel_chat_tool_definitions(brain));
  return tools;
}

}  // namespace cvn::tools

#include "brain/tools/os_tool_dispatch.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/tools/drag_draw_requests.hpp"
#include "brain/tools/os_tool_runs.hpp"
#include "brain/tools/page_arguments.hpp"
#include "brain/tools/system_actions.hpp"
#include "brain/tools/tool_routes.hpp"
#include "common/text.hpp"
#include "os_tools/desktop_actions.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;
using common::ToolOutput;

namespace {

const bj::value& arg(const bj::value& args, std::string_view key) {
  static const bj::value kAbsent;
  const auto* o = args.if_object();
  if (!o) return kAbsent;
  const auto* v = o->if_contains(key);
  return v ? *v : kAbsent;
}
bool has(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o && o->contains(key);
}
// Absent reads as "undefined", as a script would print it.
std::string display(const bj::value& args, std::string_view key) {
  return has(args, key) ? json_value_to_text(arg(args, key)) : std::string("undefined");
}
std::string text_or_empty(const bj::value& v) { return v.is_string() ? std::string(v.get_string()) : std::string(); }
std::optional<std::string> string_or_none(const bj::value& v) {
  if (!v.is_string()) return std::nullopt;
  return std::string(v.get_string());
}
std::optional<std::uint64_t> unsigned_or_none(const bj::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}
bool truthy(const bj::value& v) {
  if (v.is_null()) return false;
  if (v.is_bool()) return v.get_bool();
  if (v.is_string()) return !v.get_string().empty();
  if (v.is_number()) {
    const double d = v.to_number<double>();
    return d != 0 && !std::isnan(d);
  }
  return true;
}
std::optional<double> number_or_none(const bj::value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.to_number<double>();
}

ToolOutput plain(std::string text) { return common::text_tool_result(std::move(text)); }

// The gate of the gestures; a refusal is the plain result.
asio::awaitable<std::optional<ToolOutput>> gate(brain::Brain& brain, std::string_view name, const bj::value& args,
                                                std::string label) {
  auto asked = approve_system_action(brain, describe_tool_action(name, args, std::move(label)));
  if (auto refusal = co_await std::move(asked)) co_return plain(std::move(*refusal));
  co_return std::nullopt;
}

asio::awaitable<ToolOutput> screen_gesture(brain::Brain& brain, const std::string& name, const bj::value& args,
                                           const bj::object& settings) {
  if (name == "system_click") {
    const std::string label = "System click " + (truthy(arg(args, "button")) ? display(args, "button") : "left");
    auto g = gate(brain, name, args, label);
    if (auto refused = co_await std::move(g)) co_return std::move(*refused);
    auto click = os_tools::run_system_click(number_or_none(arg(args, "x")), number_or_none(arg(args, "y")),
                                            string_or_none(arg(args, "button")).value_or("left"),
                                            truthy(arg(args, "double")));
    auto done = co_await std::move(click);
    auto follow = os_tools::settle_and_recapture(brain, std::move(done), "Take a screenshot to see what happened.",
                                                 settings);
    co_return co_await std::move(follow);
  }
  if (name == "system_scroll") {
    const auto& amount_arg = arg(args, "amount");
    const std::int64_t amount = amount_arg.is_null() ? 3 : json_to_whole_number(amount_arg);
    const auto request =
        os_tools::parse_scroll_request(string_or_none(arg(args, "direction")).value_or("down"), amount);
    auto g = gate(brain, name, args, "Scroll " + request.direction + " " + std::to_string(request.amount));
    if (auto refused = co_await std::move(g)) co_return std::move(*refused);
    auto scroll = os_tools::run_system_scroll(number_or_none(arg(args, "x")), number_or_none(arg(args, "y")),
                                              request.direction, request.amount);
    auto done = co_await std::move(scroll);
    auto follow = os_tools::settle_and_recapture(brain, std::move(done), "Take a screenshot: the picture has changed.",
                                                 settings);
    co_return co_await std::move(follow);
  }
  if (name == "system_press_keys") {
    auto g = gate(brain, name, args, "Keys: " + display(args, "keys"));
    if (auto refused = co_await std::move(g)) co_return std::move(*refused);
    auto keys = os_tools::run_system_press_keys(text_or_empty(arg(args, "keys")));
    auto done = co_await std::move(keys);
    auto follow = os_tools::settle_and_recapture(
        brain, std::move(done), "Take a screenshot if the keys should have changed the screen.", settings);
    co_return co_await std::move(follow);
  }
  if (name == "system_drag") {
    auto request = parse_drag_request(args);
    if (!request) co_return common::make_tool_failure_output_owned("Tool error: " + request.error());
    auto plan = plan_drag(*request);
    if (!plan) co_return plain("Could not drag: " + plan.error());
    std::string label = "Drag (" + display(args, "x") + "," + display(args, "y") + ") to (" + display(args, "to_x") +
                        "," + display(args, "to_y") + ")";
    if (const auto& b = arg(args, "button"); b.is_string()) {
      const std::string word = common::lower_unicode(common::trim_unicode(b.get_string(), common::InvalidBytes::keep),
                                                     common::InvalidBytes::keep);
      if (word != "left") label += " with the " + word + " button";
    }
    if (!request->waypoints.empty()) label += " via " + std::to_string(request->waypoints.size()) + " points";
    if (!request->modifiers.empty()) label += " holding " + display(args, "modifiers");
    auto g = gate(brain, name, args, std::move(label));
    if (auto refused = co_await std::move(g)) co_return std::move(*refused);
    auto drag = os_tools::run_system_drag(std::move(*plan), agent::current_run_stop_signal(brain));
    auto done = co_await std::move(drag);
    auto follow = os_tools::recapture_after_gesture(std::move(done), "Take a screenshot to see the result.", settings);
    co_return co_await std::move(follow);
  }
  if (name == "system_draw") {
    auto request = parse_draw_request(args);
    if (!request) co_return common::make_tool_failure_output_owned("Tool error: " + request.error());
    auto plan = os_tools::plan_drawing(*request);
    if (!plan) co_return plain("Could not draw: " + plan.error());
    auto g = gate(brain, name, args, draw_label(*request));
    if (auto refused = co_await std::move(g)) co_return std::move(*refused);
    auto draw = os_tools::run_draw_plan(std::move(*plan), agent::current_run_stop_signal(brain));
    auto done = co_await std::move(draw);
    auto follow = os_tools::recapture_after_gesture(std::move(done), "Take a screenshot to check the drawing.", settings);
    co_return co_await std::move(follow);
  }
  // screenshot_desktop
  if (const auto* vision = settings.if_contains("visionEnabled"); vision && vision->is_bool() && !vision->get_bool())
    co_return plain("Screenshots are disabled in settings.");
  const std::string scope = string_or_none(arg(args, "scope")).value_or("active-screen");
  std::optional<os_tools::ZoomRegion> region;
  if (auto r = read_screen_region(arg(args, "region"))) region = os_tools::ZoomRegion{r->x, r->y, r->width, r->height};
  const std::string label = region                     ? "Zoom into the screen"
                            : scope == "active-window" ? "Capture the active window"
                                                       : "Capture desktop screen";
  auto g = gate(brain, name, args, label);
  if (auto refused = co_await std::move(g)) co_return std::move(*refused);
  auto capture = os_tools::run_screenshot_desktop(scope, region);
  co_return common::tool_result_from_value(co_await std::move(capture));
}

}  // namespace

bj::value describe_tool_action(std::string_view name, const bj::value& args, std::string label) {
  return bj::object{{"name", name}, {"args", args}, {"label", std::move(label)}};
}

asio::awaitable<ToolOutput> dispatch_os_tool(brain::Brain& brain, std::string name, bj::value args,
                                             bj::object settings) {
  auto action = [&](std::string label) { return describe_tool_action(name, args, std::move(label)); };

  if (name == "run_command") {
    CommandValues v;
    v.command = text_or_empty(arg(args, "command"));
    v.shell = string_or_none(arg(args, "shell"));
    v.cwd = string_or_none(arg(args, "cwd"));
    v.timeout_ms = unsigned_or_none(arg(args, "timeoutMs")).value_or(60000);
    v.stop = agent::current_run_stop_signal(brain);
    auto a = action("Run: " + common::take_chars(v.command, 80));
    {
      auto run = run_command_tool(brain, std::move(a), std::move(v));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "read_disk_file") {
    os_tools::ReadFileRequest r;
    r.path = text_or_empty(arg(args, "path"));
    r.max_bytes = unsigned_or_none(arg(args, "maxBytes")).value_or(200000);
    r.offset = unsigned_or_none(arg(args, "offset"));
    r.max_lines = unsigned_or_none(arg(args, "maxLines"));
    auto a = action("Read file: " + display(args, "path"));
    {
      auto run = run_read_disk_file(brain, std::move(a), std::move(r));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "write_disk_file") {
    auto a = action("Write file: " + display(args, "path"));
    {
      auto run = run_write_disk_file(brain, std::move(a), text_or_empty(arg(args, "path")),
                                 text_or_empty(arg(args, "content")), truthy(arg(args, "append")));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "list_directory") {
    auto a = action("List: " + (truthy(arg(args, "path")) ? display(args, "path") : std::string("~")));
    {
      auto run = run_list_directory(brain, std::move(a), string_or_none(arg(args, "path")));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "list_drives") {
      auto run = run_list_drives(brain, action("List drives"));
      co_return plain(co_await std::move(run));
    }
  if (name == "share_path") {
    if (auto refusal = brain::ensure_system_control_allowed(brain)) co_return plain(std::move(*refusal));
    const auto routes = tool_routes(brain);
    {
      auto run = routes->share_path_offer(brain, text_or_empty(arg(args, "path")), string_or_none(arg(args, "label")));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "launch_app") {
    std::vector<std::string> list;
    if (const auto* a = arg(args, "args").if_array())
      for (const auto& e : *a) list.push_back(text_or_empty(e));
    auto a = action("Launch: " + display(args, "target"));
    {
      auto run = run_launch_app(brain, std::move(a), text_or_empty(arg(args, "target")), std::move(list));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "focus_window") {
    auto a = action("Focus window: " + display(args, "title"));
    {
      auto run = run_focus_window(brain, std::move(a), text_or_empty(arg(args, "title")));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "list_windows")
    {
      auto run = run_list_windows(brain, action("List open app windows"));
      co_return plain(co_await std::move(run));
    }
  if (name == "manage_window") {
    const auto& verb_arg = arg(args, "action");
    const std::string verb = verb_arg.is_null() ? std::string("focus") : text_or_empty(verb_arg);
    std::optional<std::uint32_t> pid;
    if (auto p = unsigned_or_none(arg(args, "pid")); p && *p < 4294967296ull) pid = static_cast<std::uint32_t>(*p);
    const std::string label = (truthy(verb_arg) ? display(args, "action") : std::string("focus")) + " window: " +
                              (truthy(arg(args, "title")) ? display(args, "title") : "PID " + display(args, "pid"));
    auto a = action(label);
    {
      auto run = run_manage_window(brain, std::move(a), verb, string_or_none(arg(args, "title")), pid);
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "list_controls") {
    std::optional<std::string> title;
    if (const auto& t = arg(args, "title"); t.is_string()) {
      std::string trimmed = common::trim_unicode(t.get_string(), common::InvalidBytes::keep);
      if (!trimmed.empty()) title = std::move(trimmed);
    }
    auto a = action(title ? "Read the controls of \"" + common::take_chars(*title, 60) + "\""
                          : std::string("Read the controls of the front window"));
    {
      auto run = run_list_controls(brain, std::move(a), title, text_or_empty(arg(args, "filter")));
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "read_clipboard")
    {
      auto run = run_read_clipboard(brain, action("Read clipboard"));
      co_return plain(co_await std::move(run));
    }
  if (name == "set_clipboard")
    {
      auto run = run_set_clipboard(brain, action("Set clipboard"), text_or_empty(arg(args, "text")));
      co_return plain(co_await std::move(run));
    }
  if (name == "system_move_mouse") {
    const auto& x = arg(args, "x");
    const auto& y = arg(args, "y");
    if (x.is_null() || y.is_null())
      co_return common::make_tool_failure_output(
          "Tool error: system_move_mouse needs x and y — pixels of the latest screenshot_desktop image.");
    auto a = action("Move mouse (" + display(args, "x") + "," + display(args, "y") + ")");
    // A value that is no number maps as NaN and is refused by the mapping.
    const double nx = number_or_none(x).value_or(std::numeric_limits<double>::quiet_NaN());
    const double ny = number_or_none(y).value_or(std::numeric_limits<double>::quiet_NaN());
    {
      auto run = run_move_mouse(brain, std::move(a), nx, ny);
      co_return plain(co_await std::move(run));
    }
  }
  if (name == "system_type") {
    std::string text = text_or_empty(arg(args, "text"));
    auto a = action("Type: " + common::take_chars(text, 60));
    {
      auto run = run_system_type(brain, std::move(a), std::move(text));
      co_return plain(co_await std::move(run));
    }
  }
  auto gesture = screen_gesture(brain, name, args, settings);
  co_return co_await std::move(gesture);
}

}  // namespace cvn::tools

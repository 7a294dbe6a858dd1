#include "brain/tools/page_arguments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::tools {

namespace {

namespace bj = boost::json;

constexpr std::array<std::string_view, kBrowserClaimToolCount> kBrowserTools = {"read_page",
                                                                                "click",
                                                                                "fill",
                                                                                "select_option",
                                                                                "scroll",
                                                                                "find_text",
                                                                                "read_selection",
                                                                                "press_key",
                                                                                "move_mouse",
                                                                                "click_at",
                                                                                "navigate",
                                                                                "go_back",
                                                                                "get_current_url",
                                                                                "screenshot",
                                                                                "screenshot_elements",
                                                                                "wait",
                                                                                "open_tab",
                                                                                "list_tabs",
                                                                                "switch_tab",
                                                                                "close_tab",
                                                                                "upload_image",
                                                                                "remember_page",
                                                                                "ask_person_to_take_over"};

constexpr std::array<std::string_view, kDesktopClaimToolCount> kDesktopTools = {
    "system_move_mouse", "system_click",      "system_drag",  "system_draw", "system_scroll",
    "system_type",       "system_press_keys", "focus_window", "launch_app",  "manage_window",
    "set_clipboard",     "run_command",       "ide_run"};

const bj::value& member_or_null(const bj::value& args, std::string_view key) {
  static const bj::value null;
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v ? *v : null;
}

std::string dialog_error(std::string_view shown) {
  return "Error: dialog must be \"accept\" or \"dismiss\", not " + std::string(shown) + ".";
}

}  // namespace

std::optional<agent::RunClaim> tool_run_claim(std::string_view name) {
  if (std::find(kBrowserTools.begin(), kBrowserTools.end(), name) != kBrowserTools.end())
    return agent::RunClaim::browser_session(std::string(kSharedBrowserSession));
  if (std::find(kDesktopTools.begin(), kDesktopTools.end(), name) != kDesktopTools.end())
    return agent::RunClaim::desktop();
  return std::nullopt;
}

std::string json_value_to_text(const bj::value& v) {
  return v.is_null() ? std::string("undefined") : json_value_to_js_string(v);
}

std::string json_text_or_empty(const bj::value& v) { return json_value_to_js_string_or_empty(v); }

std::int32_t json_to_whole_number(const bj::value& v) {
  const double n = json_value_to_f64(v);
  if (!std::isfinite(n)) return 0;
  const double whole = std::floor(n + 0.5);
  return static_cast<std::int32_t>(std::clamp(whole, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

std::optional<ScreenRegion> read_screen_region(const bj::value& v) {
  const auto* o = v.if_object();
  if (!o) return std::nullopt;
  std::array<double, 4> n{};
  constexpr std::array<std::string_view, 4> kKeys = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto* m = o->if_contains(kKeys[i]);
    if (!m) return std::nullopt;
    n[i] = json_value_to_f64(*m);
    if (!std::isfinite(n[i])) return std::nullopt;
  }
  return ScreenRegion{n[0], n[1], n[2], n[3]};
}

void add_selector_keys(bj::object& page_args, const bj::value& call_args) {
  for (std::string_view key : {"selector", "label", "expect"}) {
    const auto& v = member_or_null(call_args, key);
    if (!v.is_string()) continue;
    auto trimmed = common::trim_unicode(v.get_string(), common::InvalidBytes::keep);
    if (!trimmed.empty()) page_args[key] = std::move(trimmed);
  }
}

Status apply_dialog_options(bj::object& page_args, const bj::value& call_args) {
  enum class Answer { none, accept, dismiss };
  Answer answer = Answer::none;
  const auto& dialog = member_or_null(call_args, "dialog");
  if (!dialog.is_null()) {
    if (!dialog.is_string()) return fail(dialog_error(json::dump(dialog)));
    const auto trimmed = common::trim_unicode(dialog.get_string(), common::InvalidBytes::keep);
    const auto word = common::ascii_lower(trimmed);
    if (word == "dismiss")
      answer = Answer::dismiss;
    else if (word == "accept")
      answer = Answer::accept;
    else if (!trimmed.empty())
      return fail(dialog_error("\"" + trimmed + "\""));
  }
  std::optional<std::string> text;
  const auto& dialog_text = member_or_null(call_args, "dialog_text");
  if (!dialog_text.is_null()) {
    if (!dialog_text.is_string()) return fail("Error: dialog_text must be text, not " + json::dump(dialog_text) + ".");
    text = std::string(dialog_text.get_string());
  }
  if (answer == Answer::dismiss && text)
    return fail(std::string("Error: dialog_text answers a prompt OK, so it cannot go with dialog \"dismiss\"."));
  if (text && answer == Answer::none) answer = Answer::accept;
  if (answer != Answer::none) page_args["dialog"] = answer == Answer::accept ? "accept" : "dismiss";
  if (text) page_args["dialogText"] = *text;
  return {};
}

Humanize read_humanize(const bj::value& call_args, const bj::object& settings) {
  Humanize out;
  const auto* speed_setting = settings.if_contains("humanizeSpeed");
  const auto& human = member_or_null(call_args, "human");
  if (!human.is_null()) {
    out.human = json_value_is_truthy(human);
  } else if (const auto* on = settings.if_contains("humanize"); on && json_value_is_truthy(*on)) {
    const bool instant = speed_setting && speed_setting->is_string() && speed_setting->get_string() == kInstantSpeed;
    out.human = !instant;
  }
  const auto& speed = member_or_null(call_args, "speed");
  if (json_value_is_truthy(speed))
    out.speed = speed;
  else if (speed_setting)
    out.speed = *speed_setting;
  return out;
}

std::optional<std::uint64_t> search_memory_count(const bj::value& k) {
  const double n = json_value_to_f64(k);
  if (!std::isfinite(n) || n == 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::trunc(std::min(std::max(n, 1.0), 1e15)));
}

}  // namespace cvn::tools

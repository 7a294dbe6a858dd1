#include "os_tools/synthetic_events.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "os_tools/desktop_broker.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

// An unsigned decimal after a prefix ("+" and leading zeros allowed).
std::optional<unsigned> number_after(std::string_view code, std::string_view prefix) {
  if (!code.starts_with(prefix)) return std::nullopt;
  std::string_view digits = code.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The named keys. The Windows table's right-hand modifiers, numpad Enter and
// Divide map to their own keysyms; IntlYen shares Backslash's key there, as
// it does here, and IntlBackslash is the ISO key beside the left Shift.
constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
    {"Tab", XK_Tab},
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Pause", XK_Pause},
    {"CapsLock", XK_Caps_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Quote", XK_apostrophe},
    {"Comma", XK_comma},
    {"Slash", XK_slash},
    {"Period", XK_period},
    {"Semicolon", XK_semicolon},
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"IntlRo", XK_backslash},
    {"IntlYen", XK_backslash},
    {"IntlBackslash", XK_less},
    {"ShiftLeft", XK_Shift_L},
    {"ShiftRight", XK_Shift_R},
    {"ControlLeft", XK_Control_L},
    {"AltLeft", XK_Alt_L},
    {"ControlRight", XK_Control_R},
    {"AltRight", XK_Alt_R},
    {"MetaLeft", XK_Super_L},
    {"OSLeft", XK_Super_L},
    {"MetaRight", XK_Super_R},
    {"OSRight", XK_Super_R},
    {"ContextMenu", XK_Menu},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Prior},
    {"PageDown", XK_Next},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"ArrowLeft", XK_Left},
    {"ArrowUp", XK_Up},
    {"ArrowRight", XK_Right},
    {"ArrowDown", XK_Down},
    {"PrintScreen", XK_Print},
    {"NumLock", XK_Num_Lock},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"MediaPlayPause", XF86XK_AudioPlay},
};

thread_local bool t_cleanup = false;

bool is_key_record(const InputRecord& r) { return r.kind == InputRecord::Kind::key; }

InputRecord absolute_move(AbsolutePoint p, std::uint32_t extra_flags) {
  return InputRecord::of(MouseRecord{p.x, p.y, 0, os::kMouseMove | os::kMouseVirtualDesk | os::kMouseAbsolute | extra_flags,
                                     kOwnInputMarker});
}

bool send_move(int x, int y, std::uint32_t extra_flags) {
  auto p = normalize_virtual_desktop_point(x, y);
  if (!p) return false;
  return send_input_batch({absolute_move(*p, extra_flags)});
}

}  // namespace

std::optional<std::uint32_t> key_code_to_virtual_key(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint32_t>(XK_a + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint32_t>(XK_0 + (code[5] - '0'));
  if (auto n = number_after(code, "Numpad"); n && *n <= 9) return static_cast<std::uint32_t>(XK_KP_0 + *n);
  if (auto n = number_after(code, "F"); n && *n >= 1 && *n <= 24) return static_cast<std::uint32_t>(XK_F1 + (*n - 1));
  for (const auto& [name, sym] : kNamed)
    if (name == code) return sym;
  return std::nullopt;
}

bool send_input_batch(const std::vector<InputRecord>& records) {
  if (records.empty()) return true;
  const bool keyboard_only = std::all_of(records.begin(), records.end(), is_key_record);
  const DesktopScope scope = keyboard_only ? DesktopScope::Keyboard : DesktopScope::Mouse;
  auto sent = t_cleanup ? permitted_send_cleanup_input(scope, records) : permitted_send_input(scope, records);
  return sent && *sent;
}

GestureCleanupScope::GestureCleanupScope() : previous_(std::exchange(t_cleanup, true)) {}
GestureCleanupScope::~GestureCleanupScope() { t_cleanup = previous_; }

bool send_pointer_move(int x, int y) { return send_move(x, y, 0); }

bool send_pointer_move_uncoalesced(int x, int y) { return send_move(x, y, os::kMouseMoveNoCoalesce); }

std::int32_t wheel_units(double notches) {
  if (std::isnan(notches)) return 0;
  const double units = std::round(std::clamp(notches, -10.0, 10.0) * os::kWheelDelta);
  return static_cast<std::int32_t>(units);
}

std::vector<InputRecord> wheel_records(double horizontal, double vertical, std::optional<AbsolutePoint> at,
                                       std::uint64_t extra) {
  std::vector<InputRecord> out;
  for (auto [amount, flag] : {std::pair{vertical, os::kMouseWheel}, std::pair{horizontal, os::kMouseHWheel}}) {
    const std::int32_t units = wheel_units(amount);
    if (units == 0) continue;
    MouseRecord m{0, 0, units, flag, extra};
    if (at) {
      m.dx = at->x;
      m.dy = at->y;
      m.flags |= os::kMouseMove | os::kMouseVirtualDesk | os::kMouseAbsolute;
    }
    out.push_back(InputRecord::of(m));
  }
  return out;
}

bool send_wheel_at(double horizontal, double vertical, int x, int y) {
  return send_input_batch(wheel_records(horizontal, vertical, normalize_virtual_desktop_point(x, y)));
}

bool send_key_by_code(std::string_view code, bool down) {
  auto sym = key_code_to_virtual_key(code);
  if (!sym) return false;
  return send_input_batch({InputRecord::of(KeyRecord{*sym, down ? 0u : os::kKeyUp})});
}

bool tap_key_by_code(std::string_view code) {
  if (!send_key_by_code(code, true)) return false;
  std::this_thread::sleep_for(12ms);
  (void)send_key_by_code(code, false);
  return true;
}

void press_modifier_keys(const std::vector<std::string>& codes, PressedKeys& pressed) {
  for (const auto& code : codes) {
    if (std::find(pressed.begin(), pressed.end(), code) != pressed.end()) continue;
    if (!send_key_by_code(code, true)) continue;
    pressed.push_back(code);
    std::this_thread::sleep_for(12ms);
  }
}

void release_pressed_keys(PressedKeys& pressed) {
  PressedKeys keys = std::exchange(pressed, {});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    (void)send_key_by_code(*it, false);
    std::this_thread::sleep_for(8ms);
  }
}

}  // namespace cvn::os_tools

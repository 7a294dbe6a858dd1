#include "platform/os/key_names.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace cvn::os {
namespace {

// An unsigned decimal after a prefix ("+" and leading zeros allowed).
std::optional<unsigned> number_after(std::string_view code, std::string_view prefix) {
  if (!code.starts_with(prefix)) return std::nullopt;
  return common::plain_unsigned(code.substr(prefix.size()));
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

}  // namespace cvn::os

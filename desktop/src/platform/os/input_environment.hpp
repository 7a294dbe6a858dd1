#pragma once
// What synthetic input needs to know about the desktop it lands on: which
// key of the current keyboard layout types a character, how often the
// monitor under a point refreshes, and whether a point lies on one of this
// process's windows.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

namespace cvn::os {

// The key that types a character in the keyboard's current group.
struct KeyForCharacter {
  std::uint32_t keysym = 0;  // the key's plain (first-level) keysym
  bool shift = false;        // the character is on the key's Shift level
};
enum class KeyLookup : std::uint8_t {
  found,
  no_key,        // no key of the current group types it
  higher_level,  // only with AltGr or another modifier besides Shift
};
struct KeyLookupResult {
  KeyLookup outcome = KeyLookup::no_key;
  KeyForCharacter key;
};
// No display answers no_key.
KeyLookupResult key_for_character(char32_t c);

// The refresh rate in Hz of the CRTC showing the point, or of the nearest
// one; none without a display, RandR or an active CRTC.
std::optional<double> monitor_refresh_rate_at(int x, int y);

// The first point whose top-level window (the topmost one that takes input
// there) belongs to this process by _NET_WM_PID. Windows whose input shape
// lets the point through are passed over; a point on no window passes, and
// without a display none is found.
struct ScreenPixel {
  int x = 0;
  int y = 0;
};
std::optional<std::size_t> first_point_on_own_window(const std::vector<ScreenPixel>& points);

}  // namespace cvn::os

#pragma once
// The program's own pointer input, sent through XTest. X has no
// extra-information field to tag an event with: what XTest sends arrives
// from the server's XTest devices, and that is how the input guard tells it
// apart from the person's mouse (input_guard_x11.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

struct PointerPoint {
  int x = 0;
  int y = 0;
};

// Moves the pointer to a point of the root window.
Status send_pointer_move(int x, int y);

// Presses or releases a button (X numbering: 1 left, 2 middle, 3 right).
// With a point on the screen the pointer first moves there, so that the
// button acts at that point; a point off the screen is not moved to.
Status send_pointer_button(int button, bool down, std::optional<PointerPoint> at = std::nullopt);

// One synthetic input event. Mouse records carry absolute positions in
// 0..65535 units over the screen (with the absolute flag) or relative
// pixels, and wheel amounts in units of 120 per notch. A key record carries
// an X keysym, or with the Unicode flag a whole code point.
struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t data = 0;
  std::uint32_t flags = 0;
  std::uint64_t extra = 0;
};
struct KeyRecord {
  std::uint32_t keysym = 0;  // the code point with kKeyUnicode
  std::uint32_t flags = 0;
};
struct InputRecord {
  enum class Kind : std::uint8_t { mouse, key };
  Kind kind = Kind::mouse;
  MouseRecord mouse;
  KeyRecord key;
  static InputRecord of(MouseRecord m) { return {Kind::mouse, m, {}}; }
  static InputRecord of(KeyRecord k) { return {Kind::key, {}, k}; }
};

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseMoveNoCoalesce = 0x2000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;
inline constexpr std::int32_t kWheelDelta = 120;

// Sends the records in order through XTest and answers how many went out
// (a failure stops the batch). A keysym the keyboard map lacks, and every
// code point, is typed through a spare keycode that is given back once the
// batch was processed, so the character arrives as itself whatever the
// layout or Shift.
std::size_t send_input_records(const std::vector<InputRecord>& records);

// The screen's size in pixels; none without a display.
std::optional<PointerPoint> screen_size();

// Where the pointer is now; none without a display.
std::optional<PointerPoint> pointer_position();

// Whether the button (X numbering 1 to 5) reads as down now.
bool pointer_button_down(int button);

}  // namespace cvn::os

#pragma once
// The program's own pointer input, sent through XTest. X has no
// extra-information field to tag an event with: what XTest sends arrives
// from the server's XTest devices, and that is how the input guard tells it
// apart from the person's mouse (input_guard_x11.hpp).
#include <cstdint>
#include <optional>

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

// Presses or releases the key of an X keysym in the current keyboard map.
Status send_key_event(std::uint32_t keysym, bool down);

// Where the pointer is now; none without a display.
std::optional<PointerPoint> pointer_position();

// Whether the button (X numbering 1 to 5) reads as down now.
bool pointer_button_down(int button);

}  // namespace cvn::os

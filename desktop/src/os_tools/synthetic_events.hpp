#pragma once
// Pointer and key intentions turned into input records and handed in
// batches to the desktop broker, which sends them only while the calling
// thread holds a lease that admits them. Key presses are named by the code
// names a browser reports for physical keys ("KeyA", "ArrowLeft"); each
// name stands for an X keysym.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os_tools/input_records.hpp"
#include "platform/os/key_names.hpp"

namespace cvn::os_tools {

// The X keysym behind a key code name; none for a name outside the table.
// Names are matched exactly ("KeyA" yes, "Keya" no).
using os::key_code_to_virtual_key;

// True when the batch went out. A batch of key records only asks the broker
// for the Keyboard scope, any other for Mouse; an empty batch is sent.
bool send_input_batch(const std::vector<InputRecord>& records);

// While one is alive on a thread, its batches are a gesture's clean-up
// (permitted_send_cleanup_input).
class [[nodiscard]] GestureCleanupScope {
 public:
  GestureCleanupScope();
  ~GestureCleanupScope();
  GestureCleanupScope(const GestureCleanupScope&) = delete;
  GestureCleanupScope& operator=(const GestureCleanupScope&) = delete;

 private:
  bool previous_;
};

// One absolute move over the desktop, with the own-input marker.
bool send_pointer_move(int x, int y);
bool send_pointer_move_uncoalesced(int x, int y);

// A notch amount in wheel units: clamped to [-10, 10] notches, times 120,
// rounded; NaN gives 0.
std::int32_t wheel_units(double notches);
// The records of `send_wheel_at`: vertical first, none for a zero amount.
std::vector<InputRecord> wheel_records(double horizontal, double vertical, std::optional<AbsolutePoint> at,
                                       std::uint64_t extra = kOwnInputMarker);
bool send_wheel_at(double horizontal, double vertical, int x, int y);

// One key record by code name; false for a name outside the table.
bool send_key_by_code(std::string_view code, bool down);
// Down, 12 ms, up; whether the down went out.
bool tap_key_by_code(std::string_view code);

// Modifier keys a gesture has pressed and not yet released, in order.
using PressedKeys = std::vector<std::string>;
void press_modifier_keys(const std::vector<std::string>& codes, PressedKeys& pressed);
// Releases in reverse order, 8 ms after each, and empties the list.
void release_pressed_keys(PressedKeys& pressed);

}  // namespace cvn::os_tools

#pragma once
// The last stage of every synthetic input: records in the screen's
// absolute 0..65535 units, sent in one batch while the keys and buttons
// they leave down are tracked for release at the end of the session.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/os/synthetic_input.hpp"

namespace cvn::os_tools {

using os::InputRecord;
using os::KeyRecord;
using os::MouseRecord;

// Put in the extra field of the program's own pointer records. X itself
// tells the program's input apart by its XTest source; the mark keeps the
// records' meaning for the code that builds them.
inline constexpr std::uint64_t kOwnInputMarker = 0x43564E31;  // "CVN1"

struct AbsolutePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const AbsolutePoint&, const AbsolutePoint&) = default;
};

// One axis: value − origin clamped to [0, size − 1], times 65536, plus
// size − 1, divided by size, at most 65535.
std::int32_t normalize_axis(std::int64_t value, std::int64_t origin, std::int64_t size);
// A screen pixel in absolute units; none when the screen has no size.
std::optional<AbsolutePoint> normalize_virtual_desktop_point(int x, int y);

// Sends the batch and tracks the buttons and keys it presses and releases;
// true when every record went out.
bool send_and_track_inputs(const std::vector<InputRecord>& batch);

// Milliseconds on the process's monotonic clock (the guard's clock).
std::int64_t monotonic_ms();

}  // namespace cvn::os_tools

#include "os_tools/input_records.hpp"

#include <algorithm>

#include "desk/input_guard.hpp"
#include "os_tools/held_inputs.hpp"

namespace cvn::os_tools {

std::int32_t normalize_axis(std::int64_t value, std::int64_t origin, std::int64_t size) {
  if (size <= 0) return 0;
  std::int64_t offset = std::clamp<std::int64_t>(value - origin, 0, size - 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>((offset * 65536 + size - 1) / size, 65535));
}

std::optional<AbsolutePoint> normalize_virtual_desktop_point(int x, int y) {
  auto size = os::screen_size();
  if (!size || size->x <= 0 || size->y <= 0) return std::nullopt;
  // The X root window is the whole desktop, with its origin at 0,0.
  return AbsolutePoint{normalize_axis(x, 0, size->x), normalize_axis(y, 0, size->y)};
}

bool send_and_track_inputs(const std::vector<InputRecord>& batch) {
  std::size_t sent = os::send_input_records(batch);
  for (std::size_t i = 0; i < sent; ++i) {
    const auto& r = batch[i];
    if (r.kind == InputRecord::Kind::mouse) {
      const struct {
        std::uint32_t down, up;
        MouseButton button;
      } buttons[] = {{os::kMouseLeftDown, os::kMouseLeftUp, MouseButton::left},
                     {os::kMouseMiddleDown, os::kMouseMiddleUp, MouseButton::middle},
                     {os::kMouseRightDown, os::kMouseRightUp, MouseButton::right}};
      for (const auto& b : buttons) {
        if (r.mouse.flags & b.down) track_held_input(HeldInput::mouse(b.button), true);
        if (r.mouse.flags & b.up) track_held_input(HeldInput::mouse(b.button), false);
      }
    } else if (!(r.key.flags & os::kKeyUnicode)) {
      track_held_input(HeldInput::key(r.key.keysym), (r.key.flags & os::kKeyUp) == 0);
    }
  }
  return sent == batch.size();
}

std::int64_t monotonic_ms() { return desk::monotonic_millis(); }

}  // namespace cvn::os_tools

#include "os_tools/synthetic_events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "os_tools/desktop_broker.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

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

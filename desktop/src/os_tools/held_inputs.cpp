#include "os_tools/held_inputs.hpp"

#include <algorithm>
#include <mutex>

#include "common/log.hpp"
#include "os_tools/input_records.hpp"
#include "platform/os/synthetic_input.hpp"

namespace cvn::os_tools {
namespace {

std::mutex g_held_mutex;
std::vector<HeldInput> g_held;

std::uint32_t button_up_flag(MouseButton b) {
  switch (b) {
    case MouseButton::left: return os::kMouseLeftUp;
    case MouseButton::middle: return os::kMouseMiddleUp;
    case MouseButton::right: return os::kMouseRightUp;
  }
  return os::kMouseLeftUp;
}

}  // namespace

void track_held_input(HeldInput entry, bool down) {
  std::lock_guard lock(g_held_mutex);
  if (down) {
    if (std::find(g_held.begin(), g_held.end(), entry) == g_held.end()) g_held.push_back(entry);
  } else {
    std::erase(g_held, entry);
  }
}

std::vector<HeldInput> held_inputs() {
  std::lock_guard lock(g_held_mutex);
  return g_held;
}

void release_held_inputs() {
  std::vector<HeldInput> taken;
  {
    std::lock_guard lock(g_held_mutex);
    taken.swap(g_held);
  }
  if (taken.empty()) return;
  std::vector<os::InputRecord> batch;
  for (const auto& h : taken) {
    if (h.kind == HeldInput::Kind::button) {
      batch.push_back(os::InputRecord::of(os::MouseRecord{0, 0, 0, button_up_flag(h.button), kOwnInputMarker}));
    } else {
      batch.push_back(os::InputRecord::of(os::KeyRecord{h.keysym, os::kKeyUp}));
    }
  }
  // Buttons first: a drag ends where it is before its modifier keys let go.
  std::stable_partition(batch.begin(), batch.end(), [](const os::InputRecord& r) { return r.kind == os::InputRecord::Kind::mouse; });
  if (!send_and_track_inputs(batch)) log::line("desktop", "could not release every held key and button");
}

}  // namespace cvn::os_tools

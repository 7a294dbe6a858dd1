#include "os_tools/held_inputs.hpp"

#include <algorithm>
#include <mutex>

#include "common/log.hpp"
#include "platform/os/synthetic_input.hpp"

namespace cvn::os_tools {
namespace {

std::mutex g_held_mutex;
std::vector<HeldInput> g_held;

int x_button(MouseButton b) {
  switch (b) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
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
  // Buttons first: a drag ends where it is before its modifier keys let go.
  std::stable_partition(taken.begin(), taken.end(), [](const HeldInput& h) { return h.kind == HeldInput::Kind::button; });
  for (const auto& h : taken) {
    auto sent = h.kind == HeldInput::Kind::button ? os::send_pointer_button(x_button(h.button), false)
                                                  : os::send_key_event(h.keysym, false);
    if (!sent) log::line("desktop", "could not release a held input: " + sent.error());
  }
}

}  // namespace cvn::os_tools

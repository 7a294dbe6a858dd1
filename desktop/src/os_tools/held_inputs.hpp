#pragma once
// Keys and mouse buttons the program pressed and has not let go of yet, so
// that every end of a desktop session can release them: an agent cut off
// between a press and its release must not leave a key or button down.
#include <cstdint>
#include <vector>

namespace cvn::os_tools {

enum class MouseButton : std::uint8_t { left = 0, middle = 1, right = 2 };

// One held key (an X keysym) or mouse button.
struct HeldInput {
  enum class Kind : std::uint8_t { key, button };
  Kind kind = Kind::key;
  std::uint32_t keysym = 0;
  MouseButton button = MouseButton::left;

  static HeldInput key(std::uint32_t sym) { return {Kind::key, sym, MouseButton::left}; }
  static HeldInput mouse(MouseButton b) { return {Kind::button, 0, b}; }
  friend bool operator==(const HeldInput& a, const HeldInput& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::key ? a.keysym == b.keysym : a.button == b.button;
  }
};

// Adds the entry on a press (unless present) or removes it on a release.
void track_held_input(HeldInput entry, bool down);
// What is held now, in the order it went down.
std::vector<HeldInput> held_inputs();
// Lets go of everything held, buttons before keys, without any permission
// test: it runs after the permission is gone.
void release_held_inputs();

}  // namespace cvn::os_tools

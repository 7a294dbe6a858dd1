#include "platform/os/synthetic_input.hpp"

#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <mutex>

#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; the name is ours here

namespace cvn::os {
namespace {

// One connection for every injected event: gestures send many moves and
// opening a display per move would slow them down.
std::mutex g_mutex;
// Kept open for the life of the process and never closed at exit, when the
// connection registry it belongs to may already be gone.
x11::Connection* g_connection = nullptr;

x11::Connection* connection() {
  // A busy display now and then refuses a connection: a few quick tries.
  for (int i = 0; i < 5 && !g_connection; ++i) {
    auto* c = new x11::Connection();
    if (c->ok()) {
      g_connection = c;
    } else {
      delete c;
      ::usleep(20 * 1000);
    }
  }
  return g_connection;
}

bool on_screen(x11::Connection& c, int x, int y) {
  Screen* s = DefaultScreenOfDisplay(c.get());
  return x >= 0 && y >= 0 && x < WidthOfScreen(s) && y < HeightOfScreen(s);
}

Status flushed(x11::Connection& c, const char* what) {
  if (c.take_error() != 0) return fail(std::string(what) + " did not go through");
  return ok();
}

constexpr const char* kNoDisplay = "no display for synthetic input";

}  // namespace

Status send_pointer_move(int x, int y) {
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return fail(kNoDisplay);
  if (!XTestFakeMotionEvent(c->get(), -1, x, y, CurrentTime)) return fail("the pointer move was refused");
  return flushed(*c, "the pointer move");
}

Status send_pointer_button(int button, bool down, std::optional<PointerPoint> at) {
  if (button < 1 || button > 9) return fail("no such mouse button");
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return fail(kNoDisplay);
  if (at && on_screen(*c, at->x, at->y)) XTestFakeMotionEvent(c->get(), -1, at->x, at->y, CurrentTime);
  if (!XTestFakeButtonEvent(c->get(), static_cast<unsigned>(button), down ? True : False, CurrentTime))
    return fail("the button event was refused");
  return flushed(*c, "the button event");
}

Status send_key_event(std::uint32_t keysym, bool down) {
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return fail(kNoDisplay);
  KeyCode code = XKeysymToKeycode(c->get(), static_cast<KeySym>(keysym));
  if (code == 0) return fail("the keyboard map has no such key");
  if (!XTestFakeKeyEvent(c->get(), code, down ? True : False, CurrentTime)) return fail("the key event was refused");
  return flushed(*c, "the key event");
}

namespace {

std::optional<std::pair<PointerPoint, unsigned>> query_pointer() {
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return std::nullopt;
  ::Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(c->get(), c->root(), &root_return, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return std::pair{PointerPoint{rx, ry}, mask};
}

}  // namespace

std::optional<PointerPoint> pointer_position() {
  auto q = query_pointer();
  if (!q) return std::nullopt;
  return q->first;
}

bool pointer_button_down(int button) {
  if (button < 1 || button > 5) return false;
  auto q = query_pointer();
  return q && (q->second & (Button1Mask << (button - 1))) != 0;
}

}  // namespace cvn::os

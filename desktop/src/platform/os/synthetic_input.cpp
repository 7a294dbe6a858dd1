#include "platform/os/synthetic_input.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/os/x11_connection.hpp"
#undef Status  // Xlib's macro; the name is ours here

namespace cvn::os {
namespace {

// One connection for every injected event: gestures send many moves and
// opening a display per move would slow them down.
// Never destroyed, like the connection: the thread that gives spare keys
// back may still wait on them while the process exits.
std::mutex& g_mutex = *new std::mutex;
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

namespace {

// Keysyms the keyboard map lacks are typed through keycodes that have no
// symbols. A spare stays mapped until a second after its last use: a client
// reads the new map when it handles the mapping notice, which may come
// after our key events reached the server, and must still find the symbol.
constexpr auto kSpareRestoreDelay = std::chrono::seconds(1);

struct SpareKey {
  KeySym sym = NoSymbol;
  std::chrono::steady_clock::time_point last_use;
  bool pressed = false;
};

struct SpareKeys {
  bool scanned = false;
  std::vector<KeyCode> codes;          // keycodes without symbols when first looked at
  std::map<KeyCode, SpareKey> mapped;  // those of them that carry a symbol now
  bool restorer_running = false;
  std::condition_variable wake;
};
SpareKeys& g_spares = *new SpareKeys;  // guarded by g_mutex; never destroyed (see g_mutex)

int keysyms_per_keycode(Display* d) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), 1, &per);
  if (map) XFree(map);
  return per > 0 ? per : 1;
}

void set_key_symbol(Display* d, KeyCode code, KeySym sym) {
  int per = keysyms_per_keycode(d);
  std::vector<KeySym> syms(static_cast<std::size_t>(per), sym);
  XChangeKeyboardMapping(d, code, per, syms.data(), 1);
  XSync(d, False);
}

void scan_spare_keys(Display* d) {
  if (g_spares.scanned) return;
  g_spares.scanned = true;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!map) return;
  // From the top down: the low keycodes are the ones real keyboards use.
  for (int code = max; code >= min; --code) {
    bool empty = true;
    for (int j = 0; j < per && empty; ++j) empty = map[(code - min) * per + j] == NoSymbol;
    if (empty) g_spares.codes.push_back(static_cast<KeyCode>(code));
  }
  XFree(map);
}

// Gives spares back once unused for the restore delay. Runs with g_mutex
// held except while it waits.
void restore_spares_loop() {
  std::unique_lock lock(g_mutex);
  while (!g_spares.mapped.empty()) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + kSpareRestoreDelay;
    for (auto it = g_spares.mapped.begin(); it != g_spares.mapped.end();) {
      auto due = it->second.last_use + kSpareRestoreDelay;
      if (!it->second.pressed && due <= now) {
        if (g_connection) set_key_symbol(g_connection->get(), it->first, NoSymbol);
        it = g_spares.mapped.erase(it);
      } else {
        if (!it->second.pressed) next = std::min(next, due);
        ++it;
      }
    }
    if (g_spares.mapped.empty()) break;
    g_spares.wake.wait_until(lock, next);
  }
  g_spares.restorer_running = false;
}

// A keycode that types `sym`: a spare mapped to it, else the least recently
// used free spare remapped. 0 when there is none. Called with g_mutex held.
KeyCode spare_for(Display* d, KeySym sym) {
  scan_spare_keys(d);
  auto now = std::chrono::steady_clock::now();
  for (auto& [code, spare] : g_spares.mapped) {
    if (spare.sym == sym) {
      spare.last_use = now;
      return code;
    }
  }
  KeyCode pick = 0;
  for (KeyCode code : g_spares.codes) {
    if (!g_spares.mapped.contains(code)) {
      pick = code;
      break;
    }
  }
  if (pick == 0) {
    std::optional<std::chrono::steady_clock::time_point> oldest;
    for (auto& [code, spare] : g_spares.mapped) {
      if (!spare.pressed && (!oldest || spare.last_use < *oldest)) {
        oldest = spare.last_use;
        pick = code;
      }
    }
  }
  if (pick == 0) return 0;
  set_key_symbol(d, pick, sym);
  g_spares.mapped[pick] = SpareKey{sym, now, false};
  if (!g_spares.restorer_running) {
    g_spares.restorer_running = true;
    std::thread(restore_spares_loop).detach();
  }
  return pick;
}

KeySym code_point_keysym(std::uint32_t cp) {
  switch (cp) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0x1b: return XK_Escape;
    default: break;
  }
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000 | cp;
}

bool send_key_record(Display* d, const KeyRecord& k) {
  bool down = (k.flags & kKeyUp) == 0;
  KeyCode code = 0;
  bool spare = false;
  if (k.flags & kKeyUnicode) {
    if (k.keysym == 0 || k.keysym > 0x10FFFF || (k.keysym >= 0xD800 && k.keysym <= 0xDFFF)) return false;
    code = spare_for(d, code_point_keysym(k.keysym));
    spare = true;
  } else {
    code = XKeysymToKeycode(d, static_cast<KeySym>(k.keysym));
    if (code == 0) {
      code = spare_for(d, static_cast<KeySym>(k.keysym));
      spare = true;
    }
  }
  if (code == 0) return false;
  if (spare) {
    auto& s = g_spares.mapped[code];
    s.pressed = down;
    s.last_use = std::chrono::steady_clock::now();
  }
  return XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
}

bool send_mouse_record(Display* d, const MouseRecord& m) {
  if (m.flags & kMouseMove) {
    if (m.flags & kMouseAbsolute) {
      Screen* s = DefaultScreenOfDisplay(d);
      // The inverse of the 0..65535 scaling: the pixel the point was made for.
      auto axis = [](std::int32_t v, int size) {
        std::int64_t p = static_cast<std::int64_t>(std::clamp<std::int32_t>(v, 0, 65535)) * size / 65536;
        return static_cast<int>(std::min<std::int64_t>(p, size - 1));
      };
      if (!XTestFakeMotionEvent(d, -1, axis(m.dx, WidthOfScreen(s)), axis(m.dy, HeightOfScreen(s)), CurrentTime))
        return false;
    } else if (!XTestFakeRelativeMotionEvent(d, m.dx, m.dy, CurrentTime)) {
      return false;
    }
  }
  const struct {
    std::uint32_t down, up;
    unsigned button;
  } buttons[] = {{kMouseLeftDown, kMouseLeftUp, 1}, {kMouseMiddleDown, kMouseMiddleUp, 2}, {kMouseRightDown, kMouseRightUp, 3}};
  for (const auto& b : buttons) {
    if ((m.flags & b.down) && !XTestFakeButtonEvent(d, b.button, True, CurrentTime)) return false;
    if ((m.flags & b.up) && !XTestFakeButtonEvent(d, b.button, False, CurrentTime)) return false;
  }
  if ((m.flags & (kMouseWheel | kMouseHWheel)) && m.data != 0) {
    bool horizontal = (m.flags & kMouseHWheel) != 0;
    // Up and right are positive; a part of a notch still scrolls once.
    unsigned button = horizontal ? (m.data > 0 ? 7 : 6) : (m.data > 0 ? 4 : 5);
    std::int64_t clicks = std::max<std::int64_t>(1, std::abs(static_cast<std::int64_t>(m.data)) / kWheelDelta);
    for (std::int64_t i = 0; i < clicks; ++i) {
      if (!XTestFakeButtonEvent(d, button, True, CurrentTime) || !XTestFakeButtonEvent(d, button, False, CurrentTime))
        return false;
    }
  }
  return true;
}

}  // namespace

std::size_t send_input_records(const std::vector<InputRecord>& records) {
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return 0;
  std::size_t sent = 0;
  for (const auto& r : records) {
    bool ok = r.kind == InputRecord::Kind::mouse ? send_mouse_record(c->get(), r.mouse) : send_key_record(c->get(), r.key);
    if (!ok) break;
    ++sent;
  }
  XSync(c->get(), False);
  if (c->take_error() != 0 && sent > 0) --sent;  // the last one did not go through
  return sent;
}

std::optional<PointerPoint> screen_size() {
  std::lock_guard lock(g_mutex);
  auto* c = connection();
  if (!c) return std::nullopt;
  Screen* s = DefaultScreenOfDisplay(c->get());
  return PointerPoint{WidthOfScreen(s), HeightOfScreen(s)};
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

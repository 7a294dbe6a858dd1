#include "platform/os/input_environment.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "platform/os/x11_connection.hpp"

namespace cvn::os {
namespace {

// The keysym X uses for a character: Latin-1 as itself, the rest in the
// Unicode keysym range.
KeySym character_keysym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | c;
}

}  // namespace

KeyLookupResult key_for_character(char32_t c) {
  KeyLookupResult out;
  auto conn = x11::open_connection();
  if (!conn) return out;
  Display* d = conn->get();
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return out;
  XkbDescPtr xkb = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
  if (!xkb) return out;
  const KeySym wanted = character_keysym(c);
  bool higher = false;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    const auto kc = static_cast<KeyCode>(code);
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) continue;
    // A group number past the key's groups wraps, as XKB does by default.
    const int group = state.group % groups;
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
    const int width = XkbKeyGroupWidth(xkb, kc, group);
    const KeySym plain = XkbKeySymEntry(xkb, kc, 0, group);
    for (int level = 0; level < type->num_levels; ++level) {
      KeySym sym = NoSymbol;
      if (level < width) {
        sym = XkbKeySymEntry(xkb, kc, level, group);
      } else if (level == 1) {
        // A key listing only its lower-case letter has the upper case above it.
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(plain, &lower, &upper);
        if (upper != lower) sym = upper;
      }
      if (sym == NoSymbol || sym != wanted) continue;
      if (level == 0) {
        out.outcome = KeyLookup::found;
        out.key = {static_cast<std::uint32_t>(plain), false};
        XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
        return out;
      }
      // The level a key type reaches with Shift alone.
      bool by_shift = false;
      for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& e = type->map[i];
        if (e.active && e.level == level && e.mods.mask == ShiftMask) by_shift = true;
      }
      if (by_shift && out.outcome != KeyLookup::found) {
        out.outcome = KeyLookup::found;
        out.key = {static_cast<std::uint32_t>(plain), true};
      } else if (!by_shift) {
        higher = true;
      }
    }
  }
  XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
  if (out.outcome != KeyLookup::found && higher) out.outcome = KeyLookup::higher_level;
  return out;
}

std::optional<double> monitor_refresh_rate_at(int x, int y) {
  auto conn = x11::open_connection();
  if (!conn) return std::nullopt;
  Display* d = conn->get();
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return std::nullopt;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, conn->root());
  if (!res) return std::nullopt;
  std::optional<double> rate;
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, res->crtcs[i]);
    if (!crtc) continue;
    if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
      // Distance from the point to the CRTC's rectangle; 0 inside.
      const double dx = std::max({0.0, double(crtc->x) - x, double(x) - (double(crtc->x) + crtc->width - 1)});
      const double dy = std::max({0.0, double(crtc->y) - y, double(y) - (double(crtc->y) + crtc->height - 1)});
      const double dist = std::hypot(dx, dy);
      if (dist < best) {
        for (int m = 0; m < res->nmode; ++m) {
          const XRRModeInfo& mode = res->modes[m];
          if (mode.id != crtc->mode) continue;
          double lines = mode.vTotal;
          if (mode.modeFlags & RR_DoubleScan) lines *= 2;
          if (mode.modeFlags & RR_Interlace) lines /= 2;
          if (mode.hTotal > 0 && lines > 0) {
            best = dist;
            rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
          }
        }
      }
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  conn->take_error();
  return rate;
}

namespace {

// A top-level window as the pointer meets it: its outer rectangle, the
// rectangles of its input shape (relative to its inside) and whether it is ours.
struct TopLevel {
  int x = 0, y = 0, width = 0, height = 0, border = 0;
  std::vector<XRectangle> input;
  bool shaped = false;
  bool ours = false;

  bool takes(int px, int py) const {
    if (px < x || py < y || px >= x + width + 2 * border || py >= y + height + 2 * border) return false;
    if (!shaped) return true;
    const int ix = px - x - border, iy = py - y - border;
    for (const auto& r : input)
      if (ix >= r.x && iy >= r.y && ix < r.x + r.width && iy < r.y + r.height) return true;
    return false;
  }
};

// The viewable top-level windows, topmost first.
std::vector<TopLevel> top_levels(x11::Connection& conn) {
  Display* d = conn.get();
  std::vector<TopLevel> out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, conn.root(), &root, &parent, &children, &count)) return out;
  int shape_event = 0, shape_error = 0;
  const bool shape = XShapeQueryExtension(d, &shape_event, &shape_error);
  const long pid = static_cast<long>(::getpid());
  for (unsigned i = count; i-- > 0;) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    TopLevel t{a.x, a.y, a.width, a.height, a.border_width, {}, false, false};
    if (shape) {
      int n = 0, ordering = 0;
      if (XRectangle* rects = XShapeGetRectangles(d, children[i], ShapeInput, &n, &ordering)) {
        t.input.assign(rects, rects + n);
        XFree(rects);
      }
      t.shaped = true;
    }
    t.ours = x11::window_has_pid(conn, children[i], pid, 2);
    out.push_back(std::move(t));
  }
  if (children) XFree(children);
  conn.take_error();
  return out;
}

}  // namespace

std::optional<std::size_t> first_point_on_own_window(const std::vector<ScreenPixel>& points) {
  auto conn = x11::open_connection();
  if (!conn) return std::nullopt;
  const auto windows = top_levels(*conn);
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (const auto& w : windows) {
      if (!w.takes(points[i].x, points[i].y)) continue;
      if (w.ours) return i;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace cvn::os

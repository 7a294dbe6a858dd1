#include "platform/os/x11_connection.hpp"

#include <unistd.h>

#include <mutex>
#include <map>
#include <set>

namespace cvn::os::x11 {
namespace {

// Errors of our own connections are recorded; others go to whoever handled
// them before (the toolkit, or Xlib's default).
std::mutex g_mutex;
std::set<Display*> g_ours;
std::map<Display*, int>* g_errors = nullptr;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int on_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(g_mutex);
    if (g_ours.contains(d)) {
      auto& slot = (*g_errors)[d];
      if (slot == 0) slot = e->error_code;
      return 0;
    }
  }
  return g_previous ? g_previous(d, e) : 0;
}

}  // namespace

Connection::Connection() {
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return;
  std::lock_guard lock(g_mutex);
  if (!g_installed) {
    g_errors = new std::map<Display*, int>();
    g_previous = XSetErrorHandler(on_error);
    g_installed = true;
  }
  g_ours.insert(dpy_);
  (*g_errors)[dpy_] = 0;
}

Connection::~Connection() {
  if (!dpy_) return;
  XSync(dpy_, False);
  {
    std::lock_guard lock(g_mutex);
    g_ours.erase(dpy_);
    g_errors->erase(dpy_);
  }
  XCloseDisplay(dpy_);
}

std::unique_ptr<Connection> open_connection() {
  for (int i = 0; i < 5; ++i) {
    auto c = std::make_unique<Connection>();
    if (c->ok()) return c;
    ::usleep(20 * 1000);
  }
  return nullptr;
}

int Connection::take_error() {
  XSync(dpy_, False);
  std::lock_guard lock(g_mutex);
  int code = (*g_errors)[dpy_];
  (*g_errors)[dpy_] = 0;
  return code;
}

std::optional<std::vector<unsigned long>> read_cardinals(Connection& c, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.get(), w, property, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      actual == None || format != 32) {
    if (data) XFree(data);
    c.take_error();
    return std::nullopt;
  }
  // Format-32 items arrive as longs whatever the server's word size.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(items, items + count);
  XFree(data);
  return out;
}

std::optional<std::string> read_text(Connection& c, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.get(), w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      actual == None || format != 8) {
    if (data) XFree(data);
    c.take_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return out;
}

bool window_has_pid(Connection& c, ::Window w, long pid, int depth) {
  if (auto found = read_cardinals(c, w, c.atom("_NET_WM_PID"), XA_CARDINAL); found && !found->empty())
    return static_cast<long>((*found)[0]) == pid;
  if (depth == 0) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c.get(), w, &root, &parent, &children, &count)) {
    c.take_error();
    return false;
  }
  bool ours = false;
  for (unsigned i = 0; i < count && !ours; ++i) ours = window_has_pid(c, children[i], pid, depth - 1);
  if (children) XFree(children);
  return ours;
}

}  // namespace cvn::os::x11

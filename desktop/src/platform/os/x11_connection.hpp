#pragma once
// Platform-internal: one X connection per operation, with errors trapped per
// connection instead of ending the process. Only platform sources include this.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvn::os::x11 {

class Connection {
 public:
  // Opens the display named by DISPLAY; ok() is false when there is none.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  Display* get() const { return dpy_; }
  ::Window root() const { return DefaultRootWindow(dpy_); }
  Atom atom(const char* name) const { return XInternAtom(dpy_, name, False); }

  // Syncs and answers the first error code seen since the last call (0: none).
  int take_error();

 private:
  Display* dpy_ = nullptr;
};

// A busy display now and then refuses a connection: a few quick tries.
// Null when none was had.
std::unique_ptr<Connection> open_connection();

// Whole property as 32-bit items (format 32) or bytes (format 8).
std::optional<std::vector<unsigned long>> read_cardinals(Connection& c, ::Window w, Atom property, Atom type);
std::optional<std::string> read_text(Connection& c, ::Window w, Atom property, Atom type);

// Whether the window, or a window up to `depth` levels below it, carries
// _NET_WM_PID `pid`: a window manager's frame holds the client window, and
// without a window manager the top-level window is the client itself.
bool window_has_pid(Connection& c, ::Window w, long pid, int depth);

}  // namespace cvn::os::x11

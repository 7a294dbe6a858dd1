#include "support/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <cstring>

#include "support/eventually.hpp"

extern char** environ;

namespace cvn::test {
namespace {

// The check window named on the root, when it names itself too (a window
// manager that ended leaves the root's property behind).
std::optional<unsigned long> check_window(Display* d, ::Window w, Atom check) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> found;
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success && n == 1)
    found = reinterpret_cast<unsigned long*>(data)[0];
  if (data) XFree(data);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

bool wm_announced() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  auto previous = XSetErrorHandler(ignore_errors);
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto named = check_window(d, DefaultRootWindow(d), check);
  bool alive = named && check_window(d, static_cast<::Window>(*named), check) == named;
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return alive;
}

}  // namespace

std::unique_ptr<WindowManager> WindowManager::start() {
  if (!std::getenv("DISPLAY")) return nullptr;
  if (wm_announced()) return nullptr;  // another one runs here already
  // A busy display now and then refuses a connection, and openbox then
  // gives up at once: a few starts. It also starts slowly on a loaded
  // machine: wait longer than the usual limit.
  for (int attempt = 0; attempt < 4; ++attempt) {
    pid_t pid = -1;
    char arg0[] = "openbox";
    char arg1[] = "--sm-disable";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawnp(&pid, "openbox", nullptr, nullptr, argv, environ) != 0) return nullptr;
    std::unique_ptr<WindowManager> wm(new WindowManager(pid));
    const auto until = std::chrono::steady_clock::now() + 3 * kEventuallyLimit;
    bool exited = false;
    while (!wm_announced()) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        wm->pid_ = -1;
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() > until) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) return wm;
    std::this_thread::sleep_for(std::chrono::milliseconds(250 * (attempt + 1)));
  }
  return nullptr;
}

_XDisplay* open_test_display() {
  ::Display* d = XOpenDisplay(nullptr);
  for (int i = 0; i < 20 && !d; ++i) {
    ::usleep(50 * 1000);
    d = XOpenDisplay(nullptr);
  }
  return d;
}

namespace {
constexpr const char* kTestMonitors[] = {"TEST-LEFT", "TEST-RIGHT"};
}  // namespace

SideBySideMonitors::SideBySideMonitors() {
  ::Display* d = open_test_display();
  if (!d) return;
  int major = 0, minor = 0;
  if (!XRRQueryVersion(d, &major, &minor) || major * 100 + minor < 105) {
    XCloseDisplay(d);
    return;
  }
  display_ = d;
  const ::Window root = DefaultRootWindow(d);
  // The first takes the server's own output, which retires the automatic
  // monitor of that output.
  RROutput output = 0;
  int count = 0;
  if (XRRMonitorInfo* existing = XRRGetMonitors(d, root, False, &count)) {
    if (count > 0 && existing[0].noutput > 0) output = existing[0].outputs[0];
    XRRFreeMonitors(existing);
  }
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo m{};
    m.name = XInternAtom(d, kTestMonitors[i], False);
    m.x = i * 640;
    m.y = 0;
    m.width = 640;
    m.height = 800;
    m.mwidth = 100;
    m.mheight = 100;
    m.noutput = (i == 0 && output != 0) ? 1 : 0;
    m.outputs = &output;
    XRRSetMonitor(d, root, &m);
  }
  XSync(d, False);
}

SideBySideMonitors::~SideBySideMonitors() {
  if (!display_) return;
  const ::Window root = DefaultRootWindow(display_);
  for (const char* n : kTestMonitors) XRRDeleteMonitor(display_, root, XInternAtom(display_, n, False));
  XSync(display_, False);
  XCloseDisplay(display_);
}

std::vector<TitledWindow> viewable_windows_titled(const char* title) {
  std::vector<TitledWindow> out;
  ::Display* d = open_test_display();
  if (!d) return out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(d, children[i], &name) && name && std::strcmp(name, title) == 0 &&
          XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
        out.push_back({children[i], a.x, a.y, a.x + a.width, a.y + a.height});
      if (name) XFree(name);
    }
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return out;
}

void send_close_request(unsigned long xid) {
  ::Display* d = open_test_display();
  if (!d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, xid, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

std::optional<int> click_through_to_window_below(unsigned long above, int x, int y) {
  ::Display* d = open_test_display();
  if (!d) return std::nullopt;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  const ::Window below = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 400, 100, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &a);
  XSelectInput(d, below, ButtonPressMask | ExposureMask);
  XMapWindow(d, below);
  XEvent e{};
  XWindowEvent(d, below, ExposureMask, &e);
  XRaiseWindow(d, above);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XWindowEvent(d, below, ButtonPressMask, &e);
  const int seen = e.xbutton.y;
  XDestroyWindow(d, below);
  XSync(d, False);
  XCloseDisplay(d);
  return seen;
}

std::unique_ptr<TopDock> TopDock::map(int width, int height) {
  ::Display* d = open_test_display();
  if (!d) return nullptr;
  std::unique_ptr<TopDock> dock(new TopDock());
  dock->display_ = d;
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
  dock->xid_ = w;
  const Atom dock_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock_type), 1);
  long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  // Openbox announces itself a moment before it manages windows; a map
  // request of that moment is lost, so it is asked again until it holds.
  const bool mapped = eventually([&] {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return true;
    XMapWindow(d, w);
    XSync(d, False);
    return false;
  });
  if (!mapped) return nullptr;
  return dock;
}

TopDock::~TopDock() {
  if (!display_) return;
  XDestroyWindow(display_, xid_);
  XSync(display_, False);
  XCloseDisplay(display_);
}

bool warp_pointer(int x, int y) {
  ::Display* d = open_test_display();
  if (!d) return false;
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::unique_ptr<OwnWindow> OwnWindow::open(const char* title) {
  ::Display* d = open_test_display();
  if (!d) return nullptr;
  std::unique_ptr<OwnWindow> w(new OwnWindow());
  w->display_ = d;
  ::Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 100, 200, 120, 0, 0, 0xffffff);
  w->xid_ = win;
  XStoreName(d, win, title);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  long pid = static_cast<long>(::getpid());
  XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(d, win);
  XSync(d, False);
  auto mapped = [d, win] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, win, &a) && a.map_state == IsViewable;
  };
  if (!eventually(mapped)) return nullptr;
  return w;
}

void OwnWindow::take_focus() {
  auto* d = static_cast<::Display*>(display_);
  XRaiseWindow(d, xid_);
  XSetInputFocus(d, xid_, RevertToParent, CurrentTime);
  XSync(d, False);
}

OwnWindow::~OwnWindow() {
  auto* d = static_cast<::Display*>(display_);
  if (!d) return;
  XDestroyWindow(d, xid_);
  XCloseDisplay(d);
}

ColourWindow::ColourWindow(int x, int y, int width, int height, unsigned long rgb) {
  display_ = open_test_display();
  if (!display_) return;
  XSetWindowAttributes a{};
  a.background_pixel = rgb;
  a.override_redirect = True;
  const ::Window w = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect, &a);
  XSelectInput(display_, w, ExposureMask);
  XMapRaised(display_, w);
  XEvent e;
  XWindowEvent(display_, w, ExposureMask, &e);
  XSync(display_, False);
}

ColourWindow::~ColourWindow() {
  if (display_) XCloseDisplay(display_);
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace cvn::test

#pragma once
// Acting on other programs' top-level windows through the window manager
// (EWMH): close, minimise, maximise, restore. Without a window manager a
// close goes to the client itself as WM_DELETE_WINDOW.
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/os/desktop_windows.hpp"

namespace cvn::os {

enum class ShowCommand { minimize, maximize, restore };

// Asks the window to close (the program may still ask the person first).
Status close_window(WindowHandle window);
// Iconifies, or sets or clears the maximised state (restore also brings a
// minimised window back). False when the window is gone.
bool show_window(WindowHandle window, ShowCommand command);

// A window the person would count as a program's main window: no owner
// (WM_TRANSIENT_FOR), not a tool window, utility, menu or dock.
bool window_is_plain_top_level(WindowHandle window);
// The window manager marks the window maximised both ways.
bool window_is_maximized(WindowHandle window);
// The work area (the screen less panels) of the monitor that holds the
// point, else of the first monitor; none without a display.
std::optional<ScreenRect> monitor_work_area_at(int x, int y);

// A window manager that speaks EWMH runs on the display.
bool window_manager_running();

// "Desktop control needs an X11 session. ..." in a Wayland session or
// without an X display; none in an X11 session. The arguments are the
// values of WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY (null: unset).
std::optional<std::string> x11_session_refusal(const char* wayland_display, const char* session_type,
                                               const char* display);
// The same for this process's environment.
std::optional<std::string> x11_session_refusal();

}  // namespace cvn::os

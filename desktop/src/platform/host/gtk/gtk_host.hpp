#pragma once
// The host on a real desktop: GTK 3, WebKitGTK 4.1, Ayatana AppIndicator,
// libnotify and X11. This header names no toolkit type.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/host/host.hpp"

namespace cvn::host {

struct GtkHostOptions {
  std::string app_id = "corvane-os";  // folders, single instance, notifications
  std::string icon_name = "corvane-os";  // themed icon of windows and the tray
};

// Opens the display on the calling thread, which becomes the main thread.
// Fails when no display can be opened.
Result<std::unique_ptr<Host>> make_gtk_host(GtkHostOptions options = {});

}  // namespace cvn::host

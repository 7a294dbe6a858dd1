// The GTK host: making it, its main-thread queue and its run loop. The
// other jobs live beside it: gtk_ipc (scheme and page IPC), gtk_webviews
// (making windows and web views, their signals), gtk_windows and
// gtk_webview_ops (operations on them), gtk_downloads.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the name is ours here

#include <boost/json.hpp>

#include "common/log.hpp"

namespace cvn::host {

Result<std::unique_ptr<Host>> make_gtk_host(GtkHostOptions options) {
  // gtk_init_check may only succeed once per process; later hosts reuse it.
  static std::once_flag once;
  static bool display_ok = false;
  std::call_once(once, [] {
    // Global shortcuts, window placement and synthetic input need X11.
    gdk_set_allowed_backends("x11");
    display_ok = gtk_init_check(nullptr, nullptr);
  });
  if (!display_ok || !gdk_display_get_default()) return fail("No display could be opened.");
  return std::unique_ptr<Host>(new gtk::GtkHost(std::move(options)));
}

}  // namespace cvn::host

namespace cvn::host::gtk {
namespace json = boost::json;

GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)), queue_(std::make_shared<MainQueue>(std::this_thread::get_id())) {
  context_ = webkit_web_context_new();
  g_signal_connect(context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                     static_cast<GtkHost*>(self)->on_download_started(d);
                   }),
                   this);
}

GtkHost::~GtkHost() {
  // Close the windows while their callbacks can still find this object.
  std::vector<GtkWidget*> windows;
  for (auto& [label, w] : windows_) windows.push_back(w->window);
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  webviews_.clear();
  windows_.clear();
  shortcuts_.clear();
  if (indicator_) g_object_unref(indicator_);
  if (tray_menu_) gtk_widget_destroy(tray_menu_);
  g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(context_);
  queue_->close();
}

// ---------- loop ----------

bool MainQueue::post(const std::shared_ptr<MainQueue>& self, std::function<void()> work) {
  std::lock_guard lock(self->mutex_);
  if (self->closed_) return false;
  self->queue_.push_back(std::move(work));
  if (!self->scheduled_) {
    self->scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(self),
                    +[](gpointer d) { delete static_cast<std::shared_ptr<MainQueue>*>(d); });
  }
  return true;
}

gboolean MainQueue::drain(gpointer data) {
  auto& self = *static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(self->mutex_);
    work.swap(self->queue_);
    self->scheduled_ = false;
  }
  for (auto& f : work) {
    // An exception must not unwind through GLib's C frames.
    try {
      f();
    } catch (const std::exception& e) {
      log::write("host", "main-thread work failed: {}", e.what());
    } catch (...) {
      log::line("host", "main-thread work failed");
    }
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Dropped outside the lock: callers waiting on this work learn it will not run.
}

bool GtkHost::post_to_main(std::function<void()> work) { return MainQueue::post(queue_, std::move(work)); }

bool GtkHost::on_main_thread() const { return queue_->on_main(); }

Result<int> GtkHost::run(std::function<Status()> setup) {
  if (!on_main_thread()) return fail("The desktop shell must run on the thread that made it.");
  if (setup) {
    if (auto s = setup(); !s) {
      queue_->close();
      return fail(s.error());
    }
  }
  if (!quit_requested_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  queue_->close();
  return exit_code_.load();
}

void GtkHost::exit(int code) {
  if (quit_requested_.exchange(true)) return;
  exit_code_ = code;
  auto quit = [this] {
    if (running_) gtk_main_quit();
  };
  if (on_main_thread()) {
    quit();
  } else {
    post_to_main(quit);
  }
}

void GtkHost::after_window_gone() {
  // Without a tray there is no way back to a program with no windows.
  if (windows_.empty() && !indicator_ && running_) exit(0);
}

}  // namespace cvn::host::gtk

#pragma once
// Internal to the GTK host: the class and what its files share.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/gtk/gtk_host.hpp"
#include "platform/os/single_instance.hpp"

namespace cvn::host::gtk {

// A GObject reference that can live in std::function captures.
template <class T>
std::shared_ptr<T> share_ref(T* object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* o) { g_object_unref(o); });
}

// Work handed to the main thread. Shared, so that responders and idle sources
// that outlive the host find it closed instead of a dangling host.
class MainQueue {
 public:
  explicit MainQueue(std::thread::id main) : main_(main) {}
  static bool post(const std::shared_ptr<MainQueue>& self, std::function<void()> work);
  bool on_main() const { return std::this_thread::get_id() == main_; }
  // From now on nothing is taken; what waits is dropped.
  void close();

 private:
  static gboolean drain(gpointer data);

  std::thread::id main_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct WebViewEntry {
  std::string label;
  std::string window;  // owning window's label
  WebKitWebView* view = nullptr;
  bool fills_window = false;  // the window's own web view
  Rect bounds;
  NavigationFilter on_navigation;
  DownloadHooks downloads;
  PermissionHandler on_permission;
  std::function<void(const LoadFailure&)> on_load_failed;
  std::function<void(const std::string&)> on_crashed;
  bool page_ipc = true;
  std::string share_process_with;  // see WebViewOptions
  bool stopped_by_filter = false;  // the next cancelled load is ours, not a failure
  std::string judged_uri;          // the address the current load was last judged under
};

struct WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  CloseHandler on_close;
  std::optional<Theme> theme;
  // The own web view still to make on the first show.
  std::unique_ptr<WindowOptions> pending_view;
};

struct Shortcut {
  unsigned keycode = 0;  // X11 key code
  unsigned mods = 0;     // X11 modifier mask
  ShortcutHandler handler;
  bool down = false;
};

class GtkHost final : public Host {
 public:
  explicit GtkHost(GtkHostOptions options);
  ~GtkHost() override;

  void register_scheme(const std::string& scheme, SchemeHandler handler) override;
  void set_invoke_handler(InvokeGate gate, InvokeHandler handler) override;
  Result<int> run(std::function<Status()> setup) override;
  void exit(int code) override;
  bool post_to_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  Result<bool> claim_single_instance(const std::string& app_id,
                                     std::function<void(SecondLaunch)> handler) override;

  Status create_window(WindowOptions options) override;
  bool window_exists(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status close(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_focused(const std::string& label) override;
  Result<Point> position(const std::string& label) override;
  Status set_position(const std::string& label, Point p) override;
  Result<Size> inner_size(const std::string& label) override;
  Status set_inner_size(const std::string& label, Size s) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<Theme> theme(const std::string& label) override;
  Status set_theme(const std::string& label, std::optional<Theme> theme) override;
  Result<std::uint64_t> native_handle(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_min_inner_size(const std::string& label, Size s) override;
  Status set_always_on_top(const std::string& label, bool on) override;

  Status add_webview(const std::string& window_label, WebViewOptions options, Rect bounds) override;
  bool webview_exists(const std::string& label) override;
  std::vector<std::string> webview_labels() override;
  Status navigate(const std::string& label, const std::string& url) override;
  Result<std::string> url(const std::string& label) override;
  Status set_bounds(const std::string& label, Rect bounds) override;
  Result<Rect> bounds(const std::string& label) override;
  Status set_zoom(const std::string& label, double factor) override;
  Status reload(const std::string& label) override;
  Status stop_loading(const std::string& label) override;
  Status eval(const std::string& label, const std::string& script) override;
  Status eval_isolated(const std::string& label, const std::string& script) override;
  Status eval_isolated_with_result(const std::string& label, const std::string& script,
                                   std::function<void(Result<boost::json::value>)> done) override;
  Status eval_with_result(const std::string& label, const std::string& script,
                          std::function<void(Result<boost::json::value>)> done) override;
  void capture_jpeg(const std::string& label, int time_limit_ms,
                    std::function<void(Result<std::string>)> done) override;
  Status emit_to(const std::string& label, const std::string& event,
                 const boost::json::value& payload) override;
  void emit_all(const std::string& event, const boost::json::value& payload) override;

  Status create_tray(TrayOptions options) override;
  Status set_tray_item_text(const std::string& item_id, const std::string& text) override;
  Status register_shortcut(const std::string& accelerator, ShortcutHandler handler) override;
  Status unregister_shortcut(const std::string& accelerator) override;

  Status notify(const std::string& title, const std::string& body) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::filesystem::path& path) override;
  Status reveal_path(const std::filesystem::path& path) override;
  void pick_folder(DialogOptions options, DialogCallback done) override;
  void pick_open_file(DialogOptions options, DialogCallback done) override;
  void pick_save_file(DialogOptions options, DialogCallback done) override;
  std::uint64_t ask_question(QuestionDialog question, QuestionCallback done) override;
  void close_question(std::uint64_t id) override;
  Result<std::string> clipboard_text() override;
  Status set_clipboard_text(const std::string& text) override;
  Result<PointerSettings> pointer_settings() override;
  Result<std::filesystem::path> folder(Folder which) override;

  // --- shared between the host's files (main thread only) ---
  WebViewEntry* find_webview(const std::string& label);
  WindowEntry* find_window(const std::string& label);
  WebViewEntry* entry_of(WebKitWebView* view);
  void forget_webview(const std::string& label);
  void forget_window(const std::string& label);
  void on_invoke_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);
  void on_download_started(WebKitDownload* download);
  const GtkHostOptions& options() const { return options_; }
  const std::shared_ptr<MainQueue>& queue() const { return queue_; }

  // Runs f on the main thread and answers its result; off the main thread the
  // caller waits. Fails when the loop has ended.
  template <class F>
  auto on_main(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!post_to_main([promise, fn = std::forward<F>(f)]() mutable { promise->set_value(fn()); })) {
      return R(fail("The desktop shell has stopped."));
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      return R(fail("The desktop shell has stopped."));
    }
  }

  // Runs f(entry) on the main thread, or fails when the label is unknown.
  template <class R, class F>
  R with_window(const std::string& label, F&& f) {
    return on_main([&]() -> R {
      WindowEntry* w = find_window(label);
      if (!w) return no_such("window", label);
      return f(w);
    });
  }
  template <class R, class F>
  R with_webview(const std::string& label, F&& f) {
    return on_main([&]() -> R {
      WebViewEntry* v = find_webview(label);
      if (!v) return no_such("web view", label);
      return f(v);
    });
  }

 private:
  void dialog(GtkFileChooserAction action, DialogOptions options, DialogCallback done);
  WebKitWebView* make_webview(WebViewEntry& entry, const std::string& url,
                              const std::vector<std::string>& init_scripts,
                              const std::vector<std::string>& isolated_scripts = {});
  // world: null for the page's own; a completion makes it wait for the value.
  Status eval_in(const char* world, const std::string& label, const std::string& script,
                 std::function<void(Result<boost::json::value>)> done);
  void after_window_gone();
  // The window's own web view, filling it.
  void attach_own_view(WindowEntry& w, const WindowOptions& o);
  void attach_pending_view(WindowEntry& w);

  GtkHostOptions options_;
  WebKitWebContext* context_ = nullptr;

  std::shared_ptr<MainQueue> queue_;
  std::atomic<bool> quit_requested_{false};
  std::atomic<int> exit_code_{0};
  bool running_ = false;

  std::map<std::string, std::shared_ptr<SchemeHandler>> schemes_;
  InvokeGate gate_;
  InvokeHandler invoke_;
  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::map<std::string, std::unique_ptr<WebViewEntry>> webviews_;

  GObject* indicator_ = nullptr;  // AppIndicator
  GtkWidget* tray_menu_ = nullptr;
  std::map<std::string, GtkWidget*> tray_items_;
  std::shared_ptr<std::function<void(const std::string&)>> tray_handler_;

  std::map<std::string, std::unique_ptr<Shortcut>> shortcuts_;
  // Open question dialogs by id (main thread).
  std::atomic<std::uint64_t> next_question_{1};
  std::map<std::uint64_t, GtkWidget*> questions_;
  bool shortcut_filter_installed_ = false;
  bool notify_ready_ = false;

  std::unique_ptr<os::SingleInstance> instance_;
  std::function<void(SecondLaunch)> second_launch_;

  friend struct ShortcutAccess;
};

// Every web view carries its label as object data.
inline constexpr const char* kLabelKey = "cvn-label";

inline std::string label_of(WebKitWebView* view) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

inline gpointer label_data(const std::string& label) { return g_strdup(label.c_str()); }

// What window signals carry: the host and the window's label.
using WindowCtx = std::pair<GtkHost*, std::string>;
inline void free_window_ctx(gpointer d, GClosure*) { delete static_cast<WindowCtx*>(d); }

}  // namespace cvn::host::gtk

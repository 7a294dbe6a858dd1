#pragma once
// The desktop-shell facility: windows, web views, the custom scheme, page IPC,
// tray, shortcuts, notifications, dialogs, clipboard and folders.
// Two implementations: gtk/ (a real desktop) and headless/ (tests, no display).
// No toolkit header is included here, so the rest of the program compiles
// without GTK or WebKit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "platform/host/app_states.hpp"

namespace cvn::host {

// Logical (device-independent) units throughout.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// ---------- custom scheme ----------

struct SchemeRequest {
  std::string webview_label;  // the web view that asked; empty when unknown
  std::string method;
  std::string uri;
  Headers headers;
  std::string body;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  Headers headers;  // sent in this order
  std::string body;
};

// Answers one scheme request exactly once, from any thread. Copies share one
// slot: the first answer wins, later ones return false. When the last copy goes
// away unanswered the request is answered 500, so a page never hangs.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Sink sink);
  bool respond(SchemeResponse response) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// ---------- page IPC ----------

// One `invoke(name, args)` from a page. Only the top frame of a web view can
// send one; messages from sub-frames never reach the handler.
struct Invocation {
  std::string command;
  boost::json::value args;   // what the page passed (an object, or null)
  std::string webview_label;
  std::string page_url;      // the calling document's address
  bool own_page = false;     // the page is served by the program's own scheme
};

// Settles the page's promise exactly once, from any thread (first answer wins).
// Dropped unanswered: the promise rejects with "The command gave no answer.".
class InvokeResponder {
 public:
  using Sink = std::function<void(Result<boost::json::value>)>;
  explicit InvokeResponder(Sink sink);
  bool resolve(boost::json::value value) const;
  bool reject(std::string sentence) const;
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// Runs before the handler for every invocation; a failure rejects the call with
// its sentence and the handler never sees it.
using InvokeGate = std::function<Status(const Invocation&)>;
using InvokeHandler = std::function<void(Invocation, InvokeResponder)>;

// ---------- windows and web views ----------

// Called before a top-level navigation; false keeps the web view where it is.
using NavigationFilter = std::function<bool(const std::string& url)>;

enum class CloseAction { proceed, cancel };
using CloseHandler = std::function<CloseAction()>;

enum class DeviceKind { microphone, camera };
enum class PermissionAnswer { allow, deny, fallback };  // fallback: engine default
using PermissionHandler = std::function<PermissionAnswer(DeviceKind)>;

struct DownloadHooks {
  // (address, destination proposed by the web view; may be changed) -> allow
  std::function<bool(const std::string& url, std::filesystem::path& destination)> on_start;
  // (address, final path when known, succeeded)
  std::function<void(const std::string& url, const std::optional<std::filesystem::path>& path,
                     bool succeeded)>
      on_finish;
};

struct LoadFailure {
  std::string url;
  int code = -2;            // network error code in the Chromium numbering
  std::string description;
};

struct WebViewOptions {
  std::string label;
  std::string url = "about:blank";
  std::vector<std::string> init_scripts;  // top frame, document start, in order
  bool page_ipc = true;                   // inject invoke/listen
  // Top frame, document start, after the page IPC's relay and in its script
  // world: they share the page's document but none of its globals, and call
  // commands with `__cvnInvoke(name, args) -> Promise` without the page seeing
  // the call. Need page_ipc.
  std::vector<std::string> isolated_scripts;
  NavigationFilter on_navigation;         // empty: every navigation proceeds
  DownloadHooks downloads;                // empty: downloads are refused
  PermissionHandler on_permission;        // empty: engine default
  std::function<void(const LoadFailure&)> on_load_failed;
  std::function<void(const std::string& reason)> on_crashed;
  // Label of an existing view whose web process this view joins, where the
  // engine gives each view a process of its own. Only for the program's own
  // pages: views sharing a process are not isolated from each other.
  std::string share_process_with;
};

struct WindowOptions {
  std::string label;  // also the label of the window's own web view
  std::string url = "about:blank";
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool visible = true;
  bool focused = true;  // take the focus when shown
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  // A window created hidden gets its own web view the first time it is shown
  // (show or focus) and keeps it: until then the label names the window only,
  // so no web process runs for a page nobody sees.
  bool view_on_first_show = false;
  std::vector<std::string> init_scripts;
  bool page_ipc = true;
  NavigationFilter on_navigation;
  CloseHandler on_close;  // empty: a close request closes the window
  PermissionHandler on_permission;
  std::function<void(const LoadFailure&)> on_load_failed;
  std::function<void(const std::string& reason)> on_crashed;
};

enum class Theme { light, dark };

// ---------- tray, shortcuts, dialogs, notifications ----------

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::filesystem::path icon;  // an image file, or empty for the program's icon name
  std::string tooltip;
  std::vector<TrayItem> items;
  std::function<void(const std::string& item_id)> on_item;
};

enum class KeyState { pressed, released };
using ShortcutHandler = std::function<void(KeyState)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.png"
};

struct DialogOptions {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::string suggested_name;  // save dialogs
  std::vector<FileFilter> filters;
};

// A chosen path, or nothing when the person cancelled.
using DialogCallback = std::function<void(std::optional<std::filesystem::path>)>;

// A yes-or-no question in a native dialog of its own.
struct QuestionDialog {
  std::string title;
  std::string message;
  std::string yes_label;
  std::string no_label;
  std::chrono::milliseconds time_limit{0};  // the dialog closes itself after it
};
// true: yes; false: no; nothing: closed without a choice, closed by the
// program or out of time. Called once.
using QuestionCallback = std::function<void(std::optional<bool>)>;

struct SecondLaunch {
  std::vector<std::string> args;
  std::filesystem::path working_folder;
};

enum class Folder { resource, data, log, temp, downloads };

// The desktop's pointer settings, as the toolkit reads them.
struct PointerSettings {
  int double_click_ms = 0;
  int double_click_distance = 0;  // px on either axis
  int drag_threshold = 0;         // px before a press and move is a drag
};

// ---------- the host ----------

// Thread rules: the run loop, every handler and every callback run on the main
// thread. Operations may be called from any thread; off the main thread they
// are handed to it and the caller waits for the answer. An operation on a label
// that does not exist fails with a sentence naming the label.
class Host {
 public:
  virtual ~Host() = default;

  // Registration, before run().
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_invoke_handler(InvokeGate gate, InvokeHandler handler) = 0;

  // Runs setup once on the main thread, then the event loop until exit(); an
  // error from setup ends run() at once with the error. Answers the exit code.
  virtual Result<int> run(std::function<Status()> setup) = 0;
  virtual void exit(int code) = 0;
  // Queues work for the main thread; false once the loop has ended.
  virtual bool post_to_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // `co_await host.on_main(fn)`: runs fn on the main thread and resumes the
  // awaiting task on its own executor with fn's result, so a runtime thread
  // never waits on the main thread. Once the loop has ended: a failure for a
  // Result, else an exception. Defined in platform/host/on_main.hpp.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> on_main(F fn);

  // Single instance: true when this process is the first copy (the handler then
  // receives later launches on the main thread); false when another copy runs
  // and has been told of this launch.
  virtual Result<bool> claim_single_instance(const std::string& app_id,
                                             std::function<void(SecondLaunch)> handler) = 0;

  // Windows.
  virtual Status create_window(WindowOptions options) = 0;
  virtual bool window_exists(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;  // no close handler; destroys
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_minimized(const std::string& label) = 0;
  // Whether the window has the desktop's keyboard focus (the person works in it).
  virtual Result<bool> is_focused(const std::string& label) = 0;
  virtual Result<Point> position(const std::string& label) = 0;
  virtual Status set_position(const std::string& label, Point p) = 0;
  virtual Result<Size> inner_size(const std::string& label) = 0;
  virtual Status set_inner_size(const std::string& label, Size s) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<Theme> theme(const std::string& label) = 0;
  // nullopt follows the system.
  virtual Status set_theme(const std::string& label, std::optional<Theme> theme) = 0;
  // The system's handle of the window (an X11 window id on Linux).
  virtual Result<std::uint64_t> native_handle(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  // After a window is built: its smallest inner size, and whether it stays
  // above other windows.
  virtual Status set_min_inner_size(const std::string& label, Size s) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;

  // Web views. Child web views live inside a window at a logical position.
  virtual Status add_webview(const std::string& window_label, WebViewOptions options,
                             Rect bounds) = 0;
  virtual bool webview_exists(const std::string& label) = 0;
  virtual std::vector<std::string> webview_labels() = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Result<std::string> url(const std::string& label) = 0;
  virtual Status set_bounds(const std::string& label, Rect bounds) = 0;
  virtual Result<Rect> bounds(const std::string& label) = 0;
  virtual Status set_zoom(const std::string& label, double factor) = 0;
  virtual Status reload(const std::string& label) = 0;
  virtual Status stop_loading(const std::string& label) = 0;
  // Fire and forget.
  virtual Status eval(const std::string& label, const std::string& script) = 0;
  // The completion receives the script's value as JSON (undefined gives null).
  virtual Status eval_with_result(const std::string& label, const std::string& script,
                                  std::function<void(Result<boost::json::value>)> done) = 0;
  // As eval and eval_with_result, in the world of the isolated scripts.
  virtual Status eval_isolated(const std::string& label, const std::string& script) = 0;
  virtual Status eval_isolated_with_result(const std::string& label, const std::string& script,
                                           std::function<void(Result<boost::json::value>)> done) = 0;
  // JPEG of the visible area; fails when it takes longer than time_limit_ms.
  virtual void capture_jpeg(const std::string& label, int time_limit_ms,
                            std::function<void(Result<std::string>)> done) = 0;

  // Page events: `listen(event, callback)` in the web view's top frame.
  virtual Status emit_to(const std::string& label, const std::string& event,
                         const boost::json::value& payload) = 0;
  virtual void emit_all(const std::string& event, const boost::json::value& payload) = 0;

  // Tray.
  virtual Status create_tray(TrayOptions options) = 0;
  virtual Status set_tray_item_text(const std::string& item_id, const std::string& text) = 0;

  // Global shortcuts by accelerator text such as "CmdOrCtrl+Shift+Space".
  virtual Status register_shortcut(const std::string& accelerator, ShortcutHandler handler) = 0;
  virtual Status unregister_shortcut(const std::string& accelerator) = 0;

  // Desktop facilities.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
  virtual void pick_folder(DialogOptions options, DialogCallback done) = 0;
  virtual void pick_open_file(DialogOptions options, DialogCallback done) = 0;
  virtual void pick_save_file(DialogOptions options, DialogCallback done) = 0;
  // Shows the question; the answer reaches `done`. The id closes it early.
  virtual std::uint64_t ask_question(QuestionDialog question, QuestionCallback done) = 0;
  virtual void close_question(std::uint64_t id) = 0;
  virtual Result<std::string> clipboard_text() = 0;
  virtual Status set_clipboard_text(const std::string& text) = 0;
  virtual Result<std::filesystem::path> folder(Folder which) = 0;
  // Read on the main thread; hosts without a desktop have none.
  virtual Result<PointerSettings> pointer_settings() { return fail("no desktop settings on this host"); }

  // Application-wide states handed to UI commands.
  AppStates& states() { return states_; }

 private:
  AppStates states_;
};

// The failure of an operation on a label that does not exist.
std::unexpected<std::string> no_such(std::string_view what, const std::string& label);

}  // namespace cvn::host

#pragma once
// The host in memory: windows, web views, tray and the rest exist as records.
// It records what was asked, answers script evaluations as a test scripts them,
// and lets a test fire what a desktop would: navigations, downloads, close
// requests, permission requests, shortcuts, tray clicks, page invocations and
// scheme requests. The "main thread" is whichever thread runs run() or drain().
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/host/host.hpp"

namespace cvn::host {

class HeadlessHost final : public Host {
 public:
  struct WindowRecord {
    WindowOptions options;
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool focused = false;  // focus() gives it, hide() and the focus of another window take it
    int focus_count = 0;
    Point position;
    Size size;
    std::optional<Theme> theme;
    std::uint64_t handle = 0;
    std::optional<Size> min_size;
    bool on_top = false;
    bool view_pending = false;  // its own web view waits for the first show
  };
  struct WebViewRecord {
    std::string window;  // owning window's label
    WebViewOptions options;
    std::string url;
    Rect bounds;
    double zoom = 1.0;
    std::vector<std::string> evaluated;
    std::vector<std::string> evaluated_isolated;  // in the isolated scripts' world
    std::vector<std::pair<std::string, boost::json::value>> events;
    int reloads = 0;
  };
  struct EvalCall {
    std::string label;
    std::string script;
    bool isolated = false;
  };
  using EvalScript = std::function<Result<boost::json::value>(const EvalCall&)>;

  HeadlessHost();
  ~HeadlessHost() override;

  // --- Host ---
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
  Status eval_with_result(const std::string& label, const std::string& script,
                          std::function<void(Result<boost::json::value>)> done) override;
  Status eval_isolated(const std::string& label, const std::string& script) override;
  Status eval_isolated_with_result(const std::string& label, const std::string& script,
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
  Result<std::filesystem::path> folder(Folder which) override;

  // --- what a test does ---
  // Runs queued main-thread work on the calling thread; answers how many ran.
  int drain();
  // The loop's exit code once exit() was called.
  std::optional<int> exit_code() const;

  // A top-level navigation started by the page or the person: the filter
  // decides; when it allows, the web view's address changes. Answers the filter.
  bool fire_navigation(const std::string& label, const std::string& url);
  // A close request of the window: answers what its handler decided; a
  // proceeding close removes the window and its web views.
  Result<CloseAction> fire_close_request(const std::string& label);
  // A download asked for by the page: the destination after the hook, or
  // nothing when the hook refused (or there is none).
  std::optional<std::filesystem::path> fire_download(const std::string& label, const std::string& url,
                                                     const std::filesystem::path& proposed);
  void fire_download_finished(const std::string& label, const std::string& url,
                              const std::optional<std::filesystem::path>& path, bool succeeded);
  PermissionAnswer fire_permission(const std::string& label, DeviceKind kind);
  void fire_load_failed(const std::string& label, const LoadFailure& failure);
  void fire_crash(const std::string& label, const std::string& reason);
  bool fire_shortcut(const std::string& accelerator, KeyState state);
  bool click_tray_item(const std::string& item_id);
  void fire_second_launch(SecondLaunch launch);
  // `invoke` from the top frame of the web view's current page; `done` gets the
  // page's answer (on the thread that answers).
  void page_invoke(const std::string& label, const std::string& command, boost::json::value args,
                   std::function<void(Result<boost::json::value>)> done);
  // A request of the web view to the scheme; `done` gets the answer.
  void scheme_request(SchemeRequest request, std::function<void(SchemeResponse)> done);

  // Scripted answers of eval_with_result (default: null for every script).
  void answer_evaluations(EvalScript script);
  // Refuse every evaluation (eval and eval_with_result) of that web view.
  void refuse_evaluations(const std::string& label, bool refuse);
  void answer_captures(Result<std::string> jpeg);
  void answer_dialogs(std::optional<std::filesystem::path> choice);
  // Answers the oldest open question, or the next one asked when none is open.
  void answer_question(std::optional<bool> choice);
  std::vector<QuestionDialog> questions() const;  // every question asked
  std::size_t open_questions() const;
  void set_folder(Folder which, std::filesystem::path path);

  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<WebViewRecord> webview(const std::string& label) const;
  std::optional<TrayOptions> tray() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::vector<std::string> opened() const;  // urls and paths, "reveal:" for reveals
  std::vector<std::string> shortcuts() const;
  std::vector<DialogOptions> dialogs() const;

 private:
  WebViewRecord* find_webview(const std::string& label);
  Status evaluate(const std::string& label, const std::string& script, bool isolated,
                  std::function<void(Result<boost::json::value>)> done);
  WindowRecord* find_window(const std::string& label);
  void make_own_view(WindowRecord& w);  // under the lock

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  std::optional<int> exit_code_;
  std::thread::id main_thread_;

  std::map<std::string, SchemeHandler> schemes_;
  InvokeGate gate_;
  InvokeHandler invoke_;
  std::function<void(SecondLaunch)> second_launch_;
  std::map<std::string, WindowRecord> windows_;
  std::map<std::string, WebViewRecord> webviews_;
  std::optional<TrayOptions> tray_;
  std::map<std::string, ShortcutHandler> shortcuts_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::string> opened_;
  std::string clipboard_;
  std::optional<std::filesystem::path> dialog_answer_;
  std::vector<DialogOptions> dialogs_;
  std::vector<QuestionDialog> questions_;
  std::deque<std::optional<bool>> question_answers_;
  std::deque<std::pair<std::uint64_t, QuestionCallback>> open_questions_;
  std::uint64_t next_question_ = 1;
  EvalScript eval_script_;
  std::map<std::string, bool> refused_evals_;
  Result<std::string> capture_answer_;
  std::map<Folder, std::filesystem::path> folders_;
  std::uint64_t next_handle_ = 0x100;
};

}  // namespace cvn::host

#include "platform/host/headless/headless_host.hpp"

#include "platform/host/accelerator.hpp"
#include "platform/host/page_ipc.hpp"

namespace cvn::host {

HeadlessHost::HeadlessHost()
    : main_thread_(std::this_thread::get_id()),
      capture_answer_(fail("No capture was scripted.")) {}

HeadlessHost::~HeadlessHost() = default;

HeadlessHost::WebViewRecord* HeadlessHost::find_webview(const std::string& label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : &it->second;
}

HeadlessHost::WindowRecord* HeadlessHost::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// ---------- registration and loop ----------

void HeadlessHost::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  schemes_[scheme] = std::move(handler);
}

void HeadlessHost::set_invoke_handler(InvokeGate gate, InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  gate_ = std::move(gate);
  invoke_ = std::move(handler);
}

Result<int> HeadlessHost::run(std::function<Status()> setup) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
  }
  if (setup) {
    if (auto s = setup(); !s) {
      std::lock_guard lock(mutex_);
      loop_ended_ = true;
      return fail(s.error());
    }
  }
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
      if (queue_.empty()) {
        loop_ended_ = true;
        return *exit_code_;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void HeadlessHost::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

bool HeadlessHost::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (loop_ended_ || exit_code_) return false;
  queue_.push_back(std::move(work));
  wake_.notify_all();
  return true;
}

bool HeadlessHost::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

int HeadlessHost::drain() {
  int ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

std::optional<int> HeadlessHost::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<bool> HeadlessHost::claim_single_instance(const std::string&,
                                                 std::function<void(SecondLaunch)> handler) {
  std::lock_guard lock(mutex_);
  second_launch_ = std::move(handler);
  return true;
}

void HeadlessHost::fire_second_launch(SecondLaunch launch) {
  std::function<void(SecondLaunch)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_launch_;
  }
  if (handler) handler(std::move(launch));
}

// ---------- windows ----------

Status HeadlessHost::create_window(WindowOptions options) {
  std::lock_guard lock(mutex_);
  if (options.label.empty()) return fail("A window needs a label.");
  if (windows_.count(options.label) || webviews_.count(options.label)) {
    return fail("The label \"" + options.label + "\" is already in use.");
  }
  WindowRecord w;
  w.title = options.title;
  w.visible = options.visible;
  w.size = options.inner_size;
  w.handle = next_handle_++;
  if (options.visible && options.focused) {
    for (auto& [other, record] : windows_) record.focused = false;
    w.focus_count = 1;
    w.focused = true;
  }
  w.view_pending = options.view_on_first_show && !options.visible;
  const std::string label = options.label;
  w.options = std::move(options);
  auto& made = windows_.emplace(label, std::move(w)).first->second;
  if (!made.view_pending) make_own_view(made);
  return ok();
}

void HeadlessHost::make_own_view(WindowRecord& w) {
  const WindowOptions& o = w.options;
  WebViewRecord v;
  v.window = o.label;
  v.options.label = o.label;
  v.options.url = o.url;
  v.options.init_scripts = o.init_scripts;
  v.options.page_ipc = o.page_ipc;
  v.options.on_navigation = o.on_navigation;
  v.options.on_permission = o.on_permission;
  v.options.on_load_failed = o.on_load_failed;
  v.options.on_crashed = o.on_crashed;
  v.url = page_ipc::engine_address(o.url);
  v.bounds = Rect{0, 0, o.inner_size.width, o.inner_size.height};
  w.view_pending = false;
  webviews_.emplace(o.label, std::move(v));
}

bool HeadlessHost::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

#define CVN_WINDOW_OR_FAIL(w, label)                     \
  std::lock_guard lock(mutex_);                          \
  WindowRecord* w = find_window(label);                  \
  if (!w) return no_such("window", label)

Status HeadlessHost::show(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  if (w->view_pending) make_own_view(*w);
  w->visible = true;
  return ok();
}

Status HeadlessHost::hide(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->visible = false;
  w->focused = false;
  return ok();
}

Status HeadlessHost::unminimize(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->minimized = false;
  return ok();
}

Status HeadlessHost::focus(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  if (w->view_pending) make_own_view(*w);  // on a desktop, focusing shows the window
  ++w->focus_count;
  for (auto& [other, record] : windows_) record.focused = false;
  w->focused = true;
  return ok();
}

Status HeadlessHost::close(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!windows_.erase(label)) return no_such("window", label);
  std::erase_if(webviews_, [&](const auto& kv) { return kv.second.window == label; });
  return ok();
}

Result<bool> HeadlessHost::is_visible(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->visible;
}

Result<bool> HeadlessHost::is_minimized(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->minimized;
}

Result<bool> HeadlessHost::is_focused(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->focused;
}

Result<Point> HeadlessHost::position(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->position;
}

Status HeadlessHost::set_position(const std::string& label, Point p) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->position = p;
  return ok();
}

Result<Size> HeadlessHost::inner_size(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->size;
}

Status HeadlessHost::set_inner_size(const std::string& label, Size s) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->size = s;
  return ok();
}

Result<double> HeadlessHost::scale_factor(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return 1.0;
}

Result<Theme> HeadlessHost::theme(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->theme.value_or(Theme::light);
}

Status HeadlessHost::set_theme(const std::string& label, std::optional<Theme> theme) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->theme = theme;
  return ok();
}

Result<std::uint64_t> HeadlessHost::native_handle(const std::string& label) {
  CVN_WINDOW_OR_FAIL(w, label);
  return w->handle;
}

Status HeadlessHost::set_title(const std::string& label, const std::string& title) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->title = title;
  return ok();
}

Status HeadlessHost::set_min_inner_size(const std::string& label, Size s) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->min_size = s;
  return ok();
}

Status HeadlessHost::set_always_on_top(const std::string& label, bool on) {
  CVN_WINDOW_OR_FAIL(w, label);
  w->on_top = on;
  return ok();
}

#undef CVN_WINDOW_OR_FAIL

std::optional<HeadlessHost::WindowRecord> HeadlessHost::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

Result<CloseAction> HeadlessHost::fire_close_request(const std::string& label) {
  CloseHandler handler;
  {
    std::lock_guard lock(mutex_);
    WindowRecord* w = find_window(label);
    if (!w) return no_such("window", label);
    handler = w->options.on_close;
  }
  CloseAction action = handler ? handler() : CloseAction::proceed;
  if (action == CloseAction::proceed) (void)close(label);
  return action;
}

// ---------- web views ----------

Status HeadlessHost::add_webview(const std::string& window_label, WebViewOptions options, Rect bounds) {
  const std::string label = options.label;
  const std::string first = options.url;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(window_label)) return no_such("window", window_label);
    if (options.label.empty()) return fail("A web view needs a label.");
    if (windows_.count(options.label) || webviews_.count(options.label)) {
      return fail("The label \"" + options.label + "\" is already in use.");
    }
    WebViewRecord v;
    v.window = window_label;
    v.url = page_ipc::engine_address(options.url);
    v.bounds = bounds;
    v.options = std::move(options);
    webviews_.emplace(label, std::move(v));
  }
  // The engine's first load is a navigation like any other; the blank page
  // every view starts on is not announced.
  if (first != "about:blank") fire_navigation(label, first);
  return ok();
}

bool HeadlessHost::webview_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return webviews_.count(label) > 0;
}

std::vector<std::string> HeadlessHost::webview_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, v] : webviews_) out.push_back(label);
  return out;
}

#define CVN_WEBVIEW_OR_FAIL(v, label)                    \
  std::lock_guard lock(mutex_);                          \
  WebViewRecord* v = find_webview(label);                \
  if (!v) return no_such("web view", label)


Result<std::string> HeadlessHost::url(const std::string& label) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  return v->url;
}

Status HeadlessHost::set_bounds(const std::string& label, Rect bounds) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  v->bounds = bounds;
  return ok();
}

Result<Rect> HeadlessHost::bounds(const std::string& label) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  return v->bounds;
}

Status HeadlessHost::set_zoom(const std::string& label, double factor) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  if (!(factor > 0)) return fail("The zoom factor must be above zero.");
  v->zoom = factor;
  return ok();
}

Status HeadlessHost::reload(const std::string& label) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  ++v->reloads;
  return ok();
}

Status HeadlessHost::stop_loading(const std::string& label) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  return ok();
}

Status HeadlessHost::eval(const std::string& label, const std::string& script) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  if (refused_evals_[label]) return fail("The web view refused the script.");
  v->evaluated.push_back(script);
  return ok();
}

Status HeadlessHost::eval_isolated(const std::string& label, const std::string& script) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  if (!v->options.page_ipc) return fail("The web view \"" + label + "\" has no isolated scripts.");
  if (refused_evals_[label]) return fail("The web view refused the script.");
  v->evaluated_isolated.push_back(script);
  return ok();
}

Status HeadlessHost::emit_to(const std::string& label, const std::string& event,
                             const boost::json::value& payload) {
  CVN_WEBVIEW_OR_FAIL(v, label);
  v->events.emplace_back(event, payload);
  return ok();
}

#undef CVN_WEBVIEW_OR_FAIL

Status HeadlessHost::eval_with_result(const std::string& label, const std::string& script,
                                      std::function<void(Result<boost::json::value>)> done) {
  return evaluate(label, script, false, std::move(done));
}

Status HeadlessHost::eval_isolated_with_result(const std::string& label, const std::string& script,
                                               std::function<void(Result<boost::json::value>)> done) {
  return evaluate(label, script, true, std::move(done));
}

Status HeadlessHost::evaluate(const std::string& label, const std::string& script, bool isolated,
                              std::function<void(Result<boost::json::value>)> done) {
  EvalScript answer;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v) return no_such("web view", label);
    if (isolated && !v->options.page_ipc) return fail("The web view \"" + label + "\" has no isolated scripts.");
    if (refused_evals_[label]) return fail("The web view refused the script.");
    (isolated ? v->evaluated_isolated : v->evaluated).push_back(script);
    answer = eval_script_;
  }
  // Completions come later on the main thread, as they do on a desktop.
  EvalCall call{label, script, isolated};
  Result<boost::json::value> result = answer ? answer(call) : Result<boost::json::value>(nullptr);
  if (done) {
    if (!post_to_main([done, result] { done(result); })) done(result);
  }
  return ok();
}

void HeadlessHost::capture_jpeg(const std::string& label, int, std::function<void(Result<std::string>)> done) {
  Result<std::string> answer = fail("");
  {
    std::lock_guard lock(mutex_);
    answer = find_webview(label) ? capture_answer_ : Result<std::string>(no_such("web view", label));
  }
  if (done) done(answer);
}

void HeadlessHost::emit_all(const std::string& event, const boost::json::value& payload) {
  std::lock_guard lock(mutex_);
  for (auto& [label, v] : webviews_) v.events.emplace_back(event, payload);
}

std::optional<HeadlessHost::WebViewRecord> HeadlessHost::webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second;
}

// A navigation the program asks for passes the filter like any other, as it
// does on a desktop.
Status HeadlessHost::navigate(const std::string& label, const std::string& url) {
  if (!webview_exists(label)) return no_such("web view", label);
  fire_navigation(label, url);
  return ok();
}

bool HeadlessHost::fire_navigation(const std::string& label, const std::string& url) {
  NavigationFilter filter;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v) return false;
    filter = v->options.on_navigation;
  }
  const std::string address = page_ipc::engine_address(url);
  const bool allowed = !filter || filter(address);
  if (allowed) {
    std::lock_guard lock(mutex_);
    if (WebViewRecord* v = find_webview(label)) v->url = address;
  }
  return allowed;
}

std::optional<std::filesystem::path> HeadlessHost::fire_download(const std::string& label,
                                                                 const std::string& url,
                                                                 const std::filesystem::path& proposed) {
  std::function<bool(const std::string&, std::filesystem::path&)> hook;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v) return std::nullopt;
    hook = v->options.downloads.on_start;
  }
  if (!hook) return std::nullopt;
  std::filesystem::path destination = proposed;
  if (!hook(url, destination)) return std::nullopt;
  return destination;
}

void HeadlessHost::fire_download_finished(const std::string& label, const std::string& url,
                                          const std::optional<std::filesystem::path>& path, bool succeeded) {
  std::function<void(const std::string&, const std::optional<std::filesystem::path>&, bool)> hook;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v) return;
    hook = v->options.downloads.on_finish;
  }
  if (hook) hook(url, path, succeeded);
}

PermissionAnswer HeadlessHost::fire_permission(const std::string& label, DeviceKind kind) {
  PermissionHandler handler;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v) return PermissionAnswer::fallback;
    handler = v->options.on_permission;
  }
  return handler ? handler(kind) : PermissionAnswer::fallback;
}

void HeadlessHost::fire_load_failed(const std::string& label, const LoadFailure& failure) {
  std::function<void(const LoadFailure&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (WebViewRecord* v = find_webview(label)) hook = v->options.on_load_failed;
  }
  if (hook) hook(failure);
}

void HeadlessHost::fire_crash(const std::string& label, const std::string& reason) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (WebViewRecord* v = find_webview(label)) hook = v->options.on_crashed;
  }
  if (hook) hook(reason);
}

void HeadlessHost::page_invoke(const std::string& label, const std::string& command, boost::json::value args,
                               std::function<void(Result<boost::json::value>)> done) {
  InvokeGate gate;
  InvokeHandler handler;
  Invocation inv;
  {
    std::lock_guard lock(mutex_);
    WebViewRecord* v = find_webview(label);
    if (!v || !v->options.page_ipc) {
      // No `invoke` exists on such a page: nothing ever answers.
      return;
    }
    gate = gate_;
    handler = invoke_;
    inv.page_url = v->url;
  }
  inv.command = command;
  inv.args = std::move(args);
  inv.webview_label = label;
  inv.own_page = page_ipc::is_own_page(inv.page_url);
  InvokeResponder responder([done](Result<boost::json::value> r) {
    if (done) done(std::move(r));
  });
  dispatch_invocation(gate, handler, std::move(inv), std::move(responder));
}

void HeadlessHost::scheme_request(SchemeRequest request, std::function<void(SchemeResponse)> done) {
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto colon = request.uri.find(':');
    auto it = schemes_.find(colon == std::string::npos ? std::string() : request.uri.substr(0, colon));
    if (it != schemes_.end()) handler = it->second;
  }
  SchemeResponder responder([done](SchemeResponse r) {
    if (done) done(std::move(r));
  });
  if (!handler) {
    responder.respond(SchemeResponse{404, {{"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}}, "No handler for this scheme."});
    return;
  }
  handler(std::move(request), std::move(responder));
}

void HeadlessHost::answer_evaluations(EvalScript script) {
  std::lock_guard lock(mutex_);
  eval_script_ = std::move(script);
}

void HeadlessHost::refuse_evaluations(const std::string& label, bool refuse) {
  std::lock_guard lock(mutex_);
  refused_evals_[label] = refuse;
}

void HeadlessHost::answer_captures(Result<std::string> jpeg) {
  std::lock_guard lock(mutex_);
  capture_answer_ = std::move(jpeg);
}

// ---------- tray and shortcuts ----------

Status HeadlessHost::create_tray(TrayOptions options) {
  std::lock_guard lock(mutex_);
  if (tray_) return fail("The tray icon exists already.");
  tray_ = std::move(options);
  return ok();
}

Status HeadlessHost::set_tray_item_text(const std::string& item_id, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!tray_) return fail("There is no tray icon.");
  for (auto& item : tray_->items) {
    if (item.id == item_id) {
      item.text = text;
      return ok();
    }
  }
  return fail("The tray menu has no entry \"" + item_id + "\".");
}

std::optional<TrayOptions> HeadlessHost::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

bool HeadlessHost::click_tray_item(const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    bool known = false;
    for (const auto& item : tray_->items) known = known || item.id == item_id;
    if (!known) return false;
    handler = tray_->on_item;
  }
  if (handler) handler(item_id);
  return true;
}

Status HeadlessHost::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return fail(parsed.error());
  std::lock_guard lock(mutex_);
  if (shortcuts_.count(accelerator)) return fail("The shortcut \"" + accelerator + "\" is already registered.");
  shortcuts_[accelerator] = std::move(handler);
  return ok();
}

Status HeadlessHost::unregister_shortcut(const std::string& accelerator) {
  std::lock_guard lock(mutex_);
  if (!shortcuts_.erase(accelerator)) return fail("The shortcut \"" + accelerator + "\" is not registered.");
  return ok();
}

bool HeadlessHost::fire_shortcut(const std::string& accelerator, KeyState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    handler = it->second;
  }
  if (handler) handler(state);
  return true;
}

std::vector<std::string> HeadlessHost::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [acc, h] : shortcuts_) out.push_back(acc);
  return out;
}

// ---------- desktop facilities ----------

Status HeadlessHost::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(title, body);
  return ok();
}

Status HeadlessHost::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return ok();
}

Status HeadlessHost::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(path.string());
  return ok();
}

Status HeadlessHost::reveal_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back("reveal:" + path.string());
  return ok();
}

void HeadlessHost::pick_folder(DialogOptions options, DialogCallback done) {
  std::optional<std::filesystem::path> answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(options));
    answer = dialog_answer_;
  }
  if (done) done(answer);
}

void HeadlessHost::pick_open_file(DialogOptions options, DialogCallback done) {
  pick_folder(std::move(options), std::move(done));
}

void HeadlessHost::pick_save_file(DialogOptions options, DialogCallback done) {
  pick_folder(std::move(options), std::move(done));
}

void HeadlessHost::answer_dialogs(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(choice);
}

std::uint64_t HeadlessHost::ask_question(QuestionDialog question, QuestionCallback done) {
  std::optional<std::optional<bool>> answer;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_question_++;
    questions_.push_back(std::move(question));
    if (!question_answers_.empty()) {
      answer = question_answers_.front();
      question_answers_.pop_front();
    } else {
      open_questions_.emplace_back(id, std::move(done));
    }
  }
  if (answer && done) done(*answer);
  return id;
}

void HeadlessHost::close_question(std::uint64_t id) {
  QuestionCallback done;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(open_questions_, id, &std::pair<std::uint64_t, QuestionCallback>::first);
    if (it == open_questions_.end()) return;
    done = std::move(it->second);
    open_questions_.erase(it);
  }
  if (done) done(std::nullopt);
}

void HeadlessHost::answer_question(std::optional<bool> choice) {
  QuestionCallback done;
  {
    std::lock_guard lock(mutex_);
    if (open_questions_.empty()) {
      question_answers_.push_back(choice);
      return;
    }
    done = std::move(open_questions_.front().second);
    open_questions_.pop_front();
  }
  if (done) done(choice);
}

std::vector<QuestionDialog> HeadlessHost::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

std::size_t HeadlessHost::open_questions() const {
  std::lock_guard lock(mutex_);
  return open_questions_.size();
}

std::vector<DialogOptions> HeadlessHost::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

Result<std::string> HeadlessHost::clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

Status HeadlessHost::set_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  return ok();
}

Result<std::filesystem::path> HeadlessHost::folder(Folder which) {
  std::lock_guard lock(mutex_);
  auto it = folders_.find(which);
  if (it == folders_.end()) return fail("That folder is not set in this host.");
  return it->second;
}

void HeadlessHost::set_folder(Folder which, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  folders_[which] = std::move(path);
}

std::vector<std::pair<std::string, std::string>> HeadlessHost::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> HeadlessHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace cvn::host

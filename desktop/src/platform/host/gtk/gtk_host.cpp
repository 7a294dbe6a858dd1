// The GTK host: run loop, windows, web views, the custom scheme and page IPC.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the name is ours here

#include <boost/json.hpp>

#include "common/log.hpp"
#include "platform/host/net_error.hpp"
#include "platform/host/page_ipc.hpp"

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

namespace {

const char* kLabelKey = "cvn-label";

std::string label_of(WebKitWebView* view) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

gpointer label_data(const std::string& label) { return g_strdup(label.c_str()); }

// What window signals carry: the host and the window's label.
using WindowCtx = std::pair<GtkHost*, std::string>;
void free_window_ctx(gpointer d, GClosure*) { delete static_cast<WindowCtx*>(d); }

}  // namespace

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

// ---------- registration ----------

void GtkHost::register_scheme(const std::string& scheme, SchemeHandler handler) {
  auto registered = on_main([&]() -> Status {
    auto shared = std::make_shared<SchemeHandler>(std::move(handler));
    const bool first = !schemes_.count(scheme);
    schemes_[scheme] = shared;
    if (!first) return ok();
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* self = static_cast<GtkHost*>(data);
          const char* name = webkit_uri_scheme_request_get_scheme(request);
          auto it = self->schemes_.find(name ? name : "");
          SchemeRequest req;
          WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
          req.webview_label = view ? label_of(view) : "";
          const char* method = webkit_uri_scheme_request_get_http_method(request);
          req.method = method ? method : "GET";
          req.uri = webkit_uri_scheme_request_get_uri(request);
          if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            soup_message_headers_foreach(
                h,
                +[](const char* n, const char* v, gpointer out) {
                  static_cast<Headers*>(out)->emplace_back(n, v);
                },
                &req.headers);
          }
          if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
            char buf[16384];
            gssize n;
            while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0) {
              req.body.append(buf, static_cast<std::size_t>(n));
            }
            g_object_unref(body);
          }
          auto held = share_ref(request);
          SchemeResponder responder([queue = self->queue(), held](SchemeResponse r) {
            auto finish = [held, r = std::move(r)] {
              GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
              GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
              g_bytes_unref(bytes);
              WebKitURISchemeResponse* resp =
                  webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
              g_object_unref(stream);
              webkit_uri_scheme_response_set_status(resp, r.status, nullptr);
              SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
              for (const auto& [name, value] : r.headers) {
                soup_message_headers_append(headers, name.c_str(), value.c_str());
                if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
                  webkit_uri_scheme_response_set_content_type(resp, value.c_str());
                }
              }
              webkit_uri_scheme_response_set_http_headers(resp, headers);
              webkit_uri_scheme_request_finish_with_response(held.get(), resp);
              g_object_unref(resp);
            };
            if (queue->on_main()) {
              finish();
            } else {
              MainQueue::post(queue, std::move(finish));  // dropped with the page once the loop ended
            }
          });
          if (it == self->schemes_.end() || !it->second || !*it->second) {
            responder.respond(SchemeResponse{404, {}, "Not found"});
            return;
          }
          auto handler_copy = it->second;  // survives a re-registration during the call
          try {
            (*handler_copy)(std::move(req), responder);
          } catch (const std::exception& e) {
            log::write("host", "scheme handler failed: {}", e.what());
            responder.respond(SchemeResponse{500, {}, "Internal error"});
          }
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return ok();
  });
  if (!registered) log::write("host", "the scheme {} was not registered: {}", scheme, registered.error());
}

void GtkHost::set_invoke_handler(InvokeGate gate, InvokeHandler handler) {
  auto set = on_main([&]() -> Status {
    gate_ = std::move(gate);
    invoke_ = std::move(handler);
    return ok();
  });
  if (!set) log::write("host", "the page command handler was not set: {}", set.error());
}

void GtkHost::on_invoke_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
  auto context = share_ref(jsc_value_get_context(message));
  InvokeResponder responder([queue = queue_, held, context](Result<json::value> r) {
    auto finish = [held, context, r = std::move(r)] {
      if (r) {
        const std::string text = json::serialize(*r);
        JSCValue* v = jsc_value_new_string(context.get(), text.c_str());
        webkit_script_message_reply_return_value(held.get(), v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(held.get(), r.error().c_str());
      }
    };
    if (queue->on_main()) {
      finish();
    } else {
      MainQueue::post(queue, std::move(finish));  // dropped with the page once the loop ended
    }
  });
  if (!jsc_value_is_string(message)) {
    responder.reject("The page sent a malformed message.");
    return;
  }
  gchar* text = jsc_value_to_string(message);
  auto inv = page_ipc::parse_relay_message(text ? text : "", label);
  g_free(text);
  if (!inv) {
    responder.reject(inv.error());
    return;
  }
  dispatch_invocation(gate_, invoke_, std::move(*inv), std::move(responder));
}

// ---------- web views ----------

WebViewEntry* GtkHost::find_webview(const std::string& label) {
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second.get();
}

WindowEntry* GtkHost::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebViewEntry* GtkHost::entry_of(WebKitWebView* view) { return find_webview(label_of(view)); }

void GtkHost::forget_webview(const std::string& label) { webviews_.erase(label); }

void GtkHost::forget_window(const std::string& label) {
  windows_.erase(label);
  std::erase_if(webviews_, [&](const auto& kv) { return kv.second->window == label; });
  after_window_gone();
}

namespace {

void report_load_failure(WebViewEntry* e, const std::string& url, int code, const std::string& text) {
  if (e && e->on_load_failed) e->on_load_failed(LoadFailure{url, code, text});
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* e = static_cast<GtkHost*>(self)->entry_of(view);
  if (!e || !error) return FALSE;
  const std::string domain = g_quark_to_string(error->domain);
  // A load that became a download, or one our own filter stopped, did not fail.
  if (domain == "WebKitPolicyError" && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return FALSE;
  }
  if (e->stopped_by_filter && domain == "WebKitNetworkError" && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    e->stopped_by_filter = false;
    return FALSE;
  }
  report_load_failure(e, uri ? uri : "", chromium_net_error(domain, error->code), error->message ? error->message : "");
  return FALSE;
}

gboolean on_tls_failed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags, gpointer self) {
  auto* e = static_cast<GtkHost*>(self)->entry_of(view);
  report_load_failure(e, uri ? uri : "", chromium_cert_error(static_cast<unsigned>(flags)),
                      "The site's security certificate is not trusted.");
  return TRUE;  // the load stops here; no second report
}

void on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* e = static_cast<GtkHost*>(self)->entry_of(view);
  if (!e || !e->on_crashed) return;
  const char* text = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded the memory limit"
                                                                          : "terminated";
  e->on_crashed(text);
}

// Top-level navigations start here (the main frame only; sub-frames never
// emit load-changed). A refused one is stopped before anything is shown.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  auto* host = static_cast<GtkHost*>(self);
  auto* e = host->entry_of(view);
  if (!e) return;
  const char* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  const std::string engine = page_ipc::engine_address(uri);
  if (engine != uri) {
    // Own pages are only served under their own scheme: go there instead.
    e->stopped_by_filter = true;
    webkit_web_view_stop_loading(view);
    const std::string label = e->label;
    host->post_to_main([host, label, engine] {
      if (auto* again = host->find_webview(label)) webkit_web_view_load_uri(again->view, engine.c_str());
    });
    return;
  }
  if (e->on_navigation && !e->on_navigation(uri)) {
    e->stopped_by_filter = true;
    webkit_web_view_stop_loading(view);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
  bool attachment = false;
  if (SoupMessageHeaders* h = webkit_uri_response_get_http_headers(response)) {
    const char* cd = soup_message_headers_get_one(h, "Content-Disposition");
    attachment = cd && g_ascii_strncasecmp(cd, "attachment", 10) == 0;
  }
  if (attachment || !webkit_response_policy_decision_is_mime_type_supported(rd)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* e = static_cast<GtkHost*>(self)->entry_of(view);
  if (!e || !e->on_permission || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<DeviceKind> kinds;
  if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(DeviceKind::microphone);
  if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(DeviceKind::camera);
  if (kinds.empty()) return FALSE;
  PermissionAnswer answer = PermissionAnswer::allow;
  for (DeviceKind k : kinds) {
    PermissionAnswer a = e->on_permission(k);
    if (a == PermissionAnswer::deny) answer = PermissionAnswer::deny;
    if (a == PermissionAnswer::fallback && answer == PermissionAnswer::allow) answer = PermissionAnswer::fallback;
  }
  if (answer == PermissionAnswer::fallback) return FALSE;
  if (answer == PermissionAnswer::allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

WebKitWebView* GtkHost::make_webview(WebViewEntry& entry, const std::string& url,
                                     const std::vector<std::string>& init_scripts,
                                     const std::vector<std::string>& isolated_scripts) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source, const char* world) {
    WebKitUserScript* s =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  if (entry.page_ipc) {
    add_script(page_ipc::page_script(), nullptr);
    add_script(page_ipc::relay_script(), page_ipc::kWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, page_ipc::kHandler,
                                                                           page_ipc::kWorld);
    const std::string signal = std::string("script-message-with-reply-received::") + page_ipc::kHandler;
    struct Ctx {
      GtkHost* host;
      std::string label;
    };
    g_signal_connect_data(
        ucm, signal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
          auto* c = static_cast<Ctx*>(data);
          c->host->on_invoke_message(c->label, value, reply);
          return TRUE;
        }),
        new Ctx{this, entry.label}, +[](gpointer d, GClosure*) { delete static_cast<Ctx*>(d); },
        GConnectFlags(0));
    for (const auto& s : isolated_scripts) add_script(s, page_ipc::kWorld);
  }
  for (const auto& s : init_scripts) add_script(s, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (entry.on_permission) webkit_settings_set_enable_media_stream(settings, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            ucm, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_set_data_full(G_OBJECT(view), kLabelKey, label_data(entry.label), g_free);
  entry.view = view;

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  webkit_web_view_load_uri(view, page_ipc::engine_address(url).c_str());
  return view;
}

Status GtkHost::create_window(WindowOptions o) {
  return on_main([&]() -> Status {
    if (o.label.empty()) return fail("A window needs a label.");
    if (windows_.count(o.label) || webviews_.count(o.label)) {
      return fail("The label \"" + o.label + "\" is already in use.");
    }
    auto w = std::make_unique<WindowEntry>();
    w->label = o.label;
    w->on_close = o.on_close;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(o.inner_size.width), static_cast<int>(o.inner_size.height));
    if (o.min_inner_size) {
      GdkGeometry geom{};
      geom.min_width = static_cast<int>(o.min_inner_size->width);
      geom.min_height = static_cast<int>(o.min_inner_size->height);
      gtk_window_set_geometry_hints(win, nullptr, &geom, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, o.resizable);
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_keep_above(win, o.always_on_top);
    gtk_window_set_focus_on_map(win, o.focused);
    gtk_window_set_accept_focus(win, TRUE);
    gtk_window_set_icon_name(win, options_.icon_name.c_str());
    w->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
    // Child web views sit where the program put them, also off-screen.
    g_signal_connect(w->overlay, "get-child-position",
                     G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self) -> gboolean {
                       if (!WEBKIT_IS_WEB_VIEW(child)) return FALSE;
                       auto* e = static_cast<GtkHost*>(self)->entry_of(WEBKIT_WEB_VIEW(child));
                       if (!e) return FALSE;
                       out->x = static_cast<int>(e->bounds.x);
                       out->y = static_cast<int>(e->bounds.y);
                       out->width = std::max(1, static_cast<int>(e->bounds.width));
                       out->height = std::max(1, static_cast<int>(e->bounds.height));
                       return TRUE;
                     }),
                     this);

    auto v = std::make_unique<WebViewEntry>();
    v->label = o.label;
    v->window = o.label;
    v->fills_window = true;
    v->on_navigation = o.on_navigation;
    v->on_permission = o.on_permission;
    v->on_load_failed = o.on_load_failed;
    v->on_crashed = o.on_crashed;
    v->page_ipc = o.page_ipc;
    v->bounds = Rect{0, 0, o.inner_size.width, o.inner_size.height};
    WebViewEntry& ventry = *v;
    webviews_[o.label] = std::move(v);
    make_webview(ventry, o.url, o.init_scripts);
    gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(ventry.view));

    g_signal_connect_data(w->window, "delete-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                            auto* c = static_cast<WindowCtx*>(data);
                            WindowEntry* e = c->first->find_window(c->second);
                            if (!e || !e->on_close) return FALSE;
                            return e->on_close() == CloseAction::cancel;
                          }),
                          new WindowCtx(this, o.label),
                          free_window_ctx,
                          GConnectFlags(0));
    g_signal_connect_data(w->window, "destroy",
                          G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            auto* c = static_cast<WindowCtx*>(data);
                            c->first->forget_window(c->second);
                          }),
                          new WindowCtx(this, o.label),
                          free_window_ctx,
                          GConnectFlags(0));
    gtk_widget_show_all(w->overlay);
    GtkWidget* window_widget = w->window;
    windows_[o.label] = std::move(w);
    if (o.visible) gtk_widget_show(window_widget);
    return ok();
  });
}

Status GtkHost::add_webview(const std::string& window_label, WebViewOptions o, Rect bounds) {
  return on_main([&]() -> Status {
    WindowEntry* w = find_window(window_label);
    if (!w) return no_such("window", window_label);
    if (o.label.empty()) return fail("A web view needs a label.");
    if (windows_.count(o.label) || webviews_.count(o.label)) {
      return fail("The label \"" + o.label + "\" is already in use.");
    }
    auto v = std::make_unique<WebViewEntry>();
    v->label = o.label;
    v->window = window_label;
    v->bounds = bounds;
    v->on_navigation = o.on_navigation;
    v->downloads = o.downloads;
    v->on_permission = o.on_permission;
    v->on_load_failed = o.on_load_failed;
    v->on_crashed = o.on_crashed;
    v->page_ipc = o.page_ipc;
    WebViewEntry& ventry = *v;
    webviews_[o.label] = std::move(v);
    make_webview(ventry, o.url, o.init_scripts, o.isolated_scripts);
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET(ventry.view));
    gtk_widget_show(GTK_WIDGET(ventry.view));
    return ok();
  });
}

bool GtkHost::window_exists(const std::string& label) {
  return on_main([&]() -> Result<bool> { return find_window(label) != nullptr; }).value_or(false);
}

bool GtkHost::webview_exists(const std::string& label) {
  return on_main([&]() -> Result<bool> { return find_webview(label) != nullptr; }).value_or(false);
}

std::vector<std::string> GtkHost::webview_labels() {
  return on_main([&]() -> Result<std::vector<std::string>> {
           std::vector<std::string> out;
           for (const auto& [label, v] : webviews_) out.push_back(label);
           return out;
         })
      .value_or(std::vector<std::string>{});
}

Status GtkHost::show(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_widget_show(w->window);
    return ok();
  });
}

Status GtkHost::hide(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_widget_hide(w->window);
    return ok();
  });
}

Status GtkHost::unminimize(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return ok();
  });
}

Status GtkHost::focus(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_present(GTK_WINDOW(w->window));
    return ok();
  });
}

Status GtkHost::close(const std::string& label) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_widget_destroy(w->window);  // "destroy" forgets the entries
    return ok();
  });
}

Result<bool> GtkHost::is_visible(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    return gtk_widget_get_visible(w->window) != FALSE;
  });
}

Result<bool> GtkHost::is_minimized(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  });
}

Result<bool> GtkHost::is_focused(const std::string& label) {
  return with_window<Result<bool>>(label, [&](WindowEntry* w) -> Result<bool> {
    return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
  });
}

Result<Point> GtkHost::position(const std::string& label) {
  return with_window<Result<Point>>(label, [&](WindowEntry* w) -> Result<Point> {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    return Point{double(x), double(y)};
  });
}

Status GtkHost::set_position(const std::string& label, Point p) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(p.x), static_cast<int>(p.y));
    return ok();
  });
}

Result<Size> GtkHost::inner_size(const std::string& label) {
  return with_window<Result<Size>>(label, [&](WindowEntry* w) -> Result<Size> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return Size{double(width), double(height)};
  });
}

Status GtkHost::set_inner_size(const std::string& label, Size s) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_resize(GTK_WINDOW(w->window), std::max(1, int(s.width)), std::max(1, int(s.height)));
    return ok();
  });
}

Result<double> GtkHost::scale_factor(const std::string& label) {
  return with_window<Result<double>>(label, [&](WindowEntry* w) -> Result<double> {
    return double(gtk_widget_get_scale_factor(w->window));
  });
}

// GTK 3 has one dark preference per process, not per window: a window's theme
// is recorded per window and the last one set applies to all.
Result<Theme> GtkHost::theme(const std::string& label) {
  return with_window<Result<Theme>>(label, [&](WindowEntry* w) -> Result<Theme> {
    if (w->theme) return *w->theme;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? Theme::dark : Theme::light;
  });
}

Status GtkHost::set_theme(const std::string& label, std::optional<Theme> theme) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    w->theme = theme;
    GtkSettings* settings = gtk_settings_get_default();
    if (theme) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::dark, nullptr);
    } else {
      gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    }
    return ok();
  });
}

Result<std::uint64_t> GtkHost::native_handle(const std::string& label) {
  return with_window<Result<std::uint64_t>>(label, [&](WindowEntry* w) -> Result<std::uint64_t> {
    gtk_widget_realize(w->window);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return fail("The window has no X11 handle.");
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gw));
  });
}

Status GtkHost::set_title(const std::string& label, const std::string& title) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return ok();
  });
}

Status GtkHost::set_min_inner_size(const std::string& label, Size s) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    GdkGeometry geom{};
    geom.min_width = static_cast<int>(s.width);
    geom.min_height = static_cast<int>(s.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geom, GDK_HINT_MIN_SIZE);
    return ok();
  });
}

Status GtkHost::set_always_on_top(const std::string& label, bool on) {
  return with_window<Status>(label, [&](WindowEntry* w) -> Status {
    gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
    return ok();
  });
}

Status GtkHost::navigate(const std::string& label, const std::string& url) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    webkit_web_view_load_uri(v->view, page_ipc::engine_address(url).c_str());
    return ok();
  });
}

Result<std::string> GtkHost::url(const std::string& label) {
  return with_webview<Result<std::string>>(label, [&](WebViewEntry* v) -> Result<std::string> {
    const char* u = webkit_web_view_get_uri(v->view);
    return std::string(u ? u : "about:blank");
  });
}

Status GtkHost::set_bounds(const std::string& label, Rect bounds) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    if (v->fills_window) return fail("The web view \"" + label + "\" fills its window.");
    v->bounds = bounds;
    gtk_widget_queue_resize(GTK_WIDGET(v->view));
    return ok();
  });
}

Result<Rect> GtkHost::bounds(const std::string& label) {
  return with_webview<Result<Rect>>(label, [&](WebViewEntry* v) -> Result<Rect> {
    if (v->fills_window) {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(v->view), &a);
      return Rect{0, 0, double(a.width), double(a.height)};
    }
    return v->bounds;
  });
}

Status GtkHost::set_zoom(const std::string& label, double factor) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    if (!(factor > 0)) return fail("The zoom factor must be above zero.");
    webkit_web_view_set_zoom_level(v->view, factor);
    return ok();
  });
}

Status GtkHost::reload(const std::string& label) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    webkit_web_view_reload(v->view);
    return ok();
  });
}

Status GtkHost::stop_loading(const std::string& label) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    webkit_web_view_stop_loading(v->view);
    return ok();
  });
}

Status GtkHost::eval(const std::string& label, const std::string& script) {
  return eval_in(nullptr, label, script, nullptr);
}

Status GtkHost::eval_with_result(const std::string& label, const std::string& script,
                                 std::function<void(Result<json::value>)> done) {
  return eval_in(nullptr, label, script, std::move(done));
}

Status GtkHost::eval_isolated(const std::string& label, const std::string& script) {
  return eval_in(page_ipc::kWorld, label, script, nullptr);
}

Status GtkHost::eval_isolated_with_result(const std::string& label, const std::string& script,
                                         std::function<void(Result<json::value>)> done) {
  return eval_in(page_ipc::kWorld, label, script, std::move(done));
}

Status GtkHost::eval_in(const char* world, const std::string& label, const std::string& script,
                        std::function<void(Result<json::value>)> done) {
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    if (world && !v->page_ipc) return fail("The web view \"" + label + "\" has no isolated scripts.");
    if (!done) {
      webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()), world,
                                          nullptr, nullptr, nullptr, nullptr);
      return ok();
    }
    using Done = std::function<void(Result<json::value>)>;
    webkit_web_view_evaluate_javascript(
        v->view, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Done> cb(static_cast<Done*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          Result<json::value> out = nullptr;
          if (!value) {
            out = fail(error && error->message ? error->message : "The script failed.");
          } else if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            std::error_code ec;
            if (text) out = json::parse(text, ec);
            if (!text || ec) out = nullptr;  // functions and the like have no JSON form
            g_free(text);
          }
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          if (*cb) (*cb)(std::move(out));
        },
        new Done(std::move(done)));
    return ok();
  });
}

void GtkHost::capture_jpeg(const std::string& label, int time_limit_ms,
                           std::function<void(Result<std::string>)> done) {
  struct Capture {
    std::function<void(Result<std::string>)> done;
    GCancellable* cancel = g_cancellable_new();
    guint timer = 0;
    bool finished = false;
    int limit = 0;
    void finish(Result<std::string> r) {
      if (finished) return;
      finished = true;
      if (timer) g_source_remove(timer);
      timer = 0;
      if (done) done(std::move(r));
    }
    ~Capture() { g_object_unref(cancel); }
  };
  auto status = on_main([&]() -> Status {
    WebViewEntry* v = find_webview(label);
    if (!v) return no_such("web view", label);
    auto* cap = new std::shared_ptr<Capture>(std::make_shared<Capture>());
    (*cap)->done = std::move(done);
    (*cap)->limit = time_limit_ms;
    auto* timer_ref = new std::shared_ptr<Capture>(*cap);
    (*cap)->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max(1, time_limit_ms)),
        +[](gpointer data) -> gboolean {
          auto& c = *static_cast<std::shared_ptr<Capture>*>(data);
          c->timer = 0;
          g_cancellable_cancel(c->cancel);
          c->finish(fail("The capture took longer than " + std::to_string(c->limit) + " ms."));
          return G_SOURCE_REMOVE;
        },
        timer_ref, +[](gpointer data) { delete static_cast<std::shared_ptr<Capture>*>(data); });
    webkit_web_view_get_snapshot(
        v->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, (*cap)->cancel,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Capture>> holder(static_cast<std::shared_ptr<Capture>*>(data));
          auto& c = *holder;
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!surface) {
            std::string why = error && error->message ? error->message : "unknown error";
            if (error) g_error_free(error);
            c->finish(fail("The capture failed: " + why));
            return;
          }
          const int w = cairo_image_surface_get_width(surface);
          const int h = cairo_image_surface_get_height(surface);
          GdkPixbuf* pixbuf = w > 0 && h > 0 ? gdk_pixbuf_get_from_surface(surface, 0, 0, w, h) : nullptr;
          cairo_surface_destroy(surface);
          if (!pixbuf) {
            c->finish(fail("The capture is empty."));
            return;
          }
          gchar* buffer = nullptr;
          gsize size = 0;
          gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", "85", nullptr);
          g_object_unref(pixbuf);
          if (!saved) {
            std::string why = error && error->message ? error->message : "unknown error";
            if (error) g_error_free(error);
            c->finish(fail("The capture could not be encoded: " + why));
            return;
          }
          std::string jpeg(buffer, size);
          g_free(buffer);
          c->finish(std::move(jpeg));
        },
        cap);
    return ok();
  });
  if (!status && done) done(fail(status.error()));
}

Status GtkHost::emit_to(const std::string& label, const std::string& event, const json::value& payload) {
  const std::string script = page_ipc::event_script(event, payload);
  return with_webview<Status>(label, [&](WebViewEntry* v) -> Status {
    if (!v->page_ipc) return fail("The web view \"" + label + "\" has no page events.");
    webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()),
                                        page_ipc::kWorld, nullptr, nullptr, nullptr, nullptr);
    return ok();
  });
}

void GtkHost::emit_all(const std::string& event, const json::value& payload) {
  const std::string script = page_ipc::event_script(event, payload);
  auto sent = on_main([&]() -> Status {
    for (auto& [label, v] : webviews_) {
      if (!v->page_ipc) continue;
      webkit_web_view_evaluate_javascript(v->view, script.c_str(), static_cast<gssize>(script.size()),
                                          page_ipc::kWorld, nullptr, nullptr, nullptr, nullptr);
    }
    return ok();
  });
  if (!sent) log::write("host", "the event {} reached no page: {}", event, sent.error());
}

// ---------- downloads ----------

void GtkHost::on_download_started(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebViewEntry* e = view ? entry_of(view) : nullptr;
  if (!e || !e->downloads.on_start) {
    webkit_download_cancel(download);  // no hook: downloads are refused
    return;
  }
  struct State {
    GtkHost* host;
    std::string label;
    DownloadHooks hooks;
    bool failed = false;
    bool refused = false;
    std::string url;
  };
  auto* st = new State{this, e->label, e->downloads, false, false, ""};
  WebKitURIRequest* req = webkit_download_get_request(download);
  st->url = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  g_object_set_data_full(G_OBJECT(download), "cvn-download", st, +[](gpointer d) { delete static_cast<State*>(d); });
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer data) -> gboolean {
                     auto* s = static_cast<State*>(data);
                     auto base = s->host->folder(Folder::downloads);
                     std::filesystem::path dest = (base ? *base : std::filesystem::path(".")) /
                                                  std::filesystem::path(suggested ? suggested : "download").filename();
                     if (!s->hooks.on_start(s->url, dest)) {
                       s->refused = true;
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     gchar* uri = g_filename_to_uri(dest.c_str(), nullptr, nullptr);
                     if (!uri) {
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     webkit_download_set_destination(d, uri);
                     g_free(uri);
                     return TRUE;
                   }),
                   st);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                     static_cast<State*>(data)->failed = true;
                   }),
                   st);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
                     auto* s = static_cast<State*>(data);
                     if (s->refused) return;
                     std::optional<std::filesystem::path> path;
                     if (const char* dest = webkit_download_get_destination(d)) {
                       if (gchar* file = g_filename_from_uri(dest, nullptr, nullptr)) {
                         path = std::filesystem::path(file);
                         g_free(file);
                       } else if (dest[0] == '/') {
                         path = std::filesystem::path(dest);
                       }
                     }
                     if (s->hooks.on_finish) s->hooks.on_finish(s->url, path, !s->failed);
                   }),
                   st);
}

}  // namespace cvn::host::gtk

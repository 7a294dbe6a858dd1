// The GTK host's windows and web views: making them and their signals.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"
#include "platform/host/net_error.hpp"
#include "platform/host/page_ipc.hpp"

namespace cvn::host::gtk {
namespace json = boost::json;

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
// On a busy machine the engine may still show the previous address (or none)
// when a load starts, the view's own first load then seeming to go on; the
// address a load commits under is the real one, so a load is judged again
// when it commits under an address it was not judged under.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) return;
  auto* host = static_cast<GtkHost*>(self);
  auto* e = host->entry_of(view);
  if (!e) return;
  const char* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  if (event == WEBKIT_LOAD_COMMITTED && uri == e->judged_uri) return;
  e->judged_uri = uri;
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
    // Appended rather than joined with +, which GCC 12 misreads as an overflow.
    std::string signal = "script-message-with-reply-received::";
    signal += page_ipc::kHandler;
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
  WebKitWebView* related = nullptr;
  if (!entry.share_process_with.empty())
    if (auto* other = find_webview(entry.share_process_with)) related = other->view;
  // A related view runs in the other view's web process; content manager and
  // settings stay this view's own, so its page IPC keeps its own label.
  auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm, "settings", settings, nullptr))
                       : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                      "user-content-manager", ucm, "settings", settings, nullptr));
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

    if (o.view_on_first_show && !o.visible) {
      w->pending_view = std::make_unique<WindowOptions>(o);
    } else {
      attach_own_view(*w, o);
    }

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

void GtkHost::attach_own_view(WindowEntry& w, const WindowOptions& o) {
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
  gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(ventry.view));
  gtk_widget_show(GTK_WIDGET(ventry.view));
}

void GtkHost::attach_pending_view(WindowEntry& w) {
  if (!w.pending_view) return;
  auto o = std::move(w.pending_view);
  attach_own_view(w, *o);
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
    v->share_process_with = o.share_process_with;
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

}  // namespace cvn::host::gtk

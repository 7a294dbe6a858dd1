// The GTK host's operations on web views: navigation, scripts, pictures, events.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"
#include "platform/host/page_ipc.hpp"

namespace cvn::host::gtk {
namespace json = boost::json;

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

}  // namespace cvn::host::gtk

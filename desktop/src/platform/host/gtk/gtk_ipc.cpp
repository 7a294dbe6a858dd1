// The GTK host's custom scheme and the pages' command messages.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"
#include "platform/host/page_ipc.hpp"

namespace cvn::host::gtk {
namespace json = boost::json;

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
            responder.respond(SchemeResponse{404, {{"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}}, "Not found"});
            return;
          }
          auto handler_copy = it->second;  // survives a re-registration during the call
          try {
            (*handler_copy)(std::move(req), responder);
          } catch (const std::exception& e) {
            log::write("host", "scheme handler failed: {}", e.what());
            responder.respond(SchemeResponse{500, {{"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}}, "Internal error"});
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

}  // namespace cvn::host::gtk

// The GTK host's downloads.
#include "platform/host/gtk/gtk_host_impl.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"

namespace cvn::host::gtk {
namespace json = boost::json;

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

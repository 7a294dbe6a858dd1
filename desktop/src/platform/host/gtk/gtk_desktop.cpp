// The GTK host's desktop facilities: tray, notifications, opener, dialogs,
// clipboard, folders and the single instance.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <fstream>

#include "platform/host/gtk/gtk_host_impl.hpp"
#include "platform/os/known_folders.hpp"

namespace cvn::host::gtk {

// ---------- tray ----------

// AppIndicator menus have no left click of their own: the menu's entries are
// the only actions, so the caller puts its show action there.
Status GtkHost::create_tray(TrayOptions o) {
  return on_main([&]() -> Status {
    if (indicator_) return fail("The tray icon exists already.");
    if (o.id.empty()) return fail("The tray icon needs an id.");
    std::string icon = options_.icon_name;
    AppIndicator* ind = nullptr;
    if (!o.icon.empty()) {
      icon = o.icon.stem().string();
      ind = app_indicator_new_with_path(o.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        o.icon.parent_path().c_str());
    } else {
      ind = app_indicator_new(o.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (!ind) return fail("The tray icon could not be created.");
    tray_handler_ = std::make_shared<std::function<void(const std::string&)>>(std::move(o.on_item));
    tray_menu_ = gtk_menu_new();
    g_object_ref_sink(tray_menu_);
    for (const auto& item : o.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      struct Ctx {
        std::weak_ptr<std::function<void(const std::string&)>> handler;
        std::string id;
      };
      g_signal_connect_data(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              auto* c = static_cast<Ctx*>(data);
                              if (auto h = c->handler.lock(); h && *h) (*h)(c->id);
                            }),
                            new Ctx{tray_handler_, item.id}, +[](gpointer d, GClosure*) { delete static_cast<Ctx*>(d); },
                            GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), mi);
      gtk_widget_show(mi);
      tray_items_[item.id] = mi;
    }
    app_indicator_set_menu(ind, GTK_MENU(tray_menu_));
    app_indicator_set_title(ind, o.tooltip.c_str());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = G_OBJECT(ind);
    return ok();
  });
}

Status GtkHost::set_tray_item_text(const std::string& item_id, const std::string& text) {
  return on_main([&]() -> Status {
    if (!indicator_) return fail("There is no tray icon.");
    auto it = tray_items_.find(item_id);
    if (it == tray_items_.end()) return fail("The tray menu has no entry \"" + item_id + "\".");
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    return ok();
  });
}

// ---------- notifications and opener ----------

Status GtkHost::notify(const std::string& title, const std::string& body) {
  return on_main([&]() -> Status {
    if (!notify_ready_) {
      if (!notify_init(options_.app_id.c_str())) return fail("Desktop notifications are not available.");
      notify_ready_ = true;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), options_.icon_name.c_str());
    GError* error = nullptr;
    gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      std::string why = error && error->message ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("The notification could not be shown: " + why);
    }
    return ok();
  });
}

namespace {

Status launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error && error->message ? error->message : "no program handles it";
    if (error) g_error_free(error);
    return fail("The address could not be opened: " + why);
  }
  return ok();
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  gchar* uri = g_filename_to_uri((ec ? path : absolute).c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return fail("The path " + path.string() + " cannot be opened.");
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

Status GtkHost::open_url(const std::string& url) {
  return on_main([&]() -> Status { return launch_uri(url); });
}

Status GtkHost::open_path(const std::filesystem::path& path) {
  return on_main([&]() -> Status {
    auto uri = file_uri(path);
    if (!uri) return fail(uri.error());
    return launch_uri(*uri);
  });
}

// Linux has no one way to select a file in a file manager: the folder holding
// it is opened.
Status GtkHost::reveal_path(const std::filesystem::path& path) {
  return on_main([&]() -> Status {
    std::error_code ec;
    auto folder = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
    auto uri = file_uri(folder.empty() ? std::filesystem::path(".") : folder);
    if (!uri) return fail(uri.error());
    return launch_uri(*uri);
  });
}

// ---------- dialogs ----------

void GtkHost::dialog(GtkFileChooserAction action, DialogOptions o, DialogCallback done) {
  auto shared_done = std::make_shared<DialogCallback>(std::move(done));
  const bool posted = post_to_main([this, action, o = std::move(o), shared_done] {
    GtkWindow* parent = nullptr;
    for (auto& [label, w] : windows_) {
      if (gtk_window_is_active(GTK_WINDOW(w->window))) parent = GTK_WINDOW(w->window);
    }
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.c_str(), parent, action, accept, "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (o.start_folder) gtk_file_chooser_set_current_folder(fc, o.start_folder->c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!o.suggested_name.empty()) gtk_file_chooser_set_current_name(fc, o.suggested_name.c_str());
    }
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                            auto& cb = *static_cast<std::shared_ptr<DialogCallback>*>(data);
                            std::optional<std::filesystem::path> chosen;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                chosen = std::filesystem::path(name);
                                g_free(name);
                              }
                            }
                            if (*cb) (*cb)(chosen);
                            g_object_unref(d);
                          }),
                          new std::shared_ptr<DialogCallback>(shared_done),
                          +[](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<DialogCallback>*>(d); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  if (!posted && *shared_done) (*shared_done)(std::nullopt);
}

void GtkHost::pick_folder(DialogOptions options, DialogCallback done) {
  dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(options), std::move(done));
}

void GtkHost::pick_open_file(DialogOptions options, DialogCallback done) {
  dialog(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(options), std::move(done));
}

void GtkHost::pick_save_file(DialogOptions options, DialogCallback done) {
  dialog(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(options), std::move(done));
}

// ---------- questions ----------

namespace {
struct OpenQuestion {
  std::uint64_t id = 0;
  QuestionCallback done;
  guint timer = 0;
  std::map<std::uint64_t, GtkWidget*>* table = nullptr;
};
}  // namespace

std::uint64_t GtkHost::ask_question(QuestionDialog q, QuestionCallback done) {
  const std::uint64_t id = next_question_++;
  auto shared_done = std::make_shared<QuestionCallback>(std::move(done));
  const bool posted = post_to_main([this, id, q = std::move(q), shared_done] {
    GtkWindow* parent = nullptr;
    for (auto& [label, w] : windows_) {
      if (gtk_window_is_active(GTK_WINDOW(w->window))) parent = GTK_WINDOW(w->window);
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", q.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), q.no_label.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), q.yes_label.c_str(), GTK_RESPONSE_YES);
    auto* open = new OpenQuestion{id, std::move(*shared_done), 0, &questions_};
    questions_[id] = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       auto* open = static_cast<OpenQuestion*>(data);
                       if (open->timer) g_source_remove(open->timer);
                       open->table->erase(open->id);
                       std::optional<bool> choice;
                       if (response == GTK_RESPONSE_YES) choice = true;
                       if (response == GTK_RESPONSE_NO) choice = false;
                       auto done = std::move(open->done);
                       g_signal_handlers_disconnect_by_data(d, data);
                       delete open;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       if (done) done(choice);
                     }),
                     open);
    if (q.time_limit.count() > 0) {
      struct Expiry {
        GtkWidget* dialog;
        OpenQuestion* open;
      };
      open->timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(q.time_limit.count()),
          +[](gpointer data) -> gboolean {
            auto* e = static_cast<Expiry*>(data);
            e->open->timer = 0;
            gtk_dialog_response(GTK_DIALOG(e->dialog), GTK_RESPONSE_NONE);
            return G_SOURCE_REMOVE;
          },
          new Expiry{dialog, open}, +[](gpointer data) { delete static_cast<Expiry*>(data); });
    }
    gtk_widget_show_all(dialog);
  });
  if (!posted && *shared_done) (*shared_done)(std::nullopt);
  return id;
}

void GtkHost::close_question(std::uint64_t id) {
  post_to_main([this, id] {
    auto it = questions_.find(id);
    if (it != questions_.end()) gtk_dialog_response(GTK_DIALOG(it->second), GTK_RESPONSE_NONE);
  });
}

// ---------- clipboard ----------

Result<std::string> GtkHost::clipboard_text() {
  return on_main([&]() -> Result<std::string> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(cb);
    if (!text) return std::string();
    std::string out(text);
    g_free(text);
    return out;
  });
}

Status GtkHost::set_clipboard_text(const std::string& text) {
  return on_main([&]() -> Status {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(cb);
    return ok();
  });
}

Result<PointerSettings> GtkHost::pointer_settings() {
  return on_main([&]() -> Result<PointerSettings> {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return fail("no desktop settings");
    gint time = 0, distance = 0, threshold = 0;
    g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                 "gtk-dnd-drag-threshold", &threshold, nullptr);
    return PointerSettings{time, distance, threshold};
  });
}

// ---------- folders and single instance ----------

Result<std::filesystem::path> GtkHost::folder(Folder which) {
  switch (which) {
    case Folder::resource: return os::resource_folder();
    case Folder::data: return os::data_folder(options_.app_id);
    case Folder::log: return os::log_folder(options_.app_id);
    case Folder::temp: return os::temp_folder();
    case Folder::downloads: return os::downloads_folder();
  }
  return fail("Unknown folder.");
}

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

Result<bool> GtkHost::claim_single_instance(const std::string& app_id, std::function<void(SecondLaunch)> handler) {
  if (instance_) return true;
  os::Launch me;
  me.args = own_arguments();
  std::error_code ec;
  me.working_folder = std::filesystem::current_path(ec);
  auto shared = std::make_shared<std::function<void(SecondLaunch)>>(std::move(handler));
  auto claim = os::SingleInstance::claim(app_id, me, [this, shared](os::Launch launch) {
    post_to_main([shared, launch = std::move(launch)] {
      if (*shared) (*shared)(SecondLaunch{launch.args, launch.working_folder});
    });
  });
  if (!claim) return fail(claim.error());
  if (!claim->first) return false;
  instance_ = std::move(claim->instance);
  return true;
}

}  // namespace cvn::host::gtk

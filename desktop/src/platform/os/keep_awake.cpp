#include "platform/os/keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/log.hpp"

namespace cvn::os {

struct KeepAwake::Bus {
  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
};

namespace {

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

KeepAwake::KeepAwake(KeepAwakeSettings settings) : settings_(std::move(settings)) {}

KeepAwake::~KeepAwake() {
  std::lock_guard lock(mutex_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void KeepAwake::want(bool on) { wanted_.store(on); }

void KeepAwake::set_keep_awake(bool on) {
  want(on);
  settle();
}

bool KeepAwake::holding() const {
  std::lock_guard lock(mutex_);
  return lock_fd_ >= 0;
}

// A private connection, so a bus that goes away never ends the program (the
// shared system connection of GLib would exit on close).
bool KeepAwake::connect_locked() {
  if (bus_ && !g_dbus_connection_is_closed(bus_->connection)) return true;
  bus_.reset();
  GError* error = nullptr;
  std::string address = settings_.bus_address;
  if (address.empty()) {
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system) {
      log::write("awake", "could not make a power request: {}", take_error(error));
      return false;
    }
    address = system;
    g_free(system);
  }
  auto* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    log::write("awake", "could not make a power request: {}", take_error(error));
    return false;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus_ = std::make_unique<Bus>();
  bus_->connection = connection;
  return true;
}

void KeepAwake::settle() {
  std::lock_guard lock(mutex_);
  struct Count {
    std::atomic<std::uint64_t>& n;
    ~Count() { ++n; }
  } count{settles_};
  const bool on = wanted_.load();
  if (!on) {
    if (lock_fd_ < 0) return;
    const int fd = std::exchange(lock_fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
      log::write("awake", "power request change failed: {}", std::strerror(errno));
    return;
  }
  if (lock_fd_ >= 0) return;
  if (!connect_locked()) return;
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  const std::string what(kInhibitWhat), who(kInhibitWho), why(kInhibitWhy), mode(kInhibitMode);
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_->connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", what.c_str(), who.c_str(), why.c_str(), mode.c_str()),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(settings_.call_timeout.count()), nullptr,
      &fds, nullptr, &error);
  if (!reply) {
    log::write("awake", "power request change failed: {}", take_error(error));
    return;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    fd = g_unix_fd_list_get(fds, index, &error);  // a duplicate we own
    g_object_unref(fds);
  }
  if (fd < 0) {
    log::write("awake", "power request change failed: {}",
               error ? take_error(error) : std::string("no descriptor in the reply"));
    return;
  }
  lock_fd_ = fd;
}

}  // namespace cvn::os

#include "support/fake_logind.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/command_output.hpp"

namespace cvn::test {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

}  // namespace

struct FakeLogind::State {
  std::string address;
  pid_t daemon = -1;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int calls = 0;
  std::vector<std::string> last;
  int read_end = -1;  // of the latest lock
  bool ready = false;
  bool ok = false;
  std::string why;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (std::string_view(method) != "Inhibit") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(fds, ends[1], nullptr);
    ::close(ends[1]);  // the list holds its own copy; the client's is the only one left after the reply
    {
      std::lock_guard lock(self->mutex);
      ++self->calls;
      self->last = {what, who, why, mode};
      if (self->read_end >= 0) ::close(self->read_end);
      self->read_end = ends[0];
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
    g_object_unref(fds);
    self->changed.notify_all();
  }

  void serve() {
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool good = connection != nullptr;
    if (good) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&State::on_call, nullptr, nullptr, {}};
      good = g_dbus_connection_register_object(connection, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                               this, nullptr, &error) != 0;
    }
    if (good) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, &error);
      good = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex);
      ready = true;
      ok = good;
      if (!good) why = error ? error->message : "the bus refused the service";
    }
    if (error) g_error_free(error);
    changed.notify_all();
    if (good) g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }

  ~State() {
    if (loop) {
      // Through the loop's own context: a quit called before the loop runs
      // would be lost and leave the thread waiting for ever.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    if (context) g_main_context_unref(context);
    if (read_end >= 0) ::close(read_end);
    if (daemon > 0) ::kill(daemon, SIGTERM);
  }
};

std::unique_ptr<FakeLogind> FakeLogind::start(std::string* why) {
  std::string reason;
  auto bus = start_private_session_bus(&reason);
  if (!bus) {
    if (why) *why = reason;
    return nullptr;
  }
  std::unique_ptr<FakeLogind> fake(new FakeLogind());
  fake->state_ = std::make_unique<State>();
  auto& s = *fake->state_;
  s.address = bus->address;
  s.daemon = bus->pid;
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  s.thread = std::thread([&s] { s.serve(); });
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.ready; });
  if (!s.ok) {
    if (why) *why = "the login service could not be offered: " + s.why;
    lock.unlock();
    return nullptr;
  }
  return fake;
}

FakeLogind::~FakeLogind() = default;

const std::string& FakeLogind::address() const { return state_->address; }

int FakeLogind::inhibit_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> FakeLogind::last_arguments() const {
  std::lock_guard lock(state_->mutex);
  return state_->last;
}

bool FakeLogind::wait_inhibits(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->calls >= count; });
}

namespace {

// -1 error or nothing to watch, 0 still open, 1 end of file.
int poll_end(int fd, int timeout_ms) {
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, timeout_ms);
  if (n <= 0) return 0;
  char byte;
  return ::read(fd, &byte, 1) == 0 ? 1 : 0;
}

}  // namespace

bool FakeLogind::wait_released(std::chrono::milliseconds limit) const {
  int fd;
  {
    std::lock_guard lock(state_->mutex);
    fd = state_->read_end;
  }
  return poll_end(fd, static_cast<int>(limit.count())) == 1;
}

bool FakeLogind::released() const { return wait_released(std::chrono::milliseconds(0)); }

}  // namespace cvn::test

#include "platform/os/dynamic_library.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace cvn::os {

namespace {

// dlerror's text belongs to the thread and is cleared by the next call;
// one lock keeps a call and its text together.
std::mutex dl_mutex;

std::string loader_text(std::string_view fallback) {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string(fallback);
}

}  // namespace

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { close(); }

Result<DynamicLibrary> DynamicLibrary::open(const std::string& path) {
  // A name without a slash would be searched for on the library path.
  if (path.find('/') == std::string::npos) return fail(path + ": not a path to a library");
  std::lock_guard lock(dl_mutex);
  ::dlerror();
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return fail(loader_text("the library could not be loaded"));
  return DynamicLibrary(h);
}

Result<DynamicLibrary> DynamicLibrary::open_descriptor(int fd) {
  // The loader takes a library whose name it already knows for that one, and
  // a library loaded twice gets the second name as an alias: a reused
  // descriptor number could then name a library loaded earlier. Every load
  // gets a name of its own ("/proc/self/./fd/7", "/proc/self/././fd/7", ...).
  static std::atomic<unsigned> loads{0};
  std::string path = "/proc/self/";
  for (unsigned n = loads.fetch_add(1) % 1000 + 1; n > 0; --n) path += "./";
  path += "fd/" + std::to_string(fd);
  return open(path);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
  if (!handle_) return fail("no library is loaded");
  std::lock_guard lock(dl_mutex);
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p) return fail(loader_text(std::string("undefined symbol: ") + name));
  return p;
}

void DynamicLibrary::close() {
  if (!handle_) return;
  std::lock_guard lock(dl_mutex);
  ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace cvn::os

#pragma once
// A shared library loaded at run time by its path, and its entry points
// looked up by name. Failures carry the dynamic loader's own text.
#include <string>
#include <utility>

#include "common/result.hpp"

namespace cvn::os {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& o) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();  // unloads

  // Loads the library at `path` (never searched for by name) with every
  // symbol bound at once and kept local to it.
  static Result<DynamicLibrary> open(const std::string& path);
  // Loads the file open on `fd`: what was read through the descriptor is
  // what runs, even when the file's path names another file by now.
  static Result<DynamicLibrary> open_descriptor(int fd);

  bool is_open() const { return handle_ != nullptr; }
  // The entry point's address, or the loader's text for the failed look-up.
  Result<void*> symbol(const char* name) const;
  void close();

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The address of an entry point as a function pointer of type F.
template <class F>
Result<F> lookup(const DynamicLibrary& lib, const char* name) {
  auto p = lib.symbol(name);
  if (!p) return fail(std::move(p).error());
  return reinterpret_cast<F>(*p);
}

}  // namespace cvn::os

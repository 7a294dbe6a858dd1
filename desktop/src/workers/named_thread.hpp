#pragma once
// A detached helper thread with a name the system shows (at most 15
// characters), for work that must not hold the runtime's threads.
#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "common/log.hpp"

namespace cvn::workers {

// Starts `body` on a detached thread named `name`; false (logged) when the
// thread cannot start.
template <class Body>
bool start_named_thread(const char* name, Body body) {
  try {
    std::thread([name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    log::write("workers", "the {} thread could not start: {}", name, e.what());
    return false;
  }
}

}  // namespace cvn::workers

#pragma once
// Ends a desktop host's loop after a time limit, so that a broken page fails
// its test instead of hanging it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/host/host.hpp"

namespace cvn::test {

class HostDeadline {
 public:
  HostDeadline(host::Host& host, std::chrono::seconds limit)
      : thread_([&host, limit, this] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            timed_out_ = true;
            host.exit(99);
          }
        }) {}
  ~HostDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HostDeadline(const HostDeadline&) = delete;
  HostDeadline& operator=(const HostDeadline&) = delete;
  bool timed_out() const { return timed_out_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> timed_out_{false};
  std::thread thread_;
};

}  // namespace cvn::test

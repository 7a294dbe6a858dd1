#pragma once
// Moving a file or folder to the trash on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.hpp"

namespace cvn::workers {

// Shared by the trash thread and the caller waiting for it; filled once.
class RecycleSlot {
 public:
  void fill(Status outcome);
  // The outcome; none when it has not come within the limit.
  std::optional<Status> wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<Status> outcome_;
};

// Moves the file or folder to the trash on a thread of its own, then fills
// the slot. Fails only when the thread cannot start.
Status recycle_path_thread(std::filesystem::path path, std::shared_ptr<RecycleSlot> slot);

}  // namespace cvn::workers

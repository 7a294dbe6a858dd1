#include "workers/trash_thread.hpp"

#include "platform/os/trash.hpp"
#include "workers/named_thread.hpp"

namespace cvn::workers {

namespace fs = std::filesystem;

void RecycleSlot::fill(Status outcome) {
  {
    std::lock_guard lock(mutex_);
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  filled_.notify_all();
}

std::optional<Status> RecycleSlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  filled_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
  return outcome_;
}

Status recycle_path_thread(fs::path path, std::shared_ptr<RecycleSlot> slot) {
  const bool started = start_named_thread("recycle", [path = std::move(path), slot = std::move(slot)]() mutable {
    auto moved = os::move_to_trash(path);
    slot->fill(moved ? ok() : Status(fail(moved.error())));
    slot.reset();
  });
  if (!started) return fail("the trash thread could not start");
  return ok();
}

}  // namespace cvn::workers

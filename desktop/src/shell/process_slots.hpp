#pragma once
// Process-wide cells that set-up fills once, for code that has no handle of
// its own. A later fill is ignored; reads are safe from any thread.
#include <filesystem>
#include <mutex>
#include <optional>

namespace cvn::host {
class Host;
}

namespace cvn::shell {

template <class T>
class OnceSlot {
 public:
  // False when the slot already holds a value (which is kept).
  bool fill(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The data folder, for the coding-assistant model catalogue
// (`cli-agent-models.json`) and for the local model manifest
// (`model-manifest.json`).
OnceSlot<std::filesystem::path>& cli_agent_data_folder_slot();
OnceSlot<std::filesystem::path>& local_model_data_folder_slot();
// The application handle, for notices raised away from any command.
OnceSlot<host::Host*>& app_handle_slot();

}  // namespace cvn::shell

#include "shell/process_slots.hpp"

namespace cvn::shell {

OnceSlot<std::filesystem::path>& cli_agent_data_folder_slot() {
  static OnceSlot<std::filesystem::path> slot;
  return slot;
}

OnceSlot<std::filesystem::path>& local_model_data_folder_slot() {
  static OnceSlot<std::filesystem::path> slot;
  return slot;
}

OnceSlot<host::Host*>& app_handle_slot() {
  static OnceSlot<host::Host*> slot;
  return slot;
}

}  // namespace cvn::shell

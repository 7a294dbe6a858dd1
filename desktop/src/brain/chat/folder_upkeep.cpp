#include "brain/chat/folder_upkeep.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "brain/brain.hpp"
#include "brain/chat/message_images.hpp"
#include "brain/conversation_files.hpp"
#include "rt/runtime.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {

namespace fs = std::filesystem;

std::vector<std::string> conversation_ids(const store::JsonStore& store) {
  std::vector<std::string> ids;
  for (const auto& entry : store::read_conversations(store))
    if (const auto* o = entry.if_object())
      if (const auto* id = o->if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  return ids;
}

void remember_conversation_ids(brain::Brain& brain) {
  auto ids = conversation_ids(brain.store());
  auto& state = brain.state<ConversationFolderState>();
  std::lock_guard lock(state.mutex);
  state.remembered = std::move(ids);
}

void reap_deleted_conversation_folders(brain::Brain& brain) {
  auto current = conversation_ids(brain.store());
  std::vector<std::string> gone;
  {
    auto& state = brain.state<ConversationFolderState>();
    std::lock_guard lock(state.mutex);
    if (!state.remembered) return;
    for (const auto& id : *state.remembered)
      if (std::find(current.begin(), current.end(), id) == current.end()) gone.push_back(id);
    state.remembered = std::move(current);
  }
  const auto shots = shots_folder(brain.data_folder());
  if (gone.empty() || !shots) return;
  delete_folders_in_background(brain, brain::select_folders_of_deleted_conversations(gone, brain.store(), *shots));
}

void delete_folders_in_background(brain::Brain& brain, std::vector<fs::path> folders) {
  if (folders.empty()) return;
  brain.runtime().post_blocking([folders = std::move(folders)] {
    for (const auto& folder : folders) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  });
}

void move_inline_images(boost::json::array& messages, const fs::path& folder) {
  externalize_message_images(messages, folder);
  messages = strip_stored_image_data(messages);
}

void start_shots_sweep(brain::Brain& brain) {
  if (brain.state<ConversationFolderState>().sweep_started.exchange(true)) return;
  auto shots = shots_folder(brain.data_folder());
  if (!shots) return;
  brain.runtime().post_blocking([store = brain.store_handle(), shots = std::move(*shots)] {
    brain::sweep_conversation_files(*store, shots, move_inline_images);
  });
}

}  // namespace cvn::chat

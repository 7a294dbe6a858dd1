#pragma once
// Keeps the conversations' picture folders from outliving their
// conversations: the ids are remembered at start-up, folders of
// conversations that disappear while the program runs are deleted, and the
// sweep of the "shots" folder runs once per process.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

namespace cvn::store {
class JsonStore;
}
namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// The brain's record of conversation folders.
struct ConversationFolderState {
  std::mutex mutex;
  // Empty until start-up remembers the ids; then the ids last seen.
  std::optional<std::vector<std::string>> remembered;
  std::atomic<bool> sweep_started{false};
};

// The text `id`s of `conversations`, in list order.
std::vector<std::string> conversation_ids(const store::JsonStore& store);

void remember_conversation_ids(brain::Brain& brain);

// On a change of `conversations`: the folders of conversations that are gone
// and whose messages are gone too are deleted in the background. Nothing
// before remember_conversation_ids has run.
void reap_deleted_conversation_folders(brain::Brain& brain);

// The sweep's mover: pictures into files, then the stored form.
void move_inline_images(boost::json::array& messages, const std::filesystem::path& folder);

// Starts the sweep of the "shots" folder on a blocking worker; only the first
// call of the brain does anything.
void start_shots_sweep(brain::Brain& brain);

// Deletes the folders with everything in them on a blocking worker, ignoring
// every failure; the caller does not wait.
void delete_folders_in_background(brain::Brain& brain, std::vector<std::filesystem::path> folders);

}  // namespace cvn::chat

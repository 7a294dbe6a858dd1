#pragma once
// Upkeep of the conversations' image files: images that tools return are
// kept as files, one folder per conversation under the conversation files
// folder (`shots` in the data folder), and the stored messages refer to them
// by name (`imageRef`). These operations find the files a conversation no
// longer uses, pick the folders of deleted conversations, and sweep once per
// run: folders nobody owns are removed after 30 days, and inline images of
// older conversations are moved into files.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

// How long a folder of a conversation that no longer exists is kept after
// its newest entry was written.
inline constexpr std::chrono::seconds kOrphanFolderAge{2'592'000};

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_": the ids that
// may name a folder.
bool is_conversation_folder_id(std::string_view id);

// 16 lowercase hexadecimal digits, ".", and "png", "jpg", "gif", "webp" or
// "bin": the names under which images are stored.
bool is_stored_image_name(std::string_view name);

// The stored image names the results of the list's tool messages refer to.
std::set<std::string> collect_image_refs(const boost::json::array& messages);

// The names `earlier` refers to and `next` no longer does, in byte order;
// empty unless `next` is shorter than `earlier`.
std::vector<std::string> unreferenced_image_refs(const boost::json::array& earlier, const boost::json::array& next);

// For each id in order whose "conv:<id>" holds no array and that may name a
// folder: that folder under `files_folder`.
std::vector<std::filesystem::path> select_folders_of_deleted_conversations(const std::vector<std::string>& ids,
                                                                           const store::JsonStore& store,
                                                                           const std::filesystem::path& files_folder);

// Moves the inline images of a message list's tool results into files of the
// conversation's folder, setting their `imageRef` (the chat module's mover).
using InlineImageMover = std::function<void(boost::json::array& messages, const std::filesystem::path& folder)>;

// The once-per-run sweep (blocking; every failure is ignored): folders of
// conversations that do not exist and whose newest entry is older than 30
// days (or that are empty) are deleted; the inline images of each remaining
// conversation are moved into files by `move_images`, and the list is
// written back only while the store still holds the list that was read.
void sweep_conversation_files(store::JsonStore& store, const std::filesystem::path& files_folder,
                              const InlineImageMover& move_images);

}  // namespace cvn::brain

#include "brain/chat/conversation_save.hpp"

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/chat/message_images.hpp"
#include "brain/chat/previews.hpp"
#include "brain/conversation_files.hpp"
#include "common/ids.hpp"
#include "rt/runtime.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/typed_update.hpp"

namespace cvn::chat {

namespace bj = boost::json;
namespace fs = std::filesystem;

void save_conversation_messages(brain::Brain& brain, std::string_view conversation_id, bj::array& messages,
                                const PostToPage& post) {
  store::JsonStore& store = brain.store();
  if (!find_conversation(store::read_conversations(store), conversation_id)) return;

  const auto preview = select_chat_preview(messages);
  const auto folder = conversation_folder(brain.data_folder(), conversation_id);
  if (folder) externalize_message_images(messages, *folder);
  bj::array stored = strip_stored_image_data(messages);

  // Messages and record change together under the store's lock, so a save
  // never brings back a conversation deleted meanwhile nor undoes a rename
  // or a title written while the turn ran.
  const std::string messages_key = conversation_messages_key(conversation_id);
  const std::array<std::string, 2> keys = {messages_key, "conversations"};
  const auto now = common::now_unix_millis();
  bool preview_changed = false;
  std::vector<std::string> orphaned;
  auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
    bj::value& list = doc["conversations"];
    if (!list.is_array() || !touch_conversation(list.get_array(), conversation_id, now)) return;
    preview_changed = set_conversation_preview(list.get_array(), conversation_id, preview);
    bj::value& earlier = doc[messages_key];
    if (folder && earlier.is_array()) orphaned = brain::unreferenced_image_refs(earlier.get_array(), stored);
    earlier = std::move(stored);
  });
  report_local_changes_quietly(store, changes);

  if (folder && !orphaned.empty()) {
    brain.runtime().post_blocking([folder = *folder, orphaned = std::move(orphaned)] {
      for (const auto& name : orphaned) {
        std::error_code ec;
        fs::remove(folder / name, ec);
      }
    });
  }
  if (preview_changed && post) {
    bj::object message;
    message["type"] = "chat_preview";
    message["id"] = conversation_id;
    message["preview"] = preview ? preview->text : std::string();
    message["previewFromUser"] = preview ? preview->from_user : false;
    message["updatedAt"] = static_cast<std::int64_t>(now);
    post(std::move(message));
  }
}

void save_conversation_copy(brain::Brain& brain, std::string_view conversation_id, const bj::array& messages,
                            const PostToPage& post) {
  bj::array copy = messages;
  save_conversation_messages(brain, conversation_id, copy, post);
}

}  // namespace cvn::chat

#include "brain/conversation_files.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <boost/json/value.hpp>

#include "store/json_store.hpp"
#include "store/store_updates.hpp"

namespace cvn::brain {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

const bj::array* tool_results(const bj::value& message) {
  const auto* m = message.if_object();
  if (!m) return nullptr;
  const auto* role = m->if_contains("role");
  if (!role || !role->is_string() || role->get_string() != "tool") return nullptr;
  const auto* results = m->if_contains("results");
  return results ? results->if_array() : nullptr;
}

const bj::object* result_image(const bj::value& result) {
  const auto* r = result.if_object();
  const auto* image = r ? r->if_contains("image") : nullptr;
  return image ? image->if_object() : nullptr;
}

bool has_inline_image(const bj::value& result) {
  const auto* image = result_image(result);
  const auto* data = image ? image->if_contains("data") : nullptr;
  return data && data->is_string() && !data->get_string().empty();
}

bool has_inline_tool_image(const bj::array& messages) {
  for (const auto& m : messages)
    if (const auto* results = tool_results(m))
      if (std::any_of(results->begin(), results->end(), has_inline_image)) return true;
  return false;
}

std::optional<std::vector<std::string>> stored_conversation_ids(const store::JsonStore& store) {
  const auto list = store.read_store_value("conversations");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& c : list->get_array())
    if (const auto* o = c.if_object())
      if (const auto* id = o->if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  return ids;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool holds_list(const store::JsonStore& store, const std::string& key) {
  const auto v = store.read_store_value(key);
  return v && v->is_array();
}

// The folder's newest direct entry is older than the limit, or it has none.
bool orphan_folder_expired(const fs::path& folder) {
  std::error_code ec;
  std::optional<fs::file_time_type> newest;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    const auto t = it->last_write_time(tec);
    if (tec) return false;  // an entry whose time cannot be read keeps the folder
    if (!newest || t > *newest) newest = t;
  }
  if (ec) return false;
  if (!newest) return true;
  const auto now = fs::file_time_type::clock::now();
  return now >= *newest && now - *newest > kOrphanFolderAge;
}

}  // namespace

bool is_conversation_folder_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_stored_image_name(std::string_view name) {
  if (name.size() < 18 || name[16] != '.') return false;
  if (!std::all_of(name.begin(), name.begin() + 16, is_lower_hex)) return false;
  const auto ext = name.substr(17);
  return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp" || ext == "bin";
}

std::set<std::string> collect_image_refs(const bj::array& messages) {
  std::set<std::string> refs;
  for (const auto& m : messages) {
    const auto* results = tool_results(m);
    if (!results) continue;
    for (const auto& r : *results) {
      const auto* image = result_image(r);
      const auto* ref = image ? image->if_contains("imageRef") : nullptr;
      if (ref && ref->is_string() && is_stored_image_name(ref->get_string())) refs.emplace(ref->get_string());
    }
  }
  return refs;
}

std::vector<std::string> unreferenced_image_refs(const bj::array& earlier, const bj::array& next) {
  if (next.size() >= earlier.size()) return {};
  const auto kept = collect_image_refs(next);
  std::vector<std::string> gone;
  for (const auto& ref : collect_image_refs(earlier))
    if (!kept.contains(ref)) gone.push_back(ref);
  return gone;
}

std::vector<fs::path> select_folders_of_deleted_conversations(const std::vector<std::string>& ids,
                                                              const store::JsonStore& store,
                                                              const fs::path& files_folder) {
  std::vector<fs::path> folders;
  for (const auto& id : ids)
    if (is_conversation_folder_id(id) && !holds_list(store, "conv:" + id)) folders.push_back(files_folder / id);
  return folders;
}

void sweep_conversation_files(store::JsonStore& store, const fs::path& files_folder,
                              const InlineImageMover& move_images) {
  const auto ids = stored_conversation_ids(store);
  if (!ids) return;

  // Folders nobody owns. Conversations can be created meanwhile, so the list
  // is read again before a folder is judged.
  std::error_code ec;
  for (fs::directory_iterator it(files_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (contains(*ids, name) || holds_list(store, "conv:" + name)) continue;
    if (const auto now_ids = stored_conversation_ids(store); now_ids && contains(*now_ids, name)) continue;
    std::error_code dec;
    if (!it->is_directory(dec) || dec) continue;
    if (orphan_folder_expired(it->path())) fs::remove_all(it->path(), dec);
  }

  // Inline images of the remaining conversations.
  if (!move_images) return;
  for (const auto& id : *ids) {
    if (!is_conversation_folder_id(id)) continue;
    const std::string key = "conv:" + id;
    const auto stored = store.read_store_value(key);
    if (!stored || !stored->is_array() || !has_inline_tool_image(stored->get_array())) continue;
    if (const auto now_ids = stored_conversation_ids(store); !now_ids || !contains(*now_ids, id)) continue;
    bj::array messages = stored->get_array();
    try {
      move_images(messages, files_folder / id);
    } catch (...) {
      continue;  // the sweep ignores every failure
    }
    // Stored only while the key still holds the list read above: a change
    // made meanwhile wins.
    store::compare_and_set_local_key(store, key, &*stored, messages);
  }
}

}  // namespace cvn::brain

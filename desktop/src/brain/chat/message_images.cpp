#include "brain/chat/message_images.hpp"

#include <array>
#include <fstream>
#include <system_error>


#include <boost/json/object.hpp>

#include "brain/chat/chat_files.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/conversation_files.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"

namespace cvn::chat {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// The `results` of a message whose role is exactly "tool".
bj::array* tool_results(bj::value& message) {
  auto* m = message.if_object();
  if (!m) return nullptr;
  const auto* role = m->if_contains("role");
  if (!role || !role->is_string() || role->get_string() != "tool") return nullptr;
  auto* results = m->if_contains("results");
  return results ? results->if_array() : nullptr;
}

bj::object* result_image(bj::value& result) {
  auto* r = result.if_object();
  auto* image = r ? r->if_contains("image") : nullptr;
  return image ? image->if_object() : nullptr;
}

bool has_data(const bj::object& image) {
  const auto* data = image.if_contains("data");
  return data && data->is_string() && !data->get_string().empty();
}

const bj::string* valid_ref(const bj::object& image) {
  const auto* ref = image.if_contains("imageRef");
  return ref && ref->is_string() && is_image_ref(ref->get_string()) ? &ref->get_string() : nullptr;
}

// Puts the file's bytes into the picture; false when it cannot be read.
bool fill_from_file(bj::object& image, const fs::path& folder) {
  const auto* ref = valid_ref(image);
  if (!ref) return false;
  auto bytes = read_image_file(folder, *ref);
  if (!bytes) return false;
  image["data"] = base64_encode(*bytes);
  return true;
}

}  // namespace

std::optional<fs::path> shots_folder(const fs::path& data_folder) {
  if (data_folder.empty()) return std::nullopt;
  return data_folder / kShotsFolderName;
}

std::optional<fs::path> conversation_folder(const fs::path& data_folder, std::string_view conversation_id) {
  if (!brain::is_conversation_folder_id(conversation_id)) return std::nullopt;
  auto shots = shots_folder(data_folder);
  if (!shots) return std::nullopt;
  return *shots / std::string(conversation_id);
}

bool is_image_ref(std::string_view ref) { return brain::is_stored_image_name(ref); }

std::string image_file_name(std::string_view bytes, const bj::value* media_type) {
  std::string name = common::sha256_hex(bytes).substr(0, 16);
  const std::string_view type = media_type && media_type->is_string() ? std::string_view(media_type->get_string()) : "";
  std::string_view ext = "bin";
  if (type == "image/png") ext = "png";
  else if (type == "image/jpeg" || type == "image/jpg") ext = "jpg";
  else if (type == "image/gif") ext = "gif";
  else if (type == "image/webp") ext = "webp";
  name += '.';
  name += ext;
  return name;
}

std::string_view media_type_for_image_ref(std::string_view ref) {
  const auto dot = ref.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view() : ref.substr(dot + 1);
  if (ext == "webp") return "image/webp";
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  return "application/octet-stream";
}

bool write_image_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  std::error_code ec;
  const fs::path target = folder / std::string(name);
  if (fs::exists(target, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path temp = folder / (std::string(name) + "." + common::random_string(6) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (!ec) return true;
  std::error_code ignored;
  fs::remove(temp, ignored);
  return fs::exists(target, ignored);
}

std::optional<std::string> read_image_file(const fs::path& folder, std::string_view ref) {
  if (!is_image_ref(ref)) return std::nullopt;
  auto bytes = common::read_file(folder / std::string(ref));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

void externalize_message_images(bj::array& messages, const fs::path& folder) {
  for (auto& message : messages) {
    auto* results = tool_results(message);
    if (!results) continue;
    for (auto& result : *results) {
      auto* image = result_image(result);
      if (!image || !has_data(*image)) continue;
      if (const auto* ref = valid_ref(*image)) {
        std::error_code ec;
        if (fs::exists(folder / std::string(*ref), ec)) continue;
      }
      const auto bytes = base64_decode(image->at("data").get_string());
      if (!bytes) {
        cvn::json::stable_erase(*image, "imageRef");
        continue;
      }
      const std::string name = image_file_name(*bytes, image->if_contains("mediaType"));
      if (write_image_file(folder, name, *bytes)) {
        (*image)["imageRef"] = name;
      } else {
        cvn::json::stable_erase(*image, "imageRef");
      }
    }
  }
}

bj::array strip_stored_image_data(const bj::array& messages) {
  bj::array stored = messages;
  for (auto& message : stored) {
    auto* results = tool_results(message);
    if (!results) continue;
    for (auto& result : *results)
      if (auto* image = result_image(result); image && valid_ref(*image)) cvn::json::stable_erase(*image, "data");
  }
  return stored;
}

bj::array messages_for_page(std::string_view conversation_id, const bj::array& stored) {
  bj::array page;
  page.reserve(stored.size());
  for (const auto& message : stored) {
    bj::value m = reduce_chat_files_for_page(message);
    if (auto* results = tool_results(m))
      for (auto& result : *results)
        if (auto* image = result_image(result); image && !has_data(*image) && image->contains("imageRef"))
          (*image)["conv"] = conversation_id;
    page.push_back(std::move(m));
  }
  return page;
}

void restore_recent_images(bj::array& messages, const std::optional<fs::path>& folder) {
  std::size_t tool_messages = 0;
  bool found = false;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    auto* m = it->if_object();
    const auto* role = m ? m->if_contains("role") : nullptr;
    if (!role || !role->is_string() || role->get_string() != "tool") continue;
    ++tool_messages;
    const bool behind_newest = tool_messages >= 3;
    if (behind_newest && found) return;
    auto* results = tool_results(*it);
    if (!results) continue;
    for (auto r = results->rbegin(); r != results->rend(); ++r) {
      auto* image = result_image(*r);
      if (!image) continue;
      if (has_data(*image) || (behind_newest && found)) {
        found = true;
        continue;
      }
      const auto* ref = image->if_contains("imageRef");
      if (!ref || !ref->is_string()) continue;
      if (folder && fill_from_file(*image, *folder)) {
        found = true;
      } else {
        cvn::json::stable_erase(r->get_object(), "image");
      }
    }
  }
}

void inline_all_images(bj::array& messages, const fs::path& folder) {
  for (auto& message : messages) {
    auto* results = tool_results(message);
    if (!results) continue;
    for (auto& result : *results)
      if (auto* image = result_image(result); image && !has_data(*image)) fill_from_file(*image, folder);
  }
}

}  // namespace cvn::chat

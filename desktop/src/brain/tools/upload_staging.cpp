#include "brain/tools/upload_staging.hpp"

#include <algorithm>
#include <utility>

#include <boost/json/serialize.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/hook_slot.hpp"
#include "brain/tools/system_actions.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "os_tools/file_upload.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::tools {

namespace bj = boost::json;

namespace {

constexpr std::string_view kChatPictureNote =
    "The site got the chat's re-encoded JPEG copy of that picture (shrunk if its long edge was over 1568 px, "
    "transparency filled with white), not the original file — for the original, ask the person to pick it with + "
    "Add → Upload file to a site and call upload_image with source \"file\".";
constexpr std::string_view kToolPictureNote =
    "The site got the newest image from your own tools in this chat (such as your last screenshot), not a file the "
    "person chose — for one of theirs, ask them to pick it with + Add → Upload file to a site and call upload_image "
    "with source \"file\".";
constexpr std::string_view kNoPath =
    "No path given. Pass the file's absolute path in `path` (e.g. \"/home/me/photo.jpg\").";
constexpr std::string_view kNothingStaged =
    "No file is staged. Choose a file with + Add → Upload file to a site in Corvane, then ask again.";
constexpr std::string_view kNothingToUpload =
    "No file or image to upload yet. Choose a file from your device with + Add → Upload file to a site in Corvane, "
    "or paste a picture or add one with + Add → Attach image (the site then gets the chat's re-encoded JPEG copy) — "
    "or call upload_image with source \"screenshot\".";
constexpr std::string_view kStepNotRun = "The step could not be run, so nothing was done.";

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}
bool truthy_member(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && cvn::json_value_is_truthy(*m);
}
std::string text_of(const bj::value* v) {
  if (!v || !cvn::json_value_is_truthy(*v)) return {};
  if (v->is_string()) return std::string(v->get_string());
  return bj::serialize(*v);
}

boost::asio::awaitable<std::string> hand_to_page(brain::Brain& brain, const bj::value& args, const bj::object& item,
                                                 std::string name) {
  const auto* index = member(args, "index");
  bj::object payload{{"index", index ? *index : bj::value(nullptr)},
                     {"data", item.contains("data") ? item.at("data") : bj::value("")},
                     {"mediaType", item.contains("mediaType") ? item.at("mediaType") : bj::value("")},
                     {"name", std::move(name)}};
  const auto hooks = upload_hooks(brain);
  if (common::not_built_slot(hooks->set_file)) co_return common::not_built_sentence("The browser's file fields");
  auto set = hooks->set_file(brain, std::move(payload));
  co_return co_await std::move(set);
}

boost::asio::awaitable<std::string> errand_upload(brain::Brain& brain, bj::value args) {
  if (upload_source_kind(args) != "path") co_return std::string(report_file_refusal(FileRefusal::upload_source));
  const auto hooks = upload_hooks(brain);
  const auto limit = brain.state<UploadTimings>().errand_job;
  auto job = rt::with_timeout(limit, hooks->resolve_errand_upload(brain, text_of(member(args, "path"))));
  auto answer = co_await std::move(job);
  if (!answer) co_return std::string(report_file_refusal(FileRefusal::timeout));
  if (!*answer) co_return std::string(kStepNotRun);
  const ErrandUploadAnswer& got = **answer;
  if (got.errand_gone) co_return std::string(kErrandGone);
  if (got.refusal) co_return std::string(report_file_refusal(*got.refusal));
  if (!got.file) co_return std::string(kStepNotRun);

  auto reading = os_tools::read_file_for_upload(got.file->path, os_tools::kUploadLimitBytes);
  const bj::value item = co_await std::move(reading);
  if (!item.is_object()) co_return std::string(report_file_refusal(FileRefusal::failed));
  const auto* filename = member(args, "filename");
  std::string name = upload_display_name(
      filename && filename->is_string() ? std::optional<std::string_view>(filename->get_string()) : std::nullopt,
      got.file->name);
  auto handed = hand_to_page(brain, args, item.get_object(), std::move(name));
  co_return co_await std::move(handed);
}

}  // namespace

std::shared_ptr<const UploadHooks> upload_hooks(brain::Brain& brain) { return brain::read_hook_slot<UploadHooks>(brain); }
void update_upload_hooks(brain::Brain& brain, const std::function<void(UploadHooks&)>& change) {
  brain::update_hook_slot<UploadHooks>(brain, change);
}

std::string image_extension_of(std::string_view media_type) {
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/webp") return "webp";
  if (media_type == "image/gif") return "gif";
  return "png";
}

std::string shorten_upload_name(std::string_view name) {
  constexpr std::size_t kLimit = 255;
  const std::u32string chars = common::decode_utf8(name);
  if (chars.size() <= kLimit) return std::string(name);
  const auto dot = chars.rfind(U'.');
  if (dot != std::u32string::npos) {
    const std::u32string ext = chars.substr(dot + 1);
    const bool plain = !ext.empty() && ext.size() <= 10 &&
                       std::none_of(ext.begin(), ext.end(), [](char32_t c) { return common::is_unicode_whitespace(c); });
    if (plain) {
      const std::size_t stem = kLimit - 1 - ext.size();
      return common::encode_utf8(chars.substr(0, stem) + U"." + ext);
    }
  }
  return common::encode_utf8(chars.substr(0, kLimit));
}

std::string upload_display_name(std::optional<std::string_view> name, std::string_view fallback) {
  std::string chosen(fallback);
  if (name) {
    std::string_view tail = *name;
    if (const auto cut = tail.find_last_of("/\\"); cut != std::string_view::npos) tail.remove_prefix(cut + 1);
    const std::string trimmed = common::trim_unicode(tail, common::InvalidBytes::replace);
    const std::u32string chars = common::decode_utf8(trimmed);
    const bool control =
        std::any_of(chars.begin(), chars.end(), [](char32_t c) { return c < 32 || (c >= 127 && c <= 159); });
    if (!control) chosen = trimmed;
  }
  return common::take_chars(chosen, 120);
}

std::string upload_source_kind(const bj::value& args) {
  if (const auto* s = member(args, "source"); s && s->is_string()) {
    const std::string_view word = s->get_string();
    if (word == "screenshot" || word == "file" || word == "last" || word == "path") return std::string(word);
  }
  const auto* path = member(args, "path");
  return path && path->is_string() && !path->get_string().empty() ? "path" : "last";
}

std::string json_text_member(const bj::value& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::optional<LatestChatImage> latest_image_of(const bj::array& messages) {
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    const std::string role = json_text_member(*m, "role");
    if (role == "user") {
      const auto* images = member(*m, "images");
      if (!images || !images->is_array() || images->get_array().empty()) continue;
      const auto& last = images->get_array().back();
      if (!truthy_member(last, "data")) continue;
      const std::string type = truthy_member(last, "mediaType") ? json_text_member(last, "mediaType") : "image/jpeg";
      return LatestChatImage{{{"mediaType", type}, {"data", *member(last, "data")}}, std::string(kChatPictureNote)};
    }
    if (role == "tool") {
      const auto* results = member(*m, "results");
      if (!results || !results->is_array()) continue;
      const auto& list = results->get_array();
      for (auto r = list.rbegin(); r != list.rend(); ++r) {
        const auto* image = member(*r, "image");
        if (!image || !truthy_member(*image, "data")) continue;
        const std::string type = truthy_member(*image, "mediaType") ? json_text_member(*image, "mediaType") : "image/png";
        return LatestChatImage{{{"mediaType", type}, {"data", *member(*image, "data")}}, std::string(kToolPictureNote)};
      }
    }
  }
  return std::nullopt;
}

std::optional<LatestChatImage> latest_chat_image(brain::Brain& brain) {
  auto conversation = agent::current_run_conversation_id(brain);
  if (!conversation) return std::nullopt;
  return latest_image_of(chat::load_conversation_messages(brain, *conversation));
}

boost::asio::awaitable<std::string> stage_upload_file(brain::Brain& brain, bj::value args) {
  if (agent::is_current_run_orrin(brain)) {
    auto errand = errand_upload(brain, std::move(args));
    co_return co_await std::move(errand);
  }
  const auto hooks = upload_hooks(brain);
  const std::string kind = upload_source_kind(args);
  bj::object item;
  std::optional<std::string> note;
  if (kind == "screenshot") {
    auto shot = hooks->capture_page_screenshot(brain);
    auto got = co_await std::move(shot);
    if (!got) co_return got.error();
    item = std::move(*got);
  } else if (kind == "path") {
    const std::string path =
        common::trim_unicode(text_of(member(args, "path")), common::InvalidBytes::replace);
    if (path.empty()) co_return std::string(kNoPath);
    bj::value action = bj::object{{"name", "upload_image"}, {"args", args}, {"label", "Upload file: " + path}};
    auto gate = approve_system_action(brain, std::move(action));
    if (auto refusal = co_await std::move(gate)) co_return std::move(*refusal);
    auto reading = os_tools::read_file_for_upload(path, os_tools::kUploadLimitBytes);
    bj::value read = co_await std::move(reading);
    if (!read.is_object()) co_return read.is_string() ? std::string(read.get_string()) : std::string(kStepNotRun);
    item = std::move(read.get_object());
  } else if (auto staged = hooks->staged_upload(brain)) {
    item = std::move(*staged);
  } else if (kind == "file") {
    co_return std::string(kNothingStaged);
  } else if (auto picture = latest_chat_image(brain)) {
    item = std::move(picture->image);
    note = std::move(picture->note);
  } else {
    co_return std::string(kNothingToUpload);
  }

  std::string name;
  if (truthy_member(args, "filename")) name = text_of(member(args, "filename"));
  else if (truthy_member(item, "name")) name = text_of(member(item, "name"));
  else name = "image." + image_extension_of(json_text_member(item, "mediaType"));
  auto handed = hand_to_page(brain, args, item, shorten_upload_name(name));
  std::string text = co_await std::move(handed);
  if (note && text.starts_with("Attached \"")) text += " " + *note;
  co_return text;
}

}  // namespace cvn::tools

#pragma once
// upload_image: the file or picture to put into a page's file field (a
// path on disk after the system-action gate, the file the person staged,
// the newest picture of the chat, or a screenshot of the page), its name,
// and the hand-over to the page. In an Orrin errand only a file of the
// errand's own folder may go.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/tools/file_refusals.hpp"
#include "common/not_built.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// A file of an errand's folder, as Orrin resolved it for an upload.
struct ErrandUploadFile {
  std::string path;  // the real path
  std::string name;  // its own file name
};
// Orrin's answer: the file, a refusal, or the errand is gone.
struct ErrandUploadAnswer {
  std::optional<ErrandUploadFile> file;
  std::optional<FileRefusal> refusal;
  bool errand_gone = false;
};

// What uploads need of the browser, the chat and Orrin; each owner fills
// its lines when it lands.
struct UploadHooks {
  // The page action "set_file" with {index, data, mediaType, name}; the page's text.
  std::function<boost::asio::awaitable<std::string>(brain::Brain&, boost::json::object payload)> set_file =
      common::not_built("set_file", "The browser's file fields");
  // A picture of the active page as {data, mediaType}, or the failure text.
  std::function<boost::asio::awaitable<Result<boost::json::object>>(brain::Brain&)> capture_page_screenshot =
      common::not_built("capture_page_screenshot", "The browser's page pictures");
  // What the person staged for upload in this chat ("stagedUpload"); none
  // when nothing is staged.
  std::function<std::optional<boost::json::object>(brain::Brain&)> staged_upload =
      common::not_built("staged_upload", "Staged chat uploads");
  // Resolves `path` in the current errand's folder under Orrin's file rules;
  // none when the job could not run.
  std::function<boost::asio::awaitable<std::optional<ErrandUploadAnswer>>(brain::Brain&, std::string path)>
      resolve_errand_upload = common::not_built("resolve_errand_upload", "Orrin's errand files");
};
std::shared_ptr<const UploadHooks> upload_hooks(brain::Brain& brain);
void update_upload_hooks(brain::Brain& brain, const std::function<void(UploadHooks&)>& change);

// The wait for Orrin's file job; tests shorten it.
struct UploadTimings {
  std::chrono::milliseconds errand_job{20000};
};

inline constexpr std::string_view kErrandGone = "This errand is not there any more, so nothing was done with its files.";

// "jpg", "webp", "gif", else "png".
std::string image_extension_of(std::string_view media_type);
// At most 255 characters, keeping an extension of 1 to 10 characters.
std::string shorten_upload_name(std::string_view name);
// The part after the last "/" or "\", trimmed, unless it holds a control
// character; else the fallback; at most 120 characters.
std::string upload_display_name(std::optional<std::string_view> name, std::string_view fallback);
// "screenshot", "file", "last" or "path".
std::string upload_source_kind(const boost::json::value& args);
std::string json_text_member(const boost::json::value& object, std::string_view key);

// The newest picture of the current run's conversation and the note that
// says which copy the site gets.
struct LatestChatImage {
  boost::json::object image;  // {mediaType, data}
  std::string note;
};
std::optional<LatestChatImage> latest_chat_image(brain::Brain& brain);
// The same over a conversation's messages.
std::optional<LatestChatImage> latest_image_of(const boost::json::array& messages);

boost::asio::awaitable<std::string> stage_upload_file(brain::Brain& brain, boost::json::value args);

}  // namespace cvn::tools

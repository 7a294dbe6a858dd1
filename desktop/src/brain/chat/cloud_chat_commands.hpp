#pragma once
// The UI commands of the cloud chats: `cloud_chat` (one action of the chat
// service, sealing new and edited texts when asked, opening sealed texts in
// the answer), the chat files (`cloud_chat_file`, `cloud_chat_save_file`,
// `cloud_chat_send_file`) and `chat_focus`.
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::chat {

inline constexpr std::size_t kChatFileLimit = 16 * 1024 * 1024;

struct ChatFile {
  std::string bytes;
  std::string content_type;
};

boost::asio::awaitable<Result<boost::json::value>> run_cloud_chat(brain::Brain& brain, std::string action,
                                                                  boost::json::value args);
// A chat file, from the peer file store or the service, opened when sealed.
boost::asio::awaitable<Result<ChatFile>> fetch_chat_file(brain::Brain& brain, boost::json::value args);
// {data: base64, contentType}.
boost::asio::awaitable<Result<boost::json::value>> run_cloud_chat_file(brain::Brain& brain, boost::json::value args);
// {ok: true, path} or {ok: false, canceled: true}.
boost::asio::awaitable<Result<boost::json::value>> run_cloud_chat_save_file(brain::Brain& brain,
                                                                            boost::json::value args);
// The stored file message, its caption opened.
boost::asio::awaitable<Result<boost::json::value>> run_cloud_chat_send_file(brain::Brain& brain,
                                                                            boost::json::value args);

void register_cloud_chat_commands(ui::CommandTable& table);

}  // namespace cvn::chat

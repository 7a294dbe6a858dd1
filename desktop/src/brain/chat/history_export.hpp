#pragma once
// Read-only services over stored conversations: the export of chosen
// conversations whole, pictures included, and the answer to the side panel's
// request for one stored screenshot.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::chat {

inline constexpr std::string_view kScreenshotGone = "This screenshot is no longer on this computer.";

// {"conv:<id>": messages with their pictures put back, ...} as compact JSON,
// in the order asked (an id given twice keeps its first place). The
// pictures are read on a blocking worker; a conversation whose pictures
// cannot be read is exported without them.
boost::asio::awaitable<std::string> export_history(std::shared_ptr<brain::Brain> brain,
                                                   std::vector<std::string> conversation_ids);

// {"type": "tool_image", "id", "mediaType", "data"} for a valid reference
// whose file can be read, else {"type": "tool_image", "id", "error"}.
// Reads the disk only for a valid reference and conversation id.
boost::json::object tool_image_reply(const std::filesystem::path& data_folder, const boost::json::object& request);

// The "get_tool_image" request: the reply, read on a blocking worker, goes
// to the connected side panel (dropped when none is).
boost::asio::awaitable<void> serve_tool_image(std::shared_ptr<brain::Brain> brain, boost::json::object request);

// The UI command `export_history`.
void register_history_export_commands(ui::CommandTable& table);

}  // namespace cvn::chat

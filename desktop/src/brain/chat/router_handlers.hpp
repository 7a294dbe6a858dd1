#pragma once
// Small handlers of the router: the MCP tool list for the page, what the
// person has open of Tamsel, the request text of a saved workflow, the
// hand-back of an Orrin errand's run, the notice after remembering a page,
// and two store operations.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// Present while the person has Tamsel open beside the chat.
struct TamselFocus {
  std::string company;
  bool paused = false;
  std::string task;
  std::string title;
  std::string status;
  std::string assignee;
  bool operator==(const TamselFocus&) const = default;
};
struct TamselFocusSlot {
  std::mutex mutex;
  std::optional<TamselFocus> focus;
};

// The field's text with line breaks and tabs as spaces, trimmed, cut to 160
// characters and "…".
std::string focus_field_text(const boost::json::object& message, std::string_view field);
// "tamsel_focus": present when `open` is true, else absent.
void set_tamsel_focus(brain::Brain& brain, const boost::json::object& message);
void clear_tamsel_focus(brain::Brain& brain);
std::optional<TamselFocus> read_tamsel_focus(brain::Brain& brain);

// {name, server, tool, description, schema}; none without an agent-facing name.
std::optional<boost::json::object> mcp_tool_entry(const boost::json::object& descriptor,
                                                  const std::optional<std::string>& name);
// Posts {"type": "mcp_tools", "list": [...]}.
void send_mcp_tools(brain::Brain& brain);

// The first object of the list whose `id` equals the message's `id`.
std::optional<boost::json::value> take_item_with_id(const boost::json::array& items, const boost::json::object& message);
// "Run the saved workflow "<name>" (<description>). Carry out these steps…:\n1. …".
std::string saved_workflow_request(const boost::json::value& workflow);

// Ends the person's take-over of the errand that holds the run and announces it.
void hand_back_errand_run(brain::Brain& brain, const std::string& run_id);
// Runs `remember_page` and posts its sentence as a notice.
boost::asio::awaitable<void> remember_page_notice_task(std::shared_ptr<brain::Brain> brain);

// Removes the session key and raises storage-changed for the session area.
void remove_session_key(brain::Brain& brain, std::string_view key);
// Writes the local key without a storage-changed event.
void write_local_store_value_quietly(brain::Brain& brain, std::string_view key, const boost::json::value& value);

}  // namespace cvn::chat

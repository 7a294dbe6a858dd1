#pragma once
// The tools that act on the active tab's page through its page script
// (click, fill, select_option, press_key, click_at, scroll, find_text,
// read_selection, move_mouse), the text of a page's reply, and handing the
// browser to the person for a step only they can do.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

// The active tab with a tab number page actions can use.
struct ActivePage {
  boost::json::value tab;
  std::uint64_t id = 0;
};
// The failure is `explain_missing_page` without a usable tab, or, for a
// browser-internal page, `internal_before` + the page's label +
// `internal_after`. `zero_ok`: tab number 0 is usable.
boost::asio::awaitable<Result<ActivePage>> active_web_page(brain::Brain& brain, std::string_view internal_before,
                                                           std::string_view internal_after, bool zero_ok = false);

// The text with "." added unless it ends in ".", "!" or "?".
std::string with_full_stop(std::string text);

// The tool text of an ordinary page reply.
std::string page_reply_text(const boost::json::value& reply);

// The action, then the arguments in their order, then takeDialogs true.
boost::json::object page_tool_message(std::string_view action, const boost::json::object& args);
boost::asio::awaitable<std::string> run_page_tool_action(brain::Brain& brain, std::string action,
                                                         boost::json::object args);

inline constexpr std::size_t kTakeOverReasonLimit = 300;
boost::asio::awaitable<std::string> take_over_tool(brain::Brain& brain, boost::json::value args);

}  // namespace cvn::browser

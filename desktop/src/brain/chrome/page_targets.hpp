#pragma once
// The pages a run may see in a DevTools browser, which page a tab number or
// "the active tab" means, script evaluation in a page, a page's ready state
// and the failure reply of page actions. Each call that needs the browser
// opens its own connection and closes it before returning.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chrome/devtools.hpp"
#include "common/result.hpp"

namespace cvn::chrome {

// The pages of the browser on the port that the calling run may see, in
// the browser's order; empty for none and for every failure.
boost::asio::awaitable<std::vector<boost::json::object>> list_chrome_pages(std::uint16_t port);

// The expression's value by value; the page's exception text, "the page
// threw", or the command's error otherwise.
boost::asio::awaitable<Result<boost::json::value>> chrome_evaluate(ChromeConnection& conn, std::string expression,
                                                                   std::optional<std::int64_t> context_id,
                                                                   bool await_promise);

// The target id of the tab number while its page is still open to the run.
boost::asio::awaitable<std::optional<std::string>> remembered_page_if_open(std::uint64_t tab_id, std::uint16_t port);
// The page an operation acts on: the numbered tab, else the run's active page.
boost::asio::awaitable<std::optional<std::string>> resolve_page_target(std::optional<std::uint64_t> tab_id,
                                                                       std::uint16_t port);
// The page's document.readyState, none for every failure.
boost::asio::awaitable<std::optional<std::string>> page_ready_state(std::optional<std::uint64_t> tab_id,
                                                                    std::uint16_t port);

// {ok: false, error}.
boost::json::object page_failure_reply(std::string error);

}  // namespace cvn::chrome

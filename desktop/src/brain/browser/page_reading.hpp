#pragma once
// The page as text for the model: the reading of the active tab (full for
// read_page, compact for the agent loop's own look), the table of element
// numbers to their words that the newest reading leaves behind, the raw
// observation and the page's content for memory.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

// Element number → the element's words, from the newest reading (or
// computer-use observation). One per brain, shared by every run.
struct ElementLabels {
  std::mutex mutex;
  std::map<std::int64_t, std::string> labels;
};
void clear_element_labels(brain::Brain& brain);
void replace_element_labels(brain::Brain& brain, std::map<std::int64_t, std::string> labels);
std::optional<std::string> element_label(brain::Brain& brain, std::int64_t index);

struct PageReading {
  std::string text;
  std::string url;  // the page's own, "" when it gave none
};

// The entries of the reading's `elements` as text lines.
std::vector<std::string> element_lines(const boost::json::value& data);
std::map<std::int64_t, std::string> parse_element_labels(const std::vector<std::string>& lines);
std::string render_page_reading(const boost::json::value& data, const std::vector<std::string>& lines, bool compact);

// The failure is the sentence for the model.
boost::asio::awaitable<Result<PageReading>> read_active_page(brain::Brain& brain, bool compact);
// The page script's observation data.
boost::asio::awaitable<Result<boost::json::value>> observe_page(brain::Brain& brain);
// {url, title, text} of the active page.
boost::asio::awaitable<Result<boost::json::value>> read_page_content(brain::Brain& brain);

// A copy of the first of the two that is truthy, else "".
boost::json::value first_truthy_or_empty(const boost::json::value* a, const boost::json::value* b);

// The reading tool's text: the reading, or why there is none.
boost::asio::awaitable<std::string> read_page_tool(brain::Brain& brain);

}  // namespace cvn::browser

#pragma once
// Whether there is a web page a browser tool may work on: the sentence that
// says why there is none, the tests that tell a web page from a browser-
// internal or app page, the address rule of new tabs, the value texts all
// browser tools write, and the stop-aware waits they use.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"
#include "rt/time.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

// JavaScript's String() of the value ("null" for null; a null array
// element gives "").
std::string json_value_to_js_string(const boost::json::value& value);
// NaN, Infinity, -Infinity; whole numbers up to 2^53 as integers; any other
// number as the shortest decimal that reads back the same, never an exponent.
std::string js_number_text(double x);
// The object's member, none when either is missing.
const boost::json::value* json_member(const boost::json::value& holder, std::string_view key);
// The member's JavaScript text; "undefined" when it is missing.
std::string member_js_text(const boost::json::value& holder, std::string_view key);
// The tab's truthy `display`, else its truthy `url`, else "the current page".
std::string page_display_label(const boost::json::value& tab);

// Why the current run has no page to work on, in the program's words.
std::string explain_missing_page(brain::Brain& brain);

bool is_internal_browser_page(const boost::json::value& tab);
bool has_non_web_scheme(std::string_view text);
std::string normalize_navigation_url(std::string_view text);
// A path on the current site: one "/" at the start, not two (give it trimmed).
bool is_site_path(std::string_view trimmed);
// The address rule of navigate: kept when it begins with http:// or https://
// in any letter case, else "https://" in front.
std::string navigate_address(std::string_view address);
bool targets_non_web_address(std::string_view tool, const boost::json::value& arguments);

// Runs the operation until it finishes or the current run is asked to
// stop (none then). Outside a run it just runs.
template <class T>
boost::asio::awaitable<std::optional<T>> race_with_stop(brain::Brain& brain, boost::asio::awaitable<T> op) {
  auto stop = agent::current_run_stop_signal(brain);
  if (!stop) co_return co_await std::move(op);
  auto raced = rt::with_cancel(std::move(op), *stop);
  auto outcome = co_await std::move(raced);
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

struct SleepOutcome {
  bool stopped = false;
  std::chrono::steady_clock::duration elapsed{};
};
// Sleeps for the duration unless the current run is asked to stop; the
// flag is looked at between sleeps of at most 100 ms, and a stop also
// wakes a sleep at once.
boost::asio::awaitable<SleepOutcome> sleep_unless_stopped(brain::Brain& brain, std::chrono::milliseconds duration);

}  // namespace cvn::browser

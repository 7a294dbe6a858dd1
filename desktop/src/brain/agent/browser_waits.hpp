#pragma once
// Two waits that let agents share a browser with the person: a human-like
// pause between page actions of one step, and holding a browser call while
// the person has taken the browser over.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

struct BrowserWaitSettings {
  std::chrono::milliseconds pause_poll{60};     // how often a pause looks for a stop
  std::chrono::milliseconds handback_poll{200};  // how often the hand-back wait looks
};

inline constexpr std::string_view kHandedBack =
    "The person took the browser over and has handed it back. The page may have changed: read it again before "
    "acting, and do not repeat a step they may have done themselves.";
inline constexpr std::string_view kStoppedWhileTakenOver = "Stopped while the person had the browser.";

// The tools after which a step pauses when more calls follow.
bool pauses_after(std::string_view tool);

struct PauseRange {
  std::uint32_t shortest_ms = 0;
  std::uint32_t longest_ms = 0;
};
// None when no pause is due (`humanize` not true-like, or "instant").
std::optional<PauseRange> humanized_pause_range(const boost::json::value& settings);
// r × (longest − shortest) + shortest, rounded; r in [0, 1].
std::uint32_t pause_length_ms(const PauseRange& range, double r);

// Pauses for a length drawn evenly from the range, ending within one poll
// of the current run's stop.
boost::asio::awaitable<void> humanized_pause(brain::Brain& brain, boost::json::value settings,
                                             BrowserWaitSettings waits = {});
// None when the current run's browser is not taken over; else waits for
// the hand-back (or the run's stop) and gives the text for the model.
boost::asio::awaitable<std::optional<std::string>> await_browser_handback(brain::Brain& brain,
                                                                          BrowserWaitSettings waits = {});

}  // namespace cvn::agent

#pragma once
// The live view of a turn the web account started on this computer: while a
// relay is armed, the UI messages of its conversation become compact cloud
// events ({type "event", session, seq, kind, data}) that the device link
// sends. The turn's "turn_done" closes the relay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace cvn::cloud {

struct TurnRelay {
  std::optional<std::string> session;  // none: closed
  std::optional<std::string> conversation;
  std::uint64_t seq = 0;
  bool killed = false;
  bool error_seen = false;
};

// The next event of the relay (seq incremented), or none when it is closed.
std::optional<boost::json::value> wrap_turn_event(TurnRelay& relay, std::string_view kind, boost::json::value data);
// The events one UI message gives (none or one); may close the relay.
std::vector<boost::json::value> ui_event_to_cloud_events(TurnRelay& relay, const boost::json::value& message);

// One plan step as the cloud shows it: {index, title, tool, status}.
boost::json::value to_cloud_plan_step(const boost::json::value& step, std::size_t position);
boost::json::array summarize_plan_steps(const boost::json::array& steps);

// The longest prefix of whole characters of at most n UTF-16 code units.
std::string truncate_utf16_units(std::string_view text, std::size_t n);
// Euros as whole micro-euros, rounded half up; null when not finite.
boost::json::value euros_to_micro(const boost::json::value& euros);

}  // namespace cvn::cloud

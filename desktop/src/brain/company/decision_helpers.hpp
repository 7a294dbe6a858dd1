#pragma once
// The decision helpers the adviser client shares with the company runtime:
// the signature of a tool call, and posting a decision event (kept in the
// decision ring and sent to the pages).
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::company {

// The name, "|", and the arguments with object members ordered by key;
// arguments that are neither an object nor an array render as "{}".
std::string tool_call_signature(std::string_view name, const boost::json::value& args);

// Pushes a copy into the decision ring and posts the event to the pages.
void post_ravik_event(brain::Brain& brain, boost::json::value event);

}  // namespace cvn::company

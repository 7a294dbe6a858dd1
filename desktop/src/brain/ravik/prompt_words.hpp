#pragma once
// Ravik's paragraph of a system prompt: what it is, which decisions it takes
// under the current settings, and (on request) how to hand it a browser sub-goal.
#include <string>

#include <boost/json/value.hpp>

namespace cvn::ravik {

std::string describe_ravik_for_prompt(const boost::json::value& settings, bool with_browse);

}  // namespace cvn::ravik

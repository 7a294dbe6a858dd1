#pragma once
// The text form of connector statuses, as the plugin code lists them.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <boost/json/array.hpp>

namespace cvn::common {

// "<connector_id>=<status>" for each record of the lists, in order, at most
// `limit` lines; a member that is not a string (or a record that is not an
// object) gives an empty side.
std::vector<std::string> format_connector_status_lines(std::span<const boost::json::array> lists, std::size_t limit);

}  // namespace cvn::common

#pragma once
// The definitions of the errand tools another app uses to hand Orrin an
// errand and follow or stop it.
#include <boost/json/object.hpp>
#include <vector>

namespace cvn::orrin {

std::vector<boost::json::object> orrin_errand_tool_schemas();

}  // namespace cvn::orrin

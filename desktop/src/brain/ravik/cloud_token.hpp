#pragma once
// The cloud token the adviser client sends. The cloud link renews tokens;
// until it does, this stand-in gives the stored session's token while it is
// fresh and fails when it would need renewing.
#include <string>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::ravik {

inline constexpr std::string_view kTokenNeedsRenewal = "The cloud sign-in needs renewing.";

Result<std::string> get_cloud_link_token(brain::Brain& brain);

}  // namespace cvn::ravik

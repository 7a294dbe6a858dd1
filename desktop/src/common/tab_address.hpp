#pragma once
// How a tab's address is shown: shared by the app's own tabs and the tabs
// of a DevTools browser, so the agents see both alike.
#include <string>
#include <string_view>

namespace cvn::common {

// "%XX" escapes decoded (a malformed one stays as it is); bytes that do not
// form UTF-8 afterwards become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The address shown for a tab: own pages show about:blank, or the address
// an error or crash page stands for.
std::string display_url(std::string_view address);

}  // namespace cvn::common

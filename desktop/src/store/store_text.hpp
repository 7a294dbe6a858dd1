#pragma once
// Text helpers of the store's readers: Unicode white space and lower case.
#include <string>
#include <string_view>

namespace cvn::store {

// Without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);
// Every character lower-cased (bytes that are not UTF-8 stay as they are).
std::string lower_unicode(std::string_view s);

}  // namespace cvn::store

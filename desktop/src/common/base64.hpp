#pragma once
// The program's one Base64 encoder: the standard alphabet (A-Z a-z 0-9 + /)
// with "=" padding, as pictures, uploads and sealed messages carry bytes.
#include <string>
#include <string_view>

namespace cvn::common {

std::string base64_encode(std::string_view bytes);

}  // namespace cvn::common

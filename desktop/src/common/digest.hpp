#pragma once
// The program's one SHA-256: digest of bytes as lower-case hexadecimal.
#include <string>
#include <string_view>

namespace cvn::common {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace cvn::common

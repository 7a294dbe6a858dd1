#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cvn::os {

// The X keysym of a key named by its layout-independent code ("KeyA",
// "Digit1", "Numpad5", "F12", "ArrowLeft", ...); none for an unknown name.
std::optional<std::uint32_t> key_code_to_virtual_key(std::string_view code);

}  // namespace cvn::os

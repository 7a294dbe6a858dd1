#pragma once
// Shortcuts written the way people write them (ctrl+shift+t, alt+f4,
// win+d, ctrl++) as one key step; anything that is not such a chord goes to
// the key sequence parser unchanged, so both syntaxes share one entry.
#include <optional>
#include <string_view>

#include "os_tools/keyboard_input.hpp"

namespace cvn::os_tools {

// The character a punctuation name stands for ("plus" → '+'); none else.
std::optional<char32_t> punctuation_key_char(std::string_view name);

// One step for a chord, else what parse_key_sequence answers for the text.
Result<KeySequence> parse_key_chord(std::string_view text);

}  // namespace cvn::os_tools

// The redaction every text passes before it leaves for the decision adviser
// or a decision log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvn::types {

// A copy of `text` with secrets, e-mail addresses, address queries, long keys
// and long numbers replaced by markers, white space collapsed to single
// spaces, cut to at most `limit` bytes at a character boundary.
std::string redact_sensitive_text(std::string_view text, std::size_t limit);

}  // namespace cvn::types

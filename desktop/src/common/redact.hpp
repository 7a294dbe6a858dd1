#pragma once
// Texts that may carry a secret (tool output, a helper's error lines) made
// fit for a log or an adviser request: the value after a secret-like word
// ("password", "token", "api_key", "secret", "authorization", "bearer", ...)
// is hidden, and the text is cut to a number of characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace cvn::common {

inline constexpr std::string_view kRedacted = "[redacted]";

// Each value that follows a secret-like word (after optional quotes, ':' or
// '=' and blanks) becomes "[redacted]"; then the first `limit` characters.
std::string redact_sensitive_text(std::string_view text, std::size_t limit);

}  // namespace cvn::common

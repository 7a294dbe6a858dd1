#pragma once
// Result of an operation that can fail with a sentence for the person.
#include <expected>
#include <string>
#include <utility>

namespace cvn {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// The failure side of a Result, carrying one sentence unchanged.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

inline Status ok() { return {}; }

}  // namespace cvn

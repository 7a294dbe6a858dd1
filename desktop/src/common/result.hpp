#pragma once
// Result of an operation that can fail with a sentence for the person. A
// result is never dropped unread: the compiler says so.
#include <expected>
#include <string>
#include <utility>

namespace cvn {

template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
  // Two results compare as the expected values they are.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

// The failure side of a Result, carrying one sentence unchanged.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

inline Status ok() { return {}; }

}  // namespace cvn

#pragma once
// Naming a password found inside a URL argument, so that the caller can
// store it as a secret and put a reference in its place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvn::plugins {

struct UrlPasswordSecret {
  std::string name;        // "{prefix}_password", or "password" without a prefix
  std::size_t argument = 0;  // which argument holds the URL
  std::size_t start = 0;     // the password's place inside that argument
  std::size_t end = 0;
};

std::optional<UrlPasswordSecret> url_password_secret(bool found, std::size_t argument, std::size_t start,
                                                     std::size_t end, std::string_view prefix);

}  // namespace cvn::plugins

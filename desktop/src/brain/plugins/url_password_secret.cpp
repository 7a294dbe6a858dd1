#include "brain/plugins/url_password_secret.hpp"

namespace cvn::plugins {

std::optional<UrlPasswordSecret> url_password_secret(bool found, std::size_t argument, std::size_t start,
                                                     std::size_t end, std::string_view prefix) {
  if (!found) return std::nullopt;
  std::string name = prefix.empty() ? std::string("password") : std::string(prefix) + "_password";
  return UrlPasswordSecret{std::move(name), argument, start, end};
}

}  // namespace cvn::plugins

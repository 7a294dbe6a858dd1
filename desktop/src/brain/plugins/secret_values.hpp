#pragma once
// Keeping secrets out of plain plugin configuration: which key names hold
// secrets, which values are placeholders still to be filled, the
// "${secret:NAME}" placeholders and their replacement from the keychain, and
// the secrets people paste into command-line arguments.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::plugins {

inline constexpr std::string_view secret_placeholder_prefix = "${secret:";
inline constexpr std::string_view input_placeholder_prefix = "${input:";

// A key name whose value is a secret (headers, environment variables,
// options): "authorization", names holding token, secret, password and the
// like, names ending in "key" or "auth", and names with a word key, pat,
// auth, pwd or pass.
bool is_secret_like_name(std::string_view name);

// A value still to be filled in: empty once trimmed, holding "${secret:",
// "${input:" or "${env:", or a "<...>" form of at least three characters.
bool is_placeholder_value(std::string_view value);

struct Placeholder {
  std::size_t start = 0;  // the prefix's first byte
  std::size_t end = 0;    // one past the closing "}"
  std::string name;
};
// Placeholders of one prefix; NAME is 1 to 64 ASCII letters, digits or "_".
// A name breaking that rule is skipped; a prefix without a "}" ends the scan.
std::vector<Placeholder> find_placeholders(std::string_view text, std::string_view prefix);

// Every "${secret:NAME}" replaced by the keychain's value of NAME; the first
// NAME without a value fails the whole with
// "the key \"NAME\" is not in the keychain".
using SecretLookup = std::function<std::optional<std::string>(std::string_view name)>;
Result<std::vector<std::string>> resolve_secret_placeholders(const std::vector<std::string>& texts,
                                                             const SecretLookup& lookup);

// A secret inside a command-line argument: which argument, the name it goes
// by and its byte range there.
struct ArgumentSecret {
  std::size_t argument = 0;
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ArgumentSecret&, const ArgumentSecret&) = default;
};
std::vector<ArgumentSecret> find_argument_secrets(const std::vector<std::string>& args);

}  // namespace cvn::plugins

#include "brain/plugins/secret_values.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "brain/plugins/plugin_tokenizer.hpp"
#include "brain/plugins/url_password_secret.hpp"
#include "common/text.hpp"

namespace cvn::plugins {
namespace {

constexpr std::array<std::string_view, 13> secret_words{
    "token",  "secret", "password", "passwd",     "credential",  "bearer",    "cookie",
    "apikey", "api_key", "privatekey", "private_key", "accesskey", "access_key"};
constexpr std::array<std::string_view, 5> secret_whole_words{"key", "pat", "auth", "pwd", "pass"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// "--name" or "-name" whose rest is not empty and does not start with "-";
// the rest, or none.
std::optional<std::string_view> option_body(std::string_view arg) {
  std::string_view rest;
  if (arg.starts_with("--"))
    rest = arg.substr(2);
  else if (arg.starts_with("-"))
    rest = arg.substr(1);
  else
    return std::nullopt;
  if (rest.empty() || rest.front() == '-') return std::nullopt;
  return rest;
}

// "scheme://user:password@host": the password's range, or none.
std::optional<std::pair<std::size_t, std::size_t>> url_password_range(std::string_view arg,
                                                                      std::string_view& scheme) {
  const auto sep = arg.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  scheme = arg.substr(0, sep);
  const std::size_t auth_start = sep + 3;
  std::size_t auth_end = arg.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = arg.size();
  const auto at = arg.substr(auth_start, auth_end - auth_start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto userinfo = arg.substr(auth_start, at);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return std::nullopt;
  return std::pair{auth_start + colon + 1, auth_start + at};
}

std::vector<ArgumentSecret> find_argument_secret_spans(const std::vector<std::string>& args);

}  // namespace

bool is_secret_like_name(std::string_view name) {
  const std::string lower = common::ascii_lower(common::trim_unicode(name, common::InvalidBytes::keep));
  if (lower == "authorization" || lower == "proxy-authorization") return true;
  for (const auto word : secret_words)
    if (lower.find(word) != std::string::npos) return true;
  if (lower.ends_with("key") || lower.ends_with("auth")) return true;
  std::string alnum;
  std::ranges::copy_if(lower, std::back_inserter(alnum), is_ascii_alnum);
  if ((alnum.size() > 2 && alnum.ends_with("key")) || (alnum.size() > 3 && alnum.ends_with("auth"))) return true;
  return std::ranges::any_of(split_identifier_words(name), [](const std::string& w) {
    return std::ranges::find(secret_whole_words, w) != secret_whole_words.end();
  });
}

bool is_placeholder_value(std::string_view value) {
  const std::string trimmed = common::trim_unicode(value, common::InvalidBytes::keep);
  if (trimmed.empty()) return true;
  for (const std::string_view marker : {"${secret:", "${input:", "${env:"})
    if (trimmed.find(marker) != std::string::npos) return true;
  return common::decode_utf8(trimmed).size() >= 3 && trimmed.front() == '<' && trimmed.back() == '>';
}

std::vector<Placeholder> find_placeholders(std::string_view text, std::string_view prefix) {
  std::vector<Placeholder> out;
  std::size_t from = 0;
  while (true) {
    const auto start = text.find(prefix, from);
    if (start == std::string_view::npos) break;
    const std::size_t name_start = start + prefix.size();
    const auto close = text.find('}', name_start);
    if (close == std::string_view::npos) break;
    const auto name = text.substr(name_start, close - name_start);
    if (!name.empty() && name.size() <= 64 && std::ranges::all_of(name, is_name_char))
      out.push_back({start, close + 1, std::string(name)});
    from = close + 1;
  }
  return out;
}

Result<std::vector<std::string>> resolve_secret_placeholders(const std::vector<std::string>& texts,
                                                             const SecretLookup& lookup) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    std::string rebuilt;
    std::size_t copied = 0;
    for (const auto& p : find_placeholders(text, secret_placeholder_prefix)) {
      auto value = lookup(p.name);
      if (!value) return fail(fmt::format("the key \"{}\" is not in the keychain", p.name));
      rebuilt.append(text, copied, p.start - copied);
      rebuilt += *value;
      copied = p.end;
    }
    rebuilt.append(text, copied);
    out.push_back(std::move(rebuilt));
  }
  return out;
}

std::vector<ArgumentSecret> find_argument_secrets(const std::vector<std::string>& args) {
  std::vector<ArgumentSecret> out = find_argument_secret_spans(args);
  // A placeholder is where a secret goes, not a secret: arguments whose
  // secrets were moved to the keychain hold "${secret:NAME}" and must pass.
  std::erase_if(out, [&](const ArgumentSecret& s) {
    return is_placeholder_value(std::string_view(args[s.argument]).substr(s.start, s.end - s.start));
  });
  return out;
}

namespace {

std::vector<ArgumentSecret> find_argument_secret_spans(const std::vector<std::string>& args) {
  std::vector<ArgumentSecret> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (const auto body = option_body(arg)) {
      const auto eq = body->find('=');
      if (eq != std::string_view::npos) {
        const auto name = body->substr(0, eq);
        const std::size_t value_start = static_cast<std::size_t>(body->data() - arg.data()) + eq + 1;
        if (is_secret_like_name(name) && value_start < arg.size())
          out.push_back({i, std::string(name), value_start, arg.size()});
        continue;
      }
      if (is_secret_like_name(*body) && i + 1 < args.size() && !args[i + 1].empty() &&
          !option_body(args[i + 1])) {
        out.push_back({i + 1, std::string(*body), 0, args[i + 1].size()});
        ++i;
      }
      continue;
    }
    if (const auto colon = arg.find(':'); colon != std::string_view::npos) {
      const std::string name = common::trim_unicode(arg.substr(0, colon), common::InvalidBytes::keep);
      const bool name_ok = !name.empty() && std::ranges::all_of(name, [](char c) {
        return is_ascii_alnum(c) || c == '-' || c == '_';
      });
      std::size_t value_start = colon + 1;
      while (value_start < arg.size() && (arg[value_start] == ' ' || arg[value_start] == '\t')) ++value_start;
      const auto value = arg.substr(value_start);
      if (name_ok && is_secret_like_name(name) && !value.empty() && !value.starts_with("//")) {
        out.push_back({i, name, value_start, arg.size()});
        continue;
      }
    }
    std::string_view scheme;
    const auto range = url_password_range(arg, scheme);
    if (auto named = url_password_secret(range.has_value(), i, range ? range->first : 0,
                                         range ? range->second : 0, scheme))
      out.push_back({named->argument, std::move(named->name), named->start, named->end});
  }
  return out;
}

}  // namespace
}  // namespace cvn::plugins

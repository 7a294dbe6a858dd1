#include "brain/mail/email_account.hpp"

#include <cmath>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <utf8proc.h>

#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::mail {

namespace json = boost::json;

namespace {

const json::value& member(const json::value& v, std::string_view key) {
  static const json::value absent;
  const auto* o = v.if_object();
  if (!o) return absent;
  const auto* m = o->if_contains(key);
  return m ? *m : absent;
}

std::string text_of(const json::value& v, std::string_view key) {
  return json_value_to_js_string_or_empty(member(v, key));
}

std::string trimmed(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::keep); }

std::string name_key(std::string_view name) { return common::lower_unicode(trimmed(name), common::InvalidBytes::keep); }

const json::value* find_credential(const json::array& credentials, std::string_view name) {
  const auto wanted = name_key(name);
  for (const auto& c : credentials) {
    if (name_key(text_of(c, "name")) == wanted) return &c;
  }
  return nullptr;
}

bool has_whitespace(std::string_view s) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    auto n = utf8proc_iterate(p, left, &c);
    if (n <= 0) n = 1;  // an invalid byte is no white space
    else if (common::is_unicode_whitespace(static_cast<char32_t>(c))) return true;
    p += n;
    left -= n;
  }
  return false;
}

std::uint16_t default_port(MailDirection d) { return d == MailDirection::reading ? 993 : 587; }

}  // namespace

std::optional<MailSecurity> parse_mail_security(std::string_view written) {
  const auto s = name_key(written);
  if (s == "tls" || s == "ssl") return MailSecurity::tls;
  if (s == "starttls") return MailSecurity::starttls;
  if (s == "none" || s == "plain") return MailSecurity::none;
  return std::nullopt;
}

std::optional<std::string> parse_bare_email_address(std::string_view text) {
  const std::string whole = trimmed(text);
  std::string_view s = whole;
  const auto open = s.find('<');
  if (open != std::string_view::npos && s.find('>', open + 1) != std::string_view::npos) {
    const auto close = s.rfind('>');
    s = s.substr(open + 1, close - open - 1);
  }
  const std::string inner = trimmed(s);
  s = inner;
  if (s.find('@') == std::string_view::npos || has_whitespace(s)) return std::nullopt;
  return std::string(s);
}

std::string email_account_address(const json::value& credential) {
  const auto& data = member(credential, "data");
  if (auto a = parse_bare_email_address(text_of(data, "from"))) return *a;
  if (auto a = parse_bare_email_address(text_of(data, "user"))) return *a;
  return {};
}

bool credential_serves_direction(const json::value& credential, MailDirection direction) {
  const auto kind = text_of(credential, "kind");
  if (kind == "imap") return direction == MailDirection::reading;
  if (kind == "smtp") return direction == MailDirection::sending;
  if (!kind.empty()) return false;
  const auto& data = member(credential, "data");
  if (trimmed(text_of(data, "host")).empty()) return false;
  const bool has_from = !trimmed(text_of(data, "from")).empty();
  return has_from == (direction == MailDirection::sending);
}

bool email_credential_is_for_reading(const json::array& credentials, std::string_view name) {
  const auto* c = find_credential(credentials, name);
  if (!c) return true;
  const auto kind = text_of(*c, "kind");
  if (kind == "smtp") return false;
  if (kind == "imap") return true;
  return trimmed(text_of(member(*c, "data"), "from")).empty();
}

Result<EmailAccount> find_email_account(const json::array& credentials, std::string_view name,
                                        MailDirection direction) {
  const auto wanted = trimmed(name);
  if (wanted.empty()) return fail("No credential selected.");
  const auto* c = find_credential(credentials, wanted);
  if (!c) return fail(fmt::format("No credential named “{}”. Add it under Credentials.", wanted));
  const auto& data = member(*c, "data");

  EmailAccount a;
  a.host = trimmed(text_of(data, "host"));
  if (a.host.empty()) return fail(fmt::format("Credential “{}” has no host.", wanted));

  const double port = json_value_to_f64(member(data, "port"));
  a.port = std::isfinite(port) && port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port)
                                                              : default_port(direction);
  const auto given = parse_mail_security(text_of(data, "security"));
  if (given) {
    const auto p = a.port;
    if (*given == MailSecurity::tls && (p == 25 || p == 143 || p == 587)) {
      return fail(fmt::format("Port {} expects STARTTLS — set security to starttls.", p));
    }
    if (*given == MailSecurity::starttls && (p == 465 || p == 993)) {
      return fail(fmt::format("Port {} expects implicit TLS — set security to tls.", p));
    }
    a.security = *given;
  } else if (a.port == 25 || a.port == 143 || a.port == 587) {
    a.security = MailSecurity::starttls;
  } else if (a.port == 465 || a.port == 993) {
    a.security = MailSecurity::tls;
  } else {
    a.security = direction == MailDirection::reading ? MailSecurity::tls : MailSecurity::starttls;
  }
  a.user = trimmed(text_of(data, "user"));
  a.password = text_of(data, "password");
  a.from = trimmed(text_of(data, "from"));
  return a;
}

Result<EmailAccount> resolve_email_account(const json::array& credentials, std::string_view name,
                                           std::string_view address_hint, MailDirection direction) {
  if (!trimmed(name).empty()) return find_email_account(credentials, name, direction);

  std::vector<const json::value*> candidates;
  for (const auto& c : credentials) {
    if (credential_serves_direction(c, direction)) candidates.push_back(&c);
  }
  if (auto hint = parse_bare_email_address(address_hint)) {
    const json::value* match = nullptr;
    int matches = 0;
    for (const auto* c : candidates) {
      if (email_account_address(*c) == *hint) {
        match = c;
        ++matches;
      }
    }
    if (matches == 1) return find_email_account(credentials, text_of(*match, "name"), direction);
  }
  if (candidates.size() == 1) return find_email_account(credentials, text_of(*candidates[0], "name"), direction);
  if (candidates.size() > 1) {
    std::string labels;
    for (const auto* c : candidates) {
      if (!labels.empty()) labels += ", ";
      auto label = email_account_address(*c);
      labels += label.empty() ? text_of(*c, "name") : label;
    }
    return fail(fmt::format(
        "{} email accounts are set up ({}). Say which one this step should use — its address is enough.",
        candidates.size(), labels));
  }
  return fail(direction == MailDirection::reading
                  ? "No email account to read from is set up yet. Add one under Credentials."
                  : "No email account to send from is set up yet. Add one under Credentials.");
}

}  // namespace cvn::mail

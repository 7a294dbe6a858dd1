#pragma once
// E-mail accounts: a workflow credential (`workflowCredentials` entry with a
// `data` object) turned into the server settings an IMAP or SMTP connection
// uses, and the choice of credential when the caller named none. Pure
// functions of the credential list they are handed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "common/result.hpp"

namespace cvn::mail {

enum class MailSecurity { tls, starttls, none };

// Reading is IMAP (default port 993), sending SMTP (default port 587).
enum class MailDirection { reading, sending };

struct EmailAccount {
  std::string host;  // trimmed, never empty
  std::uint16_t port = 0;
  MailSecurity security = MailSecurity::tls;
  std::string user;      // trimmed
  std::string password;  // exactly as stored
  std::string from;      // trimmed
};

// "tls"/"ssl", "starttls", "none"/"plain" after trimming and lower-casing;
// anything else is not given.
std::optional<MailSecurity> parse_mail_security(std::string_view written);

Result<EmailAccount> resolve_email_account(const boost::json::array& credentials, std::string_view name,
                                           std::string_view address_hint, MailDirection direction);
// Looks the credential up by name only, whatever its kind.
Result<EmailAccount> find_email_account(const boost::json::array& credentials, std::string_view name,
                                        MailDirection direction);
// The bare address of `from` in `data`, else of `user`, else "".
std::string email_account_address(const boost::json::value& credential);
std::optional<std::string> parse_bare_email_address(std::string_view text);
bool email_credential_is_for_reading(const boost::json::array& credentials, std::string_view name);
bool credential_serves_direction(const boost::json::value& credential, MailDirection direction);

}  // namespace cvn::mail

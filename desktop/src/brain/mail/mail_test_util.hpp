#pragma once
// Shared pieces of the mail tests: an account for a test server, small
// messages, and a runtime to run the operations on.
#include <string>

#include <fmt/format.h>

#include "brain/mail/email_account.hpp"
#include "brain/mail/imap_session.hpp"
#include "rt/runtime.hpp"
#include "support/dovecot_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::mail::test {

inline EmailAccount account_at(std::string host, std::uint16_t port, MailSecurity security,
                               std::string user = cvn::test::DovecotServer::user(),
                               std::string password = cvn::test::DovecotServer::password()) {
  EmailAccount a;
  a.host = std::move(host);
  a.port = port;
  a.security = security;
  a.user = std::move(user);
  a.password = std::move(password);
  return a;
}

inline std::string small_mail(std::string_view subject, std::string_view body = "Hello.") {
  return fmt::format(
      "From: \"Ann Example\" <ann@example.com>\r\nTo: bob@example.com\r\nSubject: {}\r\n"
      "Message-ID: <{}@example.com>\r\n\r\n{}\r\n",
      subject, subject.size(), body);
}

}  // namespace cvn::mail::test

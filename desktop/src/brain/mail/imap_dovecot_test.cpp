// Reading mail from a real Dovecot on loopback.
#include <chrono>

#include <gtest/gtest.h>

#include "brain/mail/imap_fetch.hpp"
#include "brain/mail/mail_test_util.hpp"
#include "support/scripted_imap_server.hpp"

namespace cvn::mail {
namespace {

using boost::asio::awaitable;
using test::account_at;
using test::small_mail;

class DovecotReading : public ::testing::Test {
 protected:
  ImapSettings settings() const {
    ImapSettings s;
    s.extra_ca_file = server.ca_file().string();
    return s;
  }
  EmailAccount plain() const { return account_at("127.0.0.1", server.plain_port(), MailSecurity::none); }

  Result<std::vector<FetchedMail>> read(EmailAccount a, std::string criterion, std::size_t limit = 10,
                                        std::string mailbox = "INBOX") {
    return cvn::test::run_sync(rt, search_and_fetch_messages(std::move(a), std::move(mailbox), std::move(criterion),
                                                             limit, settings()));
  }
  static std::vector<std::string> subjects(const std::vector<FetchedMail>& mails) {
    std::vector<std::string> out;
    for (const auto& m : mails) out.emplace_back(m.record.at("subject").as_string());
    return out;
  }

  rt::Runtime rt;
  cvn::test::DovecotServer server;
};

TEST_F(DovecotReading, EachSecurityModeReadsTheMailbox) {
  server.append("INBOX", small_mail("first"));
  struct Case {
    const char* host;
    bool tls_port;
    MailSecurity security;
  };
  const Case cases[] = {
      {"127.0.0.1", false, MailSecurity::none},
      {"localhost", false, MailSecurity::starttls},
      {"localhost", true, MailSecurity::tls},
      {"127.0.0.1", true, MailSecurity::tls},  // verified against the address
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.tls_port ? " tls port" : " plain port"));
    auto r = read(account_at(c.host, c.tls_port ? server.tls_port() : server.plain_port(), c.security), "ALL");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(subjects(*r), std::vector<std::string>{"first"});
  }
}

}  // namespace
}  // namespace cvn::mail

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

// Opens a session and drops it.
awaitable<Status> open_only(EmailAccount account, ImapSettings settings) {
  auto s = co_await open_imap_session(std::move(account), std::move(settings));
  if (!s) co_return fail(s.error());
  co_return ok();
}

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

TEST_F(DovecotReading, ConnectionAndLoginFailuresAreSentences) {
  cvn::test::DovecotServer self_signed({.self_signed = true});
  ImapSettings system_trust_only;  // the test CA is not trusted
  struct Case {
    const char* label;
    EmailAccount account;
    ImapSettings settings;
    const char* starts_with;
    const char* contains;
  };
  const Case cases[] = {
      {"login refused", account_at("127.0.0.1", server.plain_port(), MailSecurity::none, "reader", "wrong"),
       settings(), "IMAP login: NO [AUTHENTICATIONFAILED] ", ""},
      {"empty password", account_at("127.0.0.1", server.plain_port(), MailSecurity::none, "reader", ""), settings(),
       "IMAP login: NO ", ""},
      {"self-signed server", account_at("localhost", self_signed.tls_port(), MailSecurity::tls), settings(),
       "IMAP TLS: ", "self-signed certificate"},
      {"self-signed server through STARTTLS", account_at("localhost", self_signed.plain_port(), MailSecurity::starttls),
       settings(), "IMAP TLS: ", "self-signed certificate"},
      {"issuer not trusted", account_at("localhost", server.tls_port(), MailSecurity::tls), system_trust_only,
       "IMAP TLS: ", "unable to get local issuer certificate"},
      {"TLS spoken to the plain port", account_at("localhost", server.plain_port(), MailSecurity::tls), settings(),
       "IMAP TLS: ", ""},
      {"nobody listening", account_at("127.0.0.1", cvn::test::free_loopback_port(), MailSecurity::none), settings(),
       "IMAP: could not connect to 127.0.0.1:", "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = cvn::test::run_sync(rt, open_only(c.account, c.settings));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts_with)) << r.error();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
}

TEST_F(DovecotReading, FiltersLimitsAndFlagsLeftAlone) {
  const auto u1 = server.append("INBOX", small_mail("Old invoice"), "", "01-Mar-2025 10:00:00 +0000");
  const auto u2 = server.append("INBOX", small_mail("New report"), "\\Seen", "10-Mar-2025 10:00:00 +0000");
  const auto u3 = server.append("INBOX", small_mail("Invoice reminder"), "", "11-Mar-2025 10:00:00 +0000");
  const auto u4 = server.append("INBOX", small_mail("Last note"), "\\Seen \\Flagged", "11-Mar-2025 11:00:00 +0000");
  rt::ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / std::chrono::March / 12} + std::chrono::hours(1));
  struct Case {
    const char* filter;
    double days;
    const char* search;
    std::size_t limit;
    std::vector<std::uint32_t> uids;
  };
  const Case cases[] = {
      {"all", 0, "", 10, {u4, u3, u2, u1}},
      {"all", 0, "", 2, {u4, u3}},
      {"unseen", 0, "", 10, {u3, u1}},
      {"since", 7, "", 10, {u4, u3, u2}},
      {"search", 0, " SUBJECT invoice ", 10, {u3, u1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " limit " + std::to_string(c.limit));
    auto criterion = build_imap_search_criterion(c.filter, c.days, c.search, clock);
    ASSERT_TRUE(criterion);
    auto r = read(plain(), *criterion, c.limit);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::uint32_t> uids;
    for (const auto& m : *r) uids.push_back(m.uid);
    EXPECT_EQ(uids, c.uids);
  }
  auto all = read(plain(), "ALL");
  ASSERT_TRUE(all);
  const auto& last = all->front();
  EXPECT_EQ(last.record.at("flags"), (boost::json::array{"\\Flagged", "\\Seen"}));
  EXPECT_EQ(last.record.at("mailbox"), "INBOX");
  EXPECT_EQ(last.record.at("size"), small_mail("Last note").size());
  EXPECT_EQ(last.raw, small_mail("Last note"));
  EXPECT_EQ(server.messages("INBOX").at(u1), "") << "reading leaves \\Seen alone";
}

TEST_F(DovecotReading, MessageAboveTheSizeLimitComesAsHeaderOnly) {
  std::string big = "From: ann@example.com\r\nSubject: huge\r\nContent-Type: text/plain\r\n\r\n";
  const std::size_t total = 30 * 1024 * 1024;
  std::string line(998, 'x');
  line += "\r\n";
  while (big.size() + line.size() <= total) big += line;
  big += std::string(total - big.size() - 2, 'y') + "\r\n";
  ASSERT_EQ(big.size(), 31457280u);
  server.append("INBOX", big);
  server.append("INBOX", small_mail("small"));

  auto r = read(plain(), "ALL");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const auto& huge = (*r)[1];
  EXPECT_EQ(huge.record.at("subject"), "huge");
  EXPECT_EQ(huge.record.at("size"), 31457280u);
  EXPECT_EQ(huge.record.at("truncated"), true);
  EXPECT_EQ(huge.record.at("attachments"), boost::json::array());
  EXPECT_EQ(huge.raw, "");
  EXPECT_FALSE((*r)[0].record.contains("truncated"));
}

TEST_F(DovecotReading, MessageExpungedBetweenSearchAndFetchIsSkipped) {
  const auto u1 = server.append("INBOX", small_mail("one"));
  const auto u2 = server.append("INBOX", small_mail("two"));
  const auto u3 = server.append("INBOX", small_mail("three"));
  cvn::test::ImapRelay relay(server.plain_port(), [&](const std::string& command) {
    if (command.starts_with("UID FETCH") && command.find("RFC822.SIZE") != std::string::npos) {
      server.expunge("INBOX", u2);
    }
  });
  auto r = read(account_at("127.0.0.1", relay.port(), MailSecurity::none), "ALL");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(subjects(*r), (std::vector<std::string>{"three", "one"}));
  EXPECT_EQ(r->front().uid, u3);
  EXPECT_EQ(r->back().uid, u1);
}

TEST_F(DovecotReading, EmptyResultSendsNoFetchButLogsOut) {
  server.append("INBOX", small_mail("seen"), "\\Seen");
  cvn::test::ImapRelay relay(server.plain_port());
  auto r = read(account_at("127.0.0.1", relay.port(), MailSecurity::none), "UNSEEN");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  ASSERT_TRUE(relay.log().wait_for(4));
  EXPECT_EQ(relay.log().verbs(), (std::vector<std::string>{"LOGIN", "SELECT", "UID SEARCH", "LOGOUT"}));
}

TEST_F(DovecotReading, MailboxThatDoesNotExistIsNamedAsWritten) {
  auto r = read(plain(), "ALL", 10, "Entwürfe");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("IMAP: could not open “Entwürfe”: NO ")) << r.error();
}

}  // namespace
}  // namespace cvn::mail

// The IMAP client against a scripted server, for what a real server will
// not do: odd greetings, refusals, silence at each step, untagged data in
// the middle of answers, oversized answers.
#include <utility>

#include <gtest/gtest.h>

#include "brain/mail/imap_fetch.hpp"
#include "brain/mail/mail_test_util.hpp"
#include "support/scripted_imap_server.hpp"

namespace cvn::mail {
namespace {

using boost::asio::awaitable;
using cvn::test::ScriptedImapServer;
using test::account_at;
using test::small_mail;
using Replies = std::vector<std::pair<std::string, std::string>>;

// Answers the first reply whose command prefix matches; "OK" otherwise.
ScriptedImapServer::Responder script(Replies replies) {
  return [replies = std::move(replies)](const std::string& command) {
    for (const auto& [prefix, reply] : replies) {
      if (command.starts_with(prefix)) return reply;
    }
    return std::string("{tag} OK done\r\n");
  };
}

std::string fetch_reply(std::uint32_t uid, const std::string& message) {
  return fmt::format("* 1 FETCH (UID {} FLAGS () BODY[] {{{}}}\r\n{})\r\n{{tag}} OK done\r\n", uid, message.size(),
                     message);
}

const Replies kOneMessage = {
    {"SELECT", "* 1 EXISTS\r\n* OK [UIDVALIDITY 5] ok\r\n{tag} OK [READ-WRITE] done\r\n"},
    {"UID SEARCH", "* SEARCH 7\r\n{tag} OK done\r\n"},
    {"UID FETCH 7 (UID RFC822.SIZE)", "* 1 FETCH (UID 7 RFC822.SIZE 100)\r\n{tag} OK done\r\n"},
    {"UID FETCH 7 (UID FLAGS BODY.PEEK[])", fetch_reply(7, small_mail("scripted"))},
};

awaitable<Status> open_only(EmailAccount account, ImapSettings settings) {
  auto s = co_await open_imap_session(std::move(account), std::move(settings));
  if (!s) co_return fail(s.error());
  co_return ok();
}

class ScriptedImap : public ::testing::Test {
 protected:
  Result<std::vector<FetchedMail>> read(ScriptedImapServer& server, ImapSettings settings = {},
                                        MailSecurity security = MailSecurity::none) {
    return cvn::test::run_sync(rt, search_and_fetch_messages(account_at("127.0.0.1", server.port(), security), "INBOX",
                                                             "ALL", 10, std::move(settings)));
  }
  static ImapSettings short_limits() {
    ImapSettings s;
    s.step_timeout = std::chrono::milliseconds(1000);
    s.message_fetch_timeout = std::chrono::milliseconds(1000);
    return s;
  }
  rt::Runtime rt;
};

TEST_F(ScriptedImap, Greetings) {
  struct Case {
    const char* greeting;
    MailSecurity security;
    const char* error;  // nullptr: logged in
  };
  const Case cases[] = {
      {"* BYE too busy\r\n", MailSecurity::none, "IMAP: the server refused the connection (BYE)."},
      {"* PREAUTH already in\r\n", MailSecurity::none, nullptr},
      {"* NO odd but accepted\r\n", MailSecurity::none, nullptr},
      {"{close}", MailSecurity::none, "IMAP: the server closed the connection before its greeting."},
      {"A1 OK not a greeting\r\n", MailSecurity::none, "IMAP greeting: the server's first line is no greeting."},
      {"* BYE too busy\r\n", MailSecurity::starttls, "IMAP: the server refused the connection (BYE)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    ScriptedImapServer server(c.greeting);
    auto r = cvn::test::run_sync(rt, open_only(account_at("127.0.0.1", server.port(), c.security), {}));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(server.log().commands().empty());
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(server.log().commands(), std::vector<std::string>{"LOGIN \"reader\" \"s3cret pass\""});
    }
  }
}

TEST_F(ScriptedImap, StartTlsRefusedOrFollowedByCleartext) {
  const std::pair<const char*, const char*> cases[] = {
      {"{tag} NO [ALERT] not today\r\n", "IMAP STARTTLS: NO [ALERT] not today"},
      {"{tag} OK begin\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n",
       "IMAP STARTTLS: the server sent data before the TLS handshake."},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply);
    ScriptedImapServer server;
    server.set_responder(script({{"STARTTLS", reply}}));
    auto r = cvn::test::run_sync(rt, open_only(account_at("localhost", server.port(), MailSecurity::starttls), {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(server.log().commands(), std::vector<std::string>{"STARTTLS"}) << "the greeting is read once, before";
  }
}

TEST_F(ScriptedImap, SilenceAtEachStepEndsWithThatStep) {
  struct Case {
    const char* label;
    const char* greeting;
    MailSecurity security;
    const char* silent;  // command prefix left unanswered
    const char* error;   // nullptr: succeeds
  };
  const Case cases[] = {
      {"greeting", "", MailSecurity::none, "", "IMAP: no greeting from the server."},
      {"handshake", "", MailSecurity::tls, "", "IMAP: the TLS handshake timed out."},
      {"STARTTLS", "* OK hi\r\n", MailSecurity::starttls, "STARTTLS", "IMAP: STARTTLS timed out."},
      {"login", "* OK hi\r\n", MailSecurity::none, "LOGIN", "IMAP: login timed out."},
      {"select", "* OK hi\r\n", MailSecurity::none, "SELECT", "IMAP: SELECT timed out."},
      {"search", "* OK hi\r\n", MailSecurity::none, "UID SEARCH", "IMAP: SEARCH timed out."},
      {"sizes", "* OK hi\r\n", MailSecurity::none, "UID FETCH 7 (UID RFC822.SIZE)", "IMAP: FETCH timed out."},
      {"message", "* OK hi\r\n", MailSecurity::none, "UID FETCH 7 (UID FLAGS", "IMAP: fetching message 7 timed out."},
      {"logout", "* OK hi\r\n", MailSecurity::none, "LOGOUT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedImapServer server(c.greeting);
    Replies replies{{c.silent, ""}};
    if (!*c.silent) replies.clear();
    replies.insert(replies.end(), kOneMessage.begin(), kOneMessage.end());
    server.set_responder(script(replies));
    auto r = read(server, short_limits(), c.security);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      const auto verbs = server.log().verbs();
      EXPECT_TRUE(verbs.empty() || verbs.back() != "LOGOUT") << "a failed step drops the connection without LOGOUT";
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->size(), 1u);
    }
  }
}

TEST_F(ScriptedImap, LoginStringsAsLiteralsOrQuoted) {
  ScriptedImapServer server;
  auto a = account_at("127.0.0.1", server.port(), MailSecurity::none, "j\xC3\xBCrgen", "pa\r\nss");
  ASSERT_TRUE(cvn::test::run_sync(rt, open_only(a, {})));
  auto b = account_at("127.0.0.1", server.port(), MailSecurity::none, "reader", "");
  ASSERT_TRUE(cvn::test::run_sync(rt, open_only(b, {})));
  EXPECT_EQ(server.log().commands(),
            (std::vector<std::string>{"LOGIN {7}\r\nj\xC3\xBCrgen {6}\r\npa\r\nss", "LOGIN \"reader\" \"\""}));

  ScriptedImapServer refusing;
  refusing.set_responder(script({{"LOGIN", "{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}}));
  auto r = cvn::test::run_sync(rt, open_only(account_at("127.0.0.1", refusing.port(), MailSecurity::none), {}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "IMAP login: NO [AUTHENTICATIONFAILED] Authentication failed.");
}

TEST_F(ScriptedImap, UntaggedDataAnywhereAndItemsInAnyOrder) {
  const auto m = small_mail("mixed");
  ScriptedImapServer server;
  Replies replies = {
      {"SELECT", "* 3 EXISTS\r\n* FLAGS (\\Seen \\Deleted)\r\n{tag} OK done\r\n"},
      {"UID SEARCH", "* 4 EXISTS\r\n* SEARCH 7\r\n* SEARCH 9\r\n{tag} OK done\r\n"},
      {"UID FETCH 9,7 (UID RFC822.SIZE)",
       "* 2 fetch (rfc822.size 4444 uid 9)\r\n* 2 EXPUNGE\r\n{tag} OK done\r\n"},
      {"UID FETCH 9 ", "{tag} OK nothing left\r\n"},
      {"UID FETCH 7 ",
       fmt::format("* 5 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 8 BODY[] {{2}}\r\nno)\r\n* 1 EXISTS\r\n"
                   "* 1 fetch (body[] {{{}}}\r\n{} flags (\\SEEN $Later) uid 7 RFC822.SIZE 321)\r\n{{tag}} OK done\r\n",
                   m.size(), m)},
  };
  server.set_responder(script(replies));
  auto r = read(server);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u) << "UID 9 went away before its fetch";
  const auto& mail = r->front();
  EXPECT_EQ(mail.uid, 7u);
  EXPECT_EQ(mail.raw, m);
  EXPECT_EQ(mail.record.at("subject"), "mixed");
  EXPECT_EQ(mail.record.at("flags"), (boost::json::array{"\\Seen", "$Later"}));
  EXPECT_EQ(mail.record.at("size"), 321) << "the answer's own size when the size query had none";
}

TEST_F(ScriptedImap, BrokenAnswersEndTheOperation) {
  struct Case {
    const char* label;
    Replies replies;
    const char* error;
  };
  const Case cases[] = {
      {"BYE then close",
       {{"SELECT", "* BYE shutting down\r\n{close}"}},
       "IMAP: could not open “INBOX”: the server closed the connection (BYE shutting down)."},
      {"mailbox refused", {{"SELECT", "{tag} NO Mailbox doesn't exist: INBOX\r\n"}},
       "IMAP: could not open “INBOX”: NO Mailbox doesn't exist: INBOX"},
      {"search refused", {{"UID SEARCH", "{tag} BAD Error in IMAP command\r\n"}},
       "IMAP search: BAD Error in IMAP command"},
      {"search line over 1 MiB", {{"UID SEARCH", "* SEARCH " + std::string(1100 * 1024, '7') + "\r\n{tag} OK\r\n"}},
       "IMAP search: the server sent more than the program accepts."},
      {"literal over 64 MiB", {{"UID FETCH 7 (UID FLAGS", "* 1 FETCH (UID 7 BODY[] {67108865}\r\n"}},
       "IMAP fetch: the server sent more than the program accepts."},
      {"size query refused", {{"UID FETCH 7 (UID RFC822", "{tag} NO [SERVERBUG] oops\r\n"}},
       "IMAP fetch: NO [SERVERBUG] oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedImapServer server;
    Replies replies = c.replies;
    replies.insert(replies.end(), kOneMessage.begin(), kOneMessage.end());
    server.set_responder(script(replies));
    auto r = read(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    const auto verbs = server.log().verbs();
    EXPECT_TRUE(std::find(verbs.begin(), verbs.end(), "LOGOUT") == verbs.end());
  }
}

}  // namespace
}  // namespace cvn::mail

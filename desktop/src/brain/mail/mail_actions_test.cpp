#include "brain/mail/mail_actions.hpp"

#include <gtest/gtest.h>

#include "brain/mail/mail_test_util.hpp"
#include "support/scripted_imap_server.hpp"

namespace cvn::mail {
namespace {

using cvn::test::DovecotServer;
using cvn::test::ImapRelay;
using cvn::test::ScriptedImapServer;
using test::account_at;
using test::small_mail;
using Verbs = std::vector<std::string>;

TEST(ParseMailAction, ExactTexts) {
  EXPECT_EQ(parse_mail_action("markSeen"), MailAfterRead::mark_seen);
  EXPECT_EQ(parse_mail_action("delete"), MailAfterRead::remove);
  EXPECT_EQ(parse_mail_action("move"), MailAfterRead::move);
  for (const char* other : {"", "none", "MarkSeen", " delete", "Move"}) {
    EXPECT_EQ(parse_mail_action(other), MailAfterRead::none) << other;
  }
}

class AfterReadOnDovecot : public ::testing::Test {
 protected:
  Status apply(ImapRelay& relay, const std::string& mailbox, std::vector<std::uint32_t> uids, MailAfterRead action,
               std::string move_to) {
    return cvn::test::run_sync(rt, apply_after_read_action(account_at("127.0.0.1", relay.port(), MailSecurity::none),
                                                           mailbox, std::move(uids), action, std::move(move_to)));
  }
  rt::Runtime rt;
};

// Each action on a server with MOVE and UIDPLUS and on one without,
// checked in the mailboxes afterwards and in the commands sent.
TEST_F(AfterReadOnDovecot, EachActionWithAndWithoutMoveAndUidplus) {
  DovecotServer full;
  DovecotServer limited({.without_move_and_uidplus = true});
  const std::string target_wire = "Entw&APw-rfe";  // Entwürfe
  struct Case {
    const char* label;
    bool limited;
    MailAfterRead action;
    const char* move_to;
    Verbs verbs;
    const char* error;
    // Flags left in the mailbox, by position of the three messages (missing: gone).
    std::vector<const char*> left;
    std::size_t moved;
  };
  const Case cases[] = {
      {"markSeen", false, MailAfterRead::mark_seen, "",
       {"LOGIN", "SELECT", "UID STORE", "LOGOUT"}, nullptr, {"\\Seen", "\\Deleted", "\\Seen"}, 0},
      {"delete with UIDPLUS", false, MailAfterRead::remove, "",
       {"LOGIN", "SELECT", "UID STORE", "CAPABILITY", "UID EXPUNGE", "LOGOUT"}, nullptr, {nullptr, "\\Deleted", ""}, 0},
      {"delete without UIDPLUS", true, MailAfterRead::remove, "",
       {"LOGIN", "SELECT", "UID STORE", "CAPABILITY", "EXPUNGE", "LOGOUT"}, nullptr, {nullptr, nullptr, ""}, 0},
      {"move with MOVE", false, MailAfterRead::move, "  Entwürfe",
       {"LOGIN", "SELECT", "CAPABILITY", "UID MOVE", "LOGOUT"}, nullptr, {nullptr, "\\Deleted", ""}, 1},
      {"move without MOVE", true, MailAfterRead::move, "Entwürfe",
       {"LOGIN", "SELECT", "CAPABILITY", "UID COPY", "UID STORE", "CAPABILITY", "EXPUNGE", "LOGOUT"}, nullptr,
       {nullptr, nullptr, ""}, 1},
      {"move to blanks", false, MailAfterRead::move, "   ", {"LOGIN", "SELECT"}, "Move to is empty.",
       {"", "\\Deleted", ""}, 0},
      {"move to a missing mailbox", false, MailAfterRead::move, "Nowhere",
       {"LOGIN", "SELECT", "CAPABILITY", "UID MOVE"}, "IMAP: could not move to “Nowhere”: NO [TRYCREATE] ",
       {"", "\\Deleted", ""}, 0},
      {"copy to a missing mailbox", true, MailAfterRead::move, "Nowhere",
       {"LOGIN", "SELECT", "CAPABILITY", "UID COPY"}, "IMAP: could not copy to “Nowhere”: NO [TRYCREATE] ",
       {"", "\\Deleted", ""}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& server = c.limited ? limited : full;
    const std::string box = "Box" + std::to_string(++n);
    const std::string target = target_wire + std::to_string(n);
    server.create_mailbox(box);
    server.create_mailbox(target);
    const std::uint32_t u1 = server.append(box, small_mail("one"));
    const std::uint32_t u2 = server.append(box, small_mail("two"), "\\Deleted");  // flagged by someone else
    const std::uint32_t u3 = server.append(box, small_mail("three"));
    ImapRelay relay(c.limited ? limited.plain_port() : full.plain_port());
    std::string move_to = c.move_to;
    if (c.action == MailAfterRead::move && std::string_view(c.move_to).find("Entw") != std::string_view::npos) {
      move_to += std::to_string(n);
    }
    const std::vector<std::uint32_t> uids = c.action == MailAfterRead::mark_seen ? std::vector{u1, u3} : std::vector{u1};
    auto r = apply(relay, box, uids, c.action, move_to);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
    }
    ASSERT_TRUE(relay.log().wait_for(c.verbs.size()));
    EXPECT_EQ(relay.log().verbs(), c.verbs);
    const auto left = server.messages(box);
    const std::uint32_t all[] = {u1, u2, u3};
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (!c.left[i]) {
        EXPECT_FALSE(left.contains(all[i]));
      } else {
        ASSERT_TRUE(left.contains(all[i]));
        EXPECT_EQ(left.at(all[i]), c.left[i]);
      }
    }
    EXPECT_EQ(server.messages(target).size(), c.moved);
  }
}

TEST(AfterReadScripted, ExactCommandsAndNoConnectionWhenNothingToDo) {
  rt::Runtime rt;
  ScriptedImapServer server;
  server.set_responder([](const std::string& command) -> std::string {
    if (command == "CAPABILITY") return "* CAPABILITY IMAP4rev1 move uidplus\r\n{tag} OK done\r\n";
    return "{tag} OK done\r\n";
  });
  auto account = account_at("127.0.0.1", server.port(), MailSecurity::none);
  ASSERT_TRUE(cvn::test::run_sync(rt, apply_after_read_action(account, "INBOX", {7, 9}, MailAfterRead::none, "")));
  ASSERT_TRUE(cvn::test::run_sync(rt, apply_after_read_action(account, "INBOX", {}, MailAfterRead::remove, "")));
  EXPECT_EQ(server.connections(), 0u);

  ASSERT_TRUE(cvn::test::run_sync(rt, apply_after_read_action(account, "INBOX", {7, 9}, MailAfterRead::mark_seen, "")));
  ASSERT_TRUE(cvn::test::run_sync(rt, apply_after_read_action(account, "Sales & Co", {7}, MailAfterRead::move, "Archiv/2025")));
  ASSERT_TRUE(server.log().wait_for(12));
  EXPECT_EQ(server.log().commands(),
            (std::vector<std::string>{"LOGIN \"reader\" \"s3cret pass\"", "SELECT \"INBOX\"",
                                      "UID STORE 7,9 +FLAGS.SILENT (\\Seen)", "LOGOUT",
                                      "LOGIN \"reader\" \"s3cret pass\"", "SELECT \"Sales &- Co\"", "CAPABILITY",
                                      "UID COPY 7 \"Archiv/2025\"", "UID STORE 7 +FLAGS.SILENT (\\Deleted)",
                                      "CAPABILITY", "EXPUNGE", "LOGOUT"}))
      << "capabilities compare exactly, in capitals";
}

TEST(AfterReadScripted, SilenceAndRefusalAtEachStep) {
  rt::Runtime rt;
  ImapSettings limits;
  limits.step_timeout = std::chrono::milliseconds(1000);
  struct Case {
    MailAfterRead action;
    const char* capabilities;
    const char* command;  // prefix of the command answered by `reply`
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {MailAfterRead::mark_seen, "", "UID STORE", "", "IMAP: STORE timed out."},
      {MailAfterRead::mark_seen, "", "UID STORE", "{tag} NO [CANNOT] read-only\r\n", "IMAP store: NO [CANNOT] read-only"},
      {MailAfterRead::remove, "", "CAPABILITY", "", "IMAP: CAPABILITY timed out."},
      {MailAfterRead::remove, "", "CAPABILITY", "{tag} BAD no\r\n", "IMAP capabilities: BAD no"},
      {MailAfterRead::remove, "UIDPLUS", "UID EXPUNGE", "", "IMAP: EXPUNGE timed out."},
      {MailAfterRead::remove, "", "EXPUNGE", "{tag} NO busy\r\n", "IMAP expunge: NO busy"},
      {MailAfterRead::move, "MOVE", "UID MOVE", "", "IMAP: MOVE timed out."},
      {MailAfterRead::move, "", "UID COPY", "", "IMAP: COPY timed out."},
      {MailAfterRead::move, "", "UID STORE", "{tag} NO [CANNOT] no\r\n", "IMAP store: NO [CANNOT] no"},
      {MailAfterRead::move, "MOVE", "SELECT", "", "IMAP: SELECT timed out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " / " + c.reply);
    ScriptedImapServer server;
    const std::string caps = c.capabilities;
    const std::string prefix = c.command;
    const std::string reply = c.reply;
    server.set_responder([&](const std::string& command) -> std::string {
      if (command.starts_with(prefix)) return reply;
      if (command == "CAPABILITY") return "* CAPABILITY IMAP4rev1 " + caps + "\r\n{tag} OK done\r\n";
      return "{tag} OK done\r\n";
    });
    auto r = cvn::test::run_sync(rt, apply_after_read_action(account_at("127.0.0.1", server.port(), MailSecurity::none),
                                                             "INBOX", {3}, c.action, "Archive", limits));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_NE(server.log().verbs().back(), "LOGOUT");
  }
}

}  // namespace
}  // namespace cvn::mail

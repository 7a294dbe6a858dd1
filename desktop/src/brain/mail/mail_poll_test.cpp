#include "brain/mail/mail_poll.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "brain/mail/mail_test_util.hpp"
#include "support/scripted_imap_server.hpp"

namespace cvn::mail {
namespace {

namespace json = boost::json;
using cvn::test::DovecotServer;
using cvn::test::ImapRelay;
using cvn::test::ScriptedImapServer;
using test::account_at;
using test::small_mail;

TEST(ReadMailWatch, ParamsAndDefaults) {
  auto w = read_mail_watch(json::parse(R"({"enabled":true,"credential":" Work "})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->credential, "Work");
  EXPECT_EQ(w->mailbox, "INBOX");
  EXPECT_EQ(w->every_minutes, 5u);
  EXPECT_TRUE(w->only_unseen);

  auto full = read_mail_watch(json::parse(
      R"({"enabled":"yes","credential":"W","mailbox":" Sales ","onlyUnseen":0,"afterRead":" move","moveTo":" Done "})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->mailbox, "Sales");
  EXPECT_FALSE(full->only_unseen);
  EXPECT_EQ(full->after_read, " move") << "read as written";
  EXPECT_EQ(full->move_to, "Done");

  const std::pair<const char*, std::uint32_t> minutes[] = {
      {"0.5", 1}, {"20000", 10080}, {"-3", 5}, {"\"soon\"", 5}, {"null", 5}, {"\"15\"", 15}, {"7.9", 7}};
  for (const auto& [value, expected] : minutes) {
    SCOPED_TRACE(value);
    auto m = read_mail_watch(json::parse(std::string(R"({"enabled":true,"credential":"W","everyMinutes":)") + value + "}"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->every_minutes, expected);
  }
  for (const char* off : {R"({"credential":"W"})", R"({"enabled":0,"credential":"W"})",
                          R"({"enabled":"","credential":"W"})", R"({"enabled":true,"credential":"  "})", "[]"}) {
    EXPECT_FALSE(read_mail_watch(json::parse(off))) << off;
  }
}

TEST(MailPollState, LastUidOnlyForTheSameBoxAndValidity) {
  MailWatch w;
  w.credential = "Work";
  w.mailbox = "INBOX";
  const auto key = mail_watch_box_key(w);
  EXPECT_EQ(key, "work|INBOX");
  w.credential = "WORK";
  EXPECT_EQ(mail_watch_box_key(w), key) << "a renamed letter case keeps the state";

  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"box":"work|INBOX","uidValidity":7,"lastUid":120})", 120},
      {R"({"box":"work|INBOX","uidValidity":7.0,"lastUid":0})", 0},
      {R"({"box":"work|inbox","uidValidity":7,"lastUid":120})", std::nullopt},
      {R"({"box":"work|INBOX","uidValidity":8,"lastUid":120})", std::nullopt},
      {R"({"box":"work|INBOX","uidValidity":"7","lastUid":120})", std::nullopt},
      {R"({"box":"work|INBOX","uidValidity":7,"lastUid":-1})", std::nullopt},
      {R"({"box":"work|INBOX","uidValidity":7,"lastUid":1.5})", std::nullopt},
      {R"({"uidValidity":7,"lastUid":120})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [state, last] : cases) {
    SCOPED_TRACE(state);
    EXPECT_EQ(mail_poll_state_last_uid(json::parse(state), key, 7), last);
  }
}

class PollOnDovecot : public ::testing::Test {
 protected:
  Result<MailPollResult> poll(std::uint16_t port, const MailWatch& w, const json::value& state) {
    return cvn::test::run_sync(rt, poll_mailbox_for_new_mail(account_at("127.0.0.1", port, MailSecurity::none), w, state));
  }
  json::value state_after(const MailWatch& w, const MailPollResult& r, std::uint64_t last_uid) {
    return json::object{{"box", mail_watch_box_key(w)}, {"uidValidity", r.uid_validity}, {"lastUid", last_uid}};
  }
  static std::vector<std::uint32_t> uids(const MailPollResult& r) {
    std::vector<std::uint32_t> out;
    for (const auto& m : r.messages) out.push_back(m.uid);
    return out;
  }
  rt::Runtime rt;
  DovecotServer server;
};

TEST_F(PollOnDovecot, BaselineThenNewMailThenRecreatedMailbox) {
  MailWatch w;
  w.credential = "Work";
  w.mailbox = "Watched";
  server.create_mailbox("Watched");
  server.append("Watched", small_mail("old one"));
  server.append("Watched", small_mail("old two"));

  auto first = poll(server.plain_port(), w, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->baseline);
  EXPECT_TRUE(first->messages.empty());
  EXPECT_EQ(first->next_uid, 3u);
  EXPECT_NE(first->uid_validity, 0u);

  const auto u3 = server.append("Watched", small_mail("new unseen"));
  server.append("Watched", small_mail("new seen"), "\\Seen");
  const auto u5 = server.append("Watched", small_mail("newer unseen"));
  ImapRelay relay(server.plain_port());
  auto second = poll(relay.port(), w, state_after(w, *first, first->next_uid - 1));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->baseline);
  EXPECT_EQ(uids(*second), (std::vector<std::uint32_t>{u3, u5})) << "oldest first, unseen only";
  EXPECT_EQ(second->next_uid, 3u);
  EXPECT_EQ(second->messages.front().record.at("subject"), "new unseen");
  ASSERT_TRUE(relay.log().wait_for(5));
  EXPECT_EQ(relay.log().commands()[2], "UID SEARCH UID 3:* UNSEEN");

  // The mailbox is deleted and made again: its UIDs start anew.
  server.delete_mailbox("Watched");
  server.create_mailbox("Watched");
  server.append("Watched", small_mail("after recreation"));
  auto third = poll(server.plain_port(), w, state_after(w, *second, u5));
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->baseline);
  EXPECT_NE(third->uid_validity, second->uid_validity);
  EXPECT_EQ(third->next_uid, 2u);
}

TEST_F(PollOnDovecot, RangeBelowLastUidAndBacklogInBatches) {
  MailWatch w;
  w.credential = "Work";
  w.mailbox = "INBOX";
  w.only_unseen = false;
  server.append("INBOX", small_mail("only"));
  auto base = poll(server.plain_port(), w, nullptr);
  ASSERT_TRUE(base);

  // The highest UID is 1, below the range 6:*, which the server answers with 1.
  auto none = poll(server.plain_port(), w, state_after(w, *base, 5));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->messages.empty());
  EXPECT_EQ(none->next_uid, 6u);

  std::vector<std::uint32_t> fresh;
  for (int i = 0; i < 25; ++i) fresh.push_back(server.append("INBOX", small_mail("backlog " + std::to_string(i))));
  auto batch = poll(server.plain_port(), w, state_after(w, *base, 1));
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(uids(*batch), std::vector<std::uint32_t>(fresh.begin(), fresh.begin() + 20));
}

TEST(PollScripted, NoUidNextNorUidValidity) {
  rt::Runtime rt;
  MailWatch w;
  w.credential = "Work";
  w.mailbox = "INBOX";
  struct Case {
    const char* search_answer;
    json::value state;
    bool baseline;
    std::uint64_t next_uid;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"* SEARCH\r\n", nullptr, true, 1, {"SELECT \"INBOX\"", "UID SEARCH ALL", "LOGOUT"}},
      {"* SEARCH 4 9\r\n", nullptr, true, 10, {"SELECT \"INBOX\"", "UID SEARCH ALL", "LOGOUT"}},
      {"* SEARCH 4294967295\r\n", nullptr, true, 4294967295u, {"SELECT \"INBOX\"", "UID SEARCH ALL", "LOGOUT"}},
      {"* SEARCH 9\r\n", json::parse(R"({"box":"work|INBOX","uidValidity":0,"lastUid":9})"), false, 10,
       {"SELECT \"INBOX\"", "UID SEARCH UID 10:* UNSEEN", "LOGOUT"}},
      {"* SEARCH 4294967295\r\n", json::parse(R"({"box":"work|INBOX","uidValidity":0,"lastUid":4294967295})"), false,
       4294967295u, {"SELECT \"INBOX\"", "UID SEARCH UID 4294967295:* UNSEEN", "LOGOUT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search_answer);
    ScriptedImapServer server;
    const std::string answer = c.search_answer;
    server.set_responder([&](const std::string& command) -> std::string {
      if (command.starts_with("SELECT")) return "* 0 EXISTS\r\n{tag} OK [READ-WRITE] done\r\n";
      if (command.starts_with("UID SEARCH")) return answer + "{tag} OK done\r\n";
      return "{tag} OK done\r\n";
    });
    auto r = cvn::test::run_sync(
        rt, poll_mailbox_for_new_mail(account_at("127.0.0.1", server.port(), MailSecurity::none), w, c.state));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->baseline, c.baseline);
    EXPECT_EQ(r->uid_validity, 0u);
    EXPECT_EQ(r->next_uid, c.next_uid);
    EXPECT_TRUE(r->messages.empty());
    ASSERT_TRUE(server.log().wait_for(c.commands.size() + 1));
    auto commands = server.log().commands();
    commands.erase(commands.begin());  // LOGIN
    EXPECT_EQ(commands, c.commands);
  }
}

TEST(ApplyWatchAfterRead, UsesTheWatchesActionAndTarget) {
  rt::Runtime rt;
  ScriptedImapServer server;
  MailWatch w;
  w.credential = "Work";
  w.mailbox = "INBOX";
  w.after_read = "move";
  w.move_to = "Done";
  server.set_responder([](const std::string& command) -> std::string {
    if (command == "CAPABILITY") return "* CAPABILITY IMAP4rev1 MOVE\r\n{tag} OK done\r\n";
    return "{tag} OK done\r\n";
  });
  auto account = account_at("127.0.0.1", server.port(), MailSecurity::none);
  ASSERT_TRUE(cvn::test::run_sync(rt, apply_watch_after_read(account, w, {4, 5})));
  ASSERT_TRUE(server.log().wait_for(5));
  EXPECT_EQ(server.log().commands()[3], "UID MOVE 4,5 \"Done\"");

  w.after_read = "Move";
  ASSERT_TRUE(cvn::test::run_sync(rt, apply_watch_after_read(account, w, {4})));
  EXPECT_EQ(server.connections(), 1u) << "an unknown action does nothing";
}

}  // namespace
}  // namespace cvn::mail

#include "brain/chat/cloud_chat_state.hpp"

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_notify.hpp"
#include "brain/chat/cloud_chat_test_util.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::chat {
namespace {

using store::UiLanguage;
using store::test::eventually;
using store::test::J;

TEST(ChatUnread, TooltipsAndBadge) {
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::english, 0), "Corvane");
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::german, 0), "Corvane");
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::english, 1), "Corvane — 1 unread message");
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::german, 1), "Corvane — 1 ungelesene Nachricht");
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::english, 12), "Corvane — 12 unread messages");
  EXPECT_EQ(tray_unread_tooltip(UiLanguage::arabic, 7), "Corvane — رسائل غير مقروءة: 7");

  const auto px = unread_badge_image();
  const auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * 16 + x) * 4)]; };
  EXPECT_EQ(at(0, 0)[3], 0);                                                                 // corner
  EXPECT_EQ(std::vector<int>(at(7, 7), at(7, 7) + 4), (std::vector<int>{229, 57, 53, 255}));  // centre
  EXPECT_EQ(std::vector<int>(at(2, 5), at(2, 5) + 4), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<int>(at(1, 4), at(1, 4) + 4), (std::vector<int>{229, 57, 53, 29}));
}

struct StateFixture : ::testing::Test {
  cvn::test::ScriptedHttpServer server;
  test::ChatFixture chat{server.url("/")};
  brain::Brain& b = *chat.brain;
};

using ChatStateInbox = StateFixture;

TEST_F(ChatStateInbox, InboxTakenInAndPublished) {
  const std::string a = "11111111-1111-4111-8111-111111111111", g = "22222222-2222-4222-8222-222222222222";
  apply_inbox_to_chat_state(b, J(R"({"chats":[{"id":")" + a + R"(","kind":"direct","title":"Ana","muted":true,"last_seq":9},
      {"id":")" + g + R"(","kind":"group","title":"Team","last_seq":4}],
      "contacts":[{"person":{"id":"33333333-3333-4333-8333-33333333333A"},"call_address":"call:ana"},{"call_address":"x"}],
      "unread_total":3})"));
  apply_inbox_to_chat_state(b, J(R"({"chats":[{"id":")" + a + R"(","kind":"direct","title":"Ana","last_seq":2}],"unread_total":1})"));
  {
    auto& st = chat_state(b);
    std::lock_guard lock(st.mutex);
    EXPECT_TRUE(st.muted_chats.empty());
    EXPECT_EQ(st.chat_titles.size(), 2u);  // a chat that left the list keeps its title
    EXPECT_EQ(st.highest_seq[a], 9);       // the higher value stays
    EXPECT_TRUE(st.contact_call_addresses.empty());
    EXPECT_EQ(st.unread_total, 1);
  }
  // Not an inbox: nothing changes, nothing is published.
  const auto published = chat.posted.size();
  apply_inbox_to_chat_state(b, J(R"({"chats":"nope","unread_total":50})"));
  EXPECT_EQ(chat.posted.size(), published);
  const auto unread = chat.posted_of_type("chat_unread");
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread.back(), J(R"({"type":"chat_unread","total":1})"));
  EXPECT_EQ(chat.tooltips.all().back(), "Corvane — 1 unread message");
  EXPECT_EQ(chat.badges.all(), (std::vector<bool>{true, true}));
}

TEST_F(ChatStateInbox, RefreshesAreMerged) {
  server.set_responder([](const cvn::test::RecordedRequest&) {
    return cvn::test::ScriptedReply::json(200, R"({"chats":[],"unread_total":4})");
  });
  for (int i = 0; i < 5; ++i) schedule_unread_refresh(b);
  ASSERT_TRUE(server.wait_for_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/device/chats");
  EXPECT_TRUE(eventually([&] { return chat.posted_of_type("chat_unread").size() == 1; }));
}

TEST_F(ChatStateInbox, SignInStartsOneSocketTaskAndSignOutStopsIt) {
  sync_live_chat_socket(b);
  sync_live_chat_socket(b);
  EXPECT_EQ(live_chat_generation(b), 1u);
  EXPECT_FALSE(live_chat_task_done(b));
  chat.sign_out();
  sync_live_chat_socket(b);
  EXPECT_EQ(live_chat_generation(b), 2u);
  EXPECT_TRUE(eventually([&] { return live_chat_task_done(b); }));
  EXPECT_EQ(chat.posted_of_type("chat_unread").back(), J(R"({"type":"chat_unread","total":0})"));
  EXPECT_EQ(chat.posted_of_type("chat_status").back(), J(R"({"type":"chat_status","connected":false})"));
  EXPECT_EQ(chat.tooltips.all().back(), "Corvane");
  EXPECT_FALSE(chat.badges.all().back());
  sync_live_chat_socket(b);  // signed out, nothing running: nothing
  EXPECT_EQ(live_chat_generation(b), 2u);
}

using ChatNotify = StateFixture;

TEST_F(ChatNotify, WhoIsToldAndHow) {
  const std::string group = "22222222-2222-4222-8222-222222222222", direct = "11111111-1111-4111-8111-111111111111";
  apply_inbox_to_chat_state(b, J(R"({"chats":[{"id":")" + group + R"(","kind":"group","title":"Team","last_seq":9,"muted":true},
      {"id":")" + direct + R"(","kind":"direct","title":"Bo","last_seq":0}],"unread_total":0})"));
  struct Case {
    std::string name;
    std::string chat;
    std::string message;
    std::optional<std::string> focus;
    std::optional<bool> window_focused;
    std::string want;  // "title|body" or "" for no notification
  };
  const Case cases[] = {
      {"old seq", group, R"({"seq":5,"sender_name":"Ana","mentions_me":true,"body":"x"})", {}, {}, ""},
      {"muted, mention", group, R"({"seq":10,"sender_name":"Ana","mentions_me":true,"body":"hi"})", {}, {},
       "Ana mentioned you @ Team|hi"},
      {"same message again", group, R"({"seq":10,"sender_name":"Ana","mentions_me":true,"body":"hi"})", {}, {}, ""},
      {"muted, no mention", group, R"({"seq":11,"sender_name":"Ana","body":"hi"})", {}, {}, ""},
      {"mine", direct, R"({"seq":1,"mine":true,"body":"x"})", {}, {}, ""},
      {"direct, no name", direct, R"({"seq":2,"sender_name":"","body":"yo"})", {}, {}, "Bo|yo"},
      {"system", direct, R"({"seq":3,"kind":"system","body":"x"})", {}, {}, ""},
      {"in view, window focused", direct, R"({"seq":4,"sender_name":"Bo","body":"x"})", direct, true, ""},
      {"other chat focused", direct, R"({"seq":5,"sender_name":"Bo","body":"x"})", group, true, "Bo|x"},
      {"window in background", direct, R"({"seq":6,"sender_name":"Bo","body":"x"})", direct, false, "Bo|x"},
      {"ringing without address", direct, R"({"seq":7,"kind":"call","call":{"outcome":"ringing"}})", {}, {}, ""},
      {"unreadable", direct, R"({"seq":8,"kind":"image","unreadable":true,"body":""})", {}, {}, "Bo|🔒 New message"},
  };
  for (const auto& c : cases) {
    set_focused_chat(b, c.focus);
    chat.window_focused = c.window_focused;
    const auto before = chat.notes.size();
    const auto message = J(c.message);
    cvn::test::run_sync(chat.runtime,
                        notify_incoming_chat_message(b, c.chat, *read_record<MessageView>(message), message));
    const auto notes = chat.notes.all();
    const std::string got = notes.size() > before ? notes.back().first + "|" + notes.back().second : "";
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ChatNotifyBody, Texts) {
  struct Case {
    std::string message;
    UiLanguage language;
    std::string want;
  };
  const Case cases[] = {
      {R"({"kind":"image","body":"  look "})", UiLanguage::english, "📷 Photo · look"},
      {R"({"kind":"file"})", UiLanguage::german, "📄 Datei"},
      {R"({"kind":"file","attachment":{"name":"a.pdf"},"body":"see"})", UiLanguage::english, "📄 a.pdf · see"},
      {R"({"kind":"voice","body":"ignored"})", UiLanguage::arabic, "🎤 رسالة صوتية"},
      {R"({"kind":"call","call":{"outcome":"missed"}})", UiLanguage::english, "📞 Missed call"},
      {R"({"kind":"call","call":{"outcome":"answered"}})", UiLanguage::german, "📞 Anruf"},
      {R"({"kind":"text","body":"   "})", UiLanguage::english, "New message"},
      {R"({"kind":"text","body":")" + std::string(161, 'x') + R"("})", UiLanguage::english, std::string(160, 'x') + "…"},
      {R"({"kind":"text","body":")" + std::string(160, 'x') + R"("})", UiLanguage::english, std::string(160, 'x')},
  };
  for (const auto& c : cases) {
    const auto m = J(c.message);
    EXPECT_EQ(chat_notification_body(*read_record<MessageView>(m), m, c.language), c.want) << c.message;
  }
}

}  // namespace
}  // namespace cvn::chat

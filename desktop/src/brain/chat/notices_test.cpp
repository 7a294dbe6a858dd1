#include "brain/chat/notices.hpp"

#include <gtest/gtest.h>

#include "brain/chat/router_test_util.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

using cvn::test::J;

TEST(Notices, NotificationTextsAreCollapsedAndCut) {
  EXPECT_EQ(notification_texts("  \t ", "body"), std::nullopt);
  const std::string t81(81, 't');
  auto texts = notification_texts(t81, std::string(121, 'b'));
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->first, std::string(79, 't') + "…");
  EXPECT_EQ(texts->second, std::string(119, 'b') + "…");
  EXPECT_EQ(notification_texts(std::string(80, 't'), " a \n b ")->first, std::string(80, 't'));
  EXPECT_EQ(notification_texts("x", " a \n b ")->second, "a b");
  EXPECT_EQ(cut_with_ellipsis("äöü äöü", 5), "äöü …");
}

TEST(Notices, AtMostThreeAskNotificationsInTenSeconds) {
  std::deque<MonoTime> shown;
  const MonoTime t0{};
  EXPECT_TRUE(allow_desktop_notification(shown, t0, false, true));
  EXPECT_TRUE(allow_desktop_notification(shown, t0 + 1s, true, false));
  EXPECT_TRUE(allow_desktop_notification(shown, t0 + 2s, false, false));
  EXPECT_FALSE(allow_desktop_notification(shown, t0 + 9s, false, false));
  EXPECT_EQ(shown.size(), 3u);  // the refused one is not recorded
  EXPECT_TRUE(allow_desktop_notification(shown, t0 + 10s, false, false));
  // The person is looking: refused and not recorded.
  EXPECT_FALSE(allow_desktop_notification(shown, t0 + 30s, true, true));
  EXPECT_EQ(shown.size(), 3u);
}

TEST(Notices, NotifyAskFollowsVisibilityFocusAndTheRate) {
  test::RouterFixture f;
  std::vector<std::string> shown;
  bool focused = true;
  f.hooks([&](RouterHooks& h) {
    h.main_window_has_focus = [&](brain::Brain&) -> boost::asio::awaitable<Result<bool>> { co_return focused; };
    h.show_desktop_notification = [&](brain::Brain&, const std::string& t, const std::string& b) {
      shown.push_back(t + "|" + b);
    };
  });
  const auto ask = [&](std::string_view json) {
    cvn::test::run_sync(f.runtime, handle_notify_ask(f.brain, J(json).as_object()));
  };
  ask(R"({"title":"Q","body":"b","visible":"yes"})");
  EXPECT_TRUE(shown.empty());
  ask(R"({"title":"Q","body":"b","visible":0})");
  focused = false;
  ask(R"({"title":"Q2","visible":true})");
  f.hooks([](RouterHooks& h) {
    h.main_window_has_focus = [](brain::Brain&) -> boost::asio::awaitable<Result<bool>> {
      co_return fail("no main window");
    };
  });
  ask(R"({"title":"Q3","visible":true})");
  ask(R"({"title":"Q4"})");
  EXPECT_EQ(shown, (std::vector<std::string>{"Q|b", "Q2|", "Q3|"}));
}

// Without a focus hook of its own the router asks the desktop shell, on its
// main thread, whether the main window has the focus; no main window counts
// as not focused.
TEST(Notices, NotifyAskAsksTheDesktopForTheMainWindowsFocus) {
  store::test::StoreFixture files;
  host::HeadlessHost host;
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  brain::BrainContext context;
  context.store = files.open();
  context.runtime = &runtime;
  context.data_folder = files.data();
  context.host = &host;
  auto b = std::make_shared<brain::Brain>(std::move(context), nullptr);
  // The ask waits for the host's main thread, which is this one.
  const auto ask = [&](std::string_view title) {
    auto asking = handle_notify_ask(b, bj::object{{"title", title}, {"visible", true}});
    auto done = boost::asio::co_spawn(runtime.executor(), std::move(asking), boost::asio::use_future);
    while (done.wait_for(1ms) != std::future_status::ready) host.drain();
    done.get();
    host.drain();  // the notification it handed over
  };

  ask("no window");
  ASSERT_TRUE(host.create_window(host::WindowOptions{.label = "main"}));
  ask("focused");
  ASSERT_TRUE(host.create_window(host::WindowOptions{.label = "panel"}));  // takes the focus
  ask("panel focused");
  ASSERT_TRUE(host.focus("main"));
  ASSERT_TRUE(host.hide("main"));
  ask("hidden");
  std::vector<std::string> titles;
  for (const auto& [title, body] : host.notifications()) titles.push_back(title);
  EXPECT_EQ(titles, (std::vector<std::string>{"no window", "panel focused", "hidden"}));
}

TEST(Notices, ReplayedCardsCarryWhatIsLeftOfTheirTime) {
  const MonoTime t0{};
  const auto card = [&](std::string_view json, std::optional<std::string> conv, MonoTime created) {
    return PendingApproval{J(json), std::move(conv), created};
  };
  const MonoTime now = t0 + 120s;
  EXPECT_EQ(json::dump(replayed_card(card(R"({"id":"a","ttlMs":60000})", "c_1", now - 59500ms), now)),
            R"({"id":"a","ttlMs":1000,"conv":"c_1","replay":true})");
  EXPECT_EQ(json::dump(replayed_card(card(R"({"id":"a","ttlMs":60000})", "c_1", now - 120s), now)),
            R"({"id":"a","ttlMs":1000,"conv":"c_1","replay":true})");
  EXPECT_EQ(json::dump(replayed_card(card(R"({"id":"a","ttlMs":60000})", std::nullopt, now - 10s), now)),
            R"({"id":"a","ttlMs":50000,"replay":true})");
  EXPECT_EQ(json::dump(replayed_card(card(R"({"id":"a","conv":"c_9"})", "c_1", now), now)),
            R"({"id":"a","conv":"c_9","replay":true})");
  EXPECT_EQ(json::dump(replayed_card(card(R"({"id":"a","ttlMs":"soon"})", std::nullopt, now), now)),
            R"({"id":"a","ttlMs":"soon","replay":true})");
  EXPECT_EQ(json::dump(replayed_card(card(R"("text")", "c_1", now), now)), R"("text")");
}

TEST(Notices, ReplaySendsTheConversationsCardsOldestFirst) {
  test::RouterFixture f;
  const MonoTime t0 = std::chrono::steady_clock::now();
  {
    auto& pending = f.brain->state<PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    pending.entries["b"] = {J(R"({"type":"confirm","id":"b"})"), "c_1", t0};
    pending.entries["a"] = {J(R"({"type":"confirm","id":"a"})"), std::nullopt, t0};
    pending.entries["z"] = {J(R"({"type":"confirm","id":"z"})"), "c_1", t0 - 1s};
    pending.entries["o"] = {J(R"({"type":"confirm","id":"o"})"), "orrin:e", t0 - 2s};
    pending.entries["x"] = {J(R"({"type":"confirm","id":"x"})"), "c_2", t0 - 3s};
  }
  replay_pending_cards(*f.brain, "c_1");  // no side panel yet: nothing
  f.connect();
  replay_pending_cards(*f.brain, "c_1");
  EXPECT_EQ(f.page(), (std::vector<std::string>{R"({"type":"confirm","id":"z","conv":"c_1","replay":true})",
                                                R"({"type":"confirm","id":"a","replay":true})",
                                                R"({"type":"confirm","id":"b","conv":"c_1","replay":true})"}));
  f.sink->clear();
  replay_pending_cards(*f.brain, std::nullopt);
  EXPECT_EQ(f.page().size(), 4u);  // all but the Orrin card
  EXPECT_EQ(pending_cards_outside_orrin(*f.brain).size(), 4u);
}

TEST(Notices, ANoticeHasOnlyTheFieldsGiven) {
  test::RouterFixture f;
  f.connect();
  post_ui_info(*f.brain, "plain");
  post_ui_info(*f.brain, "full", "notice", "open-settings");
  EXPECT_EQ(f.page(), (std::vector<std::string>{
                          R"({"type":"info","text":"plain"})",
                          R"({"type":"info","text":"full","level":"notice","action":"open-settings"})"}));
}

}  // namespace
}  // namespace cvn::chat

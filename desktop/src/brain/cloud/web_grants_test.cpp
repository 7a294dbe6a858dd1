#include "brain/cloud/web_grants.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "brain/brain.hpp"
#include "brain/cloud/link_settings.hpp"
#include "common/json.hpp"
#include "context/command_names.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/store_fixture.hpp"
#include "ui/app_state.hpp"
#include "ui/command_table.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// What the pages were told, by event name.
class EventSink final : public ui::UiEventSink {
 public:
  void emit_to(const std::string&, const std::string&, bj::value) override {}
  void emit_to_own(const std::string& event, bj::value payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
  }
  std::vector<bj::value> of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<bj::value> out;
    for (const auto& [event, payload] : events_)
      if (event == name) out.push_back(payload);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bj::value>> events_;
};

struct GrantApp : store::test::StoreFixture {
  host::HeadlessHost desktop;
  rt::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000))};
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  std::shared_ptr<store::JsonStore> store = open();
  std::shared_ptr<EventSink> sink = std::make_shared<EventSink>();
  std::shared_ptr<brain::Brain> brain;
  ui::CommandTable table;

  GrantApp() {
    desktop.states().manage(std::make_shared<ui::AppState>(data(), store, "test", sink));
    brain::BrainContext context;
    context.store = store;
    context.runtime = &runtime;
    context.data_folder = data();
    context.host = &desktop;
    brain = std::make_shared<brain::Brain>(std::move(context), nullptr);
    CloudLinkSettings settings;
    settings.clock = &clock;
    configure_cloud_link(*brain, settings);
    register_web_grant_commands(table);
  }
  ~GrantApp() { runtime.stop(); }

  std::int64_t now() const { return clock.wall_ms(); }
  void add_grant(std::string id, std::int64_t expires_at) {
    auto& state = brain->state<RemoteState>();
    std::lock_guard lock(state.mutex);
    state.grants.push_back(WebGrant{std::move(id), "app", "/p", now(), expires_at});
  }
  Result<bj::value> command(std::string_view name, bj::object args = {}) {
    const auto& slot = table.slot(*context::command_index(name));
    auto f = boost::asio::co_spawn(runtime.executor(),
                                   slot.async(ui::CommandContext(desktop, runtime, "main"), ui::Payload(std::move(args))),
                                   boost::asio::use_future);
    return f.get();
  }
  static std::vector<std::string> ids(const bj::value& list) {
    std::vector<std::string> out;
    for (const auto& g : list.as_array()) out.emplace_back(g.at("id").as_string());
    return out;
  }
};

using Ids = std::vector<std::string>;

TEST(WebGrantCommands, AnswersWithoutTheBrainAndChecksTheRevokeFirst) {
  GrantApp app;  // the brain is not in the application's states
  EXPECT_EQ(app.command("ide_web_grants_list").error(), "The brain is not ready yet.");
  EXPECT_EQ(app.command("ide_web_grant_revoke", {{"id", "  "}}).error(), "Say which grant to end (id), or all.");
  EXPECT_EQ(app.command("ide_web_grant_revoke").error(), "Say which grant to end (id), or all.");
  EXPECT_EQ(app.command("ide_web_grant_revoke", {{"id", "g"}}).error(), "The brain is not ready yet.");
  EXPECT_EQ(app.command("ide_web_activity").error(), "The brain is not ready yet.");
}

TEST(WebGrantCommands, ListingRevokingAndExpiry) {
  GrantApp app;
  app.desktop.states().manage(app.brain);
  const auto changed = [&] { return app.sink->of("ide_web_grants_changed").size(); };
  app.add_grant("late", app.now() + 90'000);
  app.add_grant("now", app.now());  // expires at the current millisecond
  app.add_grant("soon", app.now() + 30'000);
  app.add_grant("later", app.now() + 60'000);

  // The first listing drops the expired grant and says so once.
  EXPECT_EQ(GrantApp::ids(*app.command("ide_web_grants_list")), (Ids{"soon", "later", "late"}));
  EXPECT_EQ(changed(), 1u);
  EXPECT_EQ(GrantApp::ids(*app.command("ide_web_grants_list")), (Ids{"soon", "later", "late"}));
  EXPECT_EQ(changed(), 1u);
  EXPECT_EQ(GrantApp::ids(app.sink->of("ide_web_grants_changed").back()), (Ids{"soon", "later", "late"}));

  const struct {
    const char* what;
    bj::object args;
    std::int64_t advance_ms;
    Ids left;
    std::size_t events;
  } steps[] = {
      {"an unknown id changes nothing", {{"id", "nope"}}, 0, {"soon", "later", "late"}, 1},
      {"an id with blanks around it", {{"id", "  later "}}, 0, {"soon", "late"}, 2},
      {"an unknown id while one expired prunes", {{"id", "nope"}}, 30'000, {"late"}, 3},
      {"all ends every grant, the id ignored", {{"id", "x"}, {"all", true}}, 0, {}, 4},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    app.clock.advance(std::chrono::milliseconds(s.advance_ms));
    auto answer = app.command("ide_web_grant_revoke", s.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(GrantApp::ids(*answer), s.left);
    EXPECT_EQ(changed(), s.events);
  }
}

TEST(WebGrantCommands, ActivityRingKeepsTheNewest200OldestFirst) {
  GrantApp app;
  app.desktop.states().manage(app.brain);
  for (int i = 0; i < 250; ++i)
    record_web_activity(*app.brain, WebActivity{.id = std::to_string(i), .at = i, .app = "a", .tool = "ide_read",
                                                .summary = "s", .verdict = "ran"});
  const auto list = app.command("ide_web_activity");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->as_array().size(), 200u);
  EXPECT_EQ(list->as_array().front().at("id"), "50");
  EXPECT_EQ(list->as_array().back().at("id"), "249");
  // Optional members are left out when empty; the listing emits nothing.
  EXPECT_EQ(json::dump(list->as_array().front()),
            R"({"id":"50","at":50,"app":"a","tool":"ide_read","summary":"s","verdict":"ran"})");
  EXPECT_EQ(app.sink->of("ide_web_activity_changed").size(), 250u);
  EXPECT_EQ(app.command("ide_web_activity")->as_array().size(), 200u);
  EXPECT_EQ(app.sink->of("ide_web_activity_changed").size(), 250u);
}

TEST(WebGrants, CreateReplacesFindsAndLapses) {
  GrantApp app;
  app.brain->state<RemoteState>().expiry_slack = 0ms;
  const auto first = create_web_grant(*app.brain, "app", "/p", 15);
  const auto second = create_web_grant(*app.brain, "app", "/p", 60);
  EXPECT_NE(first, second);
  EXPECT_EQ(find_web_grant(*app.brain, "app", "/p"), second);
  EXPECT_EQ(find_web_grant(*app.brain, "other", "/p"), std::nullopt);
  const auto grants = prune_web_grants(*app.brain);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].expires_at - grants[0].created_at, 60 * 60'000);
  app.clock.advance(std::chrono::minutes(60));
  EXPECT_EQ(find_web_grant(*app.brain, "app", "/p"), std::nullopt);
}

TEST(WebGrants, CallRootsMarksAndRunningRequests) {
  GrantApp app;
  auto& b = *app.brain;
  remember_call_root(b, "r1", "/proj");
  EXPECT_EQ(json::dump(apply_call_root(b, "r1", "ide_write", bj::object{{"path", "a"}})),
            R"({"path":"a","root":"/proj"})");
  // Taken once.
  EXPECT_EQ(json::dump(apply_call_root(b, "r1", "ide_write", bj::object{})), "{}");
  remember_call_root(b, "r2", "/proj");
  EXPECT_EQ(json::dump(apply_call_root(b, "r2", "ide_agent_stop", bj::object{{"run", "x"}})), R"({"run":"x"})");

  mark_call_preapproved(b, "r3");
  EXPECT_TRUE(take_call_preapproved(b, "r3"));
  EXPECT_FALSE(take_call_preapproved(b, "r3"));

  auto forgotten = register_running_request(b, "q1");
  forget_running_request(b, "q1");
  cancel_running_request(b, "q1");
  EXPECT_FALSE(forgotten.is_cancelled());
  auto replaced = register_running_request(b, "q2");
  auto current = register_running_request(b, "q2");
  cancel_running_request(b, "q2");
  EXPECT_TRUE(current.is_cancelled());
  EXPECT_FALSE(replaced.is_cancelled());

  record_web_activity(b, WebActivity{.id = "e1", .tool = "ide_write", .verdict = "ran"});
  remember_call_root(b, "e1", "/proj");
  finish_web_activity(b, "e1", std::nullopt);
  EXPECT_EQ(app.sink->of("ide_web_activity_changed").size(), 1u);
  finish_web_activity(b, "e1", std::string("disk full"));
  ASSERT_EQ(app.sink->of("ide_web_activity_changed").size(), 2u);
  EXPECT_EQ(app.sink->of("ide_web_activity_changed").back().at("error"), "disk full");
  EXPECT_EQ(json::dump(apply_call_root(b, "e1", "ide_write", bj::object{})), "{}");
}

}  // namespace
}  // namespace cvn::cloud

#include "brain/tools/confirmation_cards.hpp"

#include "brain/chat/notices.hpp"
#include "brain/tools/governed_test_util.hpp"

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

using CardTest = GovernedFixture;

bj::value action(std::string_view kind) { return bj::object{{"name", kind}, {"args", bj::object{}}}; }

// Who may answer which card: origins × restricted kinds × the remote
// approval scope × approve or decline.
TEST_F(CardTest, AnswerIsAcceptedOnlyFromAllowedOrigins) {
  struct Row {
    std::string_view kind;
    std::string_view host;
    std::string_view origin;
    std::string_view scope;
    bool approved;
    bool code_studio_remote;
    bool settles;
  };
  const Row rows[] = {
      {"click", "shop.example", "local", "all", true, false, true},
      {"delegate", "", "local", "all", true, false, true},
      {"delegate", "", "remote", "all", true, false, false},
      {"delegate", "", "rules", "all", true, false, false},
      {"delegate", "", "tamsel", "all", true, false, false},
      {"delegate", "", "remote", "all", false, false, true},
      {"share_screen", "", "remote", "all", true, false, false},
      {"share_screen", "", "remote", "none", false, false, false},
      {"share_screen", "", "remote", "browser-only", false, false, true},
      {"code_studio_from_web", "", "remote", "all", true, false, false},
      {"code_studio_from_web", "", "remote", "all", true, true, true},
      {"click", "shop.example", "remote", "none", true, false, false},
      {"click", "shop.example", "remote", "browser-only", true, false, true},
      {"run_command", "system", "remote", "browser-only", true, false, false},
      {"run_command", "system", "remote", "browser-only", false, false, false},
      {"run_command", "system", "remote", "all", true, false, true},
      {"run_command", "system", "rules", "none", true, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " from " + std::string(row.origin) + " scope " + std::string(row.scope) +
                 (row.approved ? " approve" : " decline"));
    settings(row.code_studio_remote ? R"({"codeStudioRemoteApprove":true})" : "{}");
    fx.brain->set_remote_approval_scope(std::string(row.scope));
    const std::size_t seen = page("confirm").size();
    auto waiting = start(request_confirmation(*fx.brain, "card-" + std::to_string(seen), action(row.kind),
                                              std::string(row.host), std::nullopt));
    const std::string id = card(seen);
    ASSERT_FALSE(id.empty());
    const ConfirmAnswer given{.minutes = 30, .control = true, .approved = row.approved, .always = true};
    if (row.origin == "local") {
      answer(id, row.approved, true);
    } else {
      EXPECT_EQ(resolve_tool_approval(*fx.brain, id, given, row.origin), row.settles);
    }
    if (row.settles) {
      ASSERT_TRUE(ready(waiting));
      const auto got = waiting.get();
      EXPECT_EQ(got.approved, row.approved);
      // A remote answer carries neither "always" nor minutes.
      if (row.origin == "remote") {
        EXPECT_FALSE(got.always);
        EXPECT_EQ(got.minutes, 0u);
        EXPECT_EQ(got.control, std::optional<bool>(true));
      }
      EXPECT_FALSE(card_pending(id));
    } else {
      EXPECT_TRUE(card_pending(id));
      EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
      EXPECT_TRUE(resolve_tool_approval(*fx.brain, id, {}, "local"));
      ASSERT_TRUE(ready(waiting));
      EXPECT_FALSE(waiting.get().approved);
    }
  }
  // An id that is not pending changes nothing.
  const auto resolved = page("confirm_resolved").size();
  EXPECT_FALSE(resolve_tool_approval(*fx.brain, "never-asked", {.approved = true}, "local"));
  EXPECT_EQ(page("confirm_resolved").size(), resolved);
}

TEST_F(CardTest, CardShapeAndExpiry) {
  auto unlimited = start(request_confirmation(*fx.brain, "a", action("click"), "shop.example", std::nullopt));
  ASSERT_EQ(card(), "a");
  EXPECT_FALSE(page("confirm")[0].contains("ttlMs"));
  EXPECT_EQ(json::dump(page("confirm")[0]),
            R"({"type":"confirm","id":"a","action":{"name":"click","args":{}},"host":"shop.example"})");

  auto limited = start(request_confirmation(*fx.brain, "b", action("click"), "", 1500ms));
  ASSERT_EQ(card(1), "b");
  EXPECT_EQ(page("confirm")[1].at("ttlMs"), 1500);
  ASSERT_TRUE(ready(limited));
  EXPECT_EQ(limited.get(), ConfirmAnswer{});
  EXPECT_FALSE(card_pending("b"));
  const auto resolved = page("confirm_resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(json::dump(resolved[0]), R"({"type":"confirm_resolved","id":"b","approved":false,"reason":"expired"})");

  // The card without a limit still waits; answers with its minutes cut to 1440.
  EXPECT_EQ(unlimited.wait_for(0s), std::future_status::timeout);
  fx.post(J(R"({"type":"confirm_response","id":"a","approved":1,"always":"yes","minutes":5000,"control":false})"));
  ASSERT_TRUE(ready(unlimited));
  EXPECT_EQ(unlimited.get(), (ConfirmAnswer{.minutes = 1440, .control = false, .approved = true, .always = true}));
  EXPECT_EQ(json::dump(page("confirm_resolved").back()), R"({"type":"confirm_resolved","id":"a","approved":true})");
}

TEST_F(CardTest, StopAnswersOnlyTheCardsOfTheStoppedRuns) {
  const std::string first = admit("c1");
  const std::string second = admit();
  const std::string other = admit("c2");
  auto a = start_in_run(first, request_confirmation(*fx.brain, "a", action("click"), "", std::nullopt));
  auto b = start_in_run(second, request_confirmation(*fx.brain, "b", action("click"), "", std::nullopt));
  auto c = start_in_run(other, request_confirmation(*fx.brain, "c", action("click"), "", std::nullopt));
  auto outside = start(request_confirmation(*fx.brain, "d", action("click"), "", std::nullopt));
  ASSERT_TRUE(eventually([&] { return card_pending("a") && card_pending("b") && card_pending("c") && card_pending("d"); }));

  agent::stop_agent_runs(*fx.brain, agent::RunSelector::run(first));
  ASSERT_TRUE(ready(a));
  EXPECT_FALSE(a.get().approved);
  EXPECT_TRUE(card_pending("b"));
  EXPECT_EQ(json::dump(page("confirm_resolved").at(0)), R"({"type":"confirm_resolved","id":"a","approved":false})");

  agent::stop_agent_runs(*fx.brain, agent::RunSelector::of_conversation("c2"));
  ASSERT_TRUE(ready(c));
  EXPECT_FALSE(c.get().approved);
  // Another run's card and a card of no run stay.
  EXPECT_TRUE(card_pending("b"));
  EXPECT_TRUE(card_pending("d"));

  // A stop requested before asking answers at once and shows nothing.
  const std::size_t shown = page("confirm").size();
  auto late = start_in_run(first, request_confirmation(*fx.brain, "e", action("click"), "", std::nullopt));
  ASSERT_TRUE(ready(late));
  EXPECT_FALSE(late.get().approved);
  EXPECT_EQ(page("confirm").size(), shown);

  agent::stop_agent_runs(*fx.brain, agent::RunSelector::every());
  ASSERT_TRUE(ready(b));
  EXPECT_TRUE(card_pending("d"));
  EXPECT_TRUE(resolve_tool_approval(*fx.brain, "d", {}, "local"));
  ASSERT_TRUE(ready(outside));
}

TEST_F(CardTest, SameIdReplacesTheWaitingCardAndReplayListsIt) {
  auto first = start(request_confirmation(*fx.brain, "same", action("click"), "one.example", std::nullopt));
  ASSERT_TRUE(eventually([&] { return card_pending("same"); }));
  auto second = start(request_confirmation(*fx.brain, "same", action("fill"), "two.example", std::nullopt));
  ASSERT_TRUE(ready(first));
  EXPECT_FALSE(first.get().approved);
  ASSERT_TRUE(eventually([&] { return page("confirm").size() == 2; }));

  // What the side panel gets when it asks again for the waiting cards.
  auto& pending = fx.brain->state<chat::PendingApprovals>();
  std::vector<bj::value> replay;
  {
    std::lock_guard lock(pending.mutex);
    replay = chat::collect_pending_cards(pending.entries, std::nullopt, pending.now());
  }
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay[0].at("host"), "two.example");
  EXPECT_EQ(replay[0].at("replay"), true);

  answer("same", true);
  ASSERT_TRUE(ready(second));
  EXPECT_TRUE(second.get().approved);
}

TEST_F(CardTest, RemoteIdAnswersTheCardFromRemote) {
  auto waiting = start(request_confirmation(*fx.brain, "r", J(R"({"name":"orrin_from_web","remoteId":"w-1"})"), "system",
                                            std::nullopt));
  ASSERT_TRUE(eventually([&] { return card_pending("r"); }));
  EXPECT_FALSE(resolve_confirmation_by_remote_id(*fx.brain, "w-2", false));
  // A restricted kind is not approved from the web account; a decline is taken.
  EXPECT_FALSE(resolve_confirmation_by_remote_id(*fx.brain, "w-1", true));
  EXPECT_TRUE(card_pending("r"));
  EXPECT_TRUE(resolve_confirmation_by_remote_id(*fx.brain, "w-1", false));
  ASSERT_TRUE(ready(waiting));
  EXPECT_FALSE(waiting.get().approved);
}

// A request from the web account: while the main page is connected the card
// alone; otherwise also a question on this computer, the first answer wins.
TEST_F(CardTest, RemoteRequestDialogAndCardRace) {
  const auto ask = [&] { return start(ask_remote_request_approval(*fx.brain, "run ls?", action("run_command"))); };
  {
    SCOPED_TRACE("page connected: no dialog, unanswered is no");
    fx.brain->state<ConfirmTimings>().remote_request = 100ms;
    auto asked = ask();
    ASSERT_TRUE(ready(asked));
    EXPECT_FALSE(asked.get().approved);
    EXPECT_TRUE(desktop.questions().empty());
    EXPECT_EQ(page("confirm_resolved").back().at("reason"), "expired");
  }
  fx.ports.unregister_port("p1");
  {
    SCOPED_TRACE("dialog first");
    fx.brain->state<ConfirmTimings>().remote_request = 300ms;
    desktop.answer_question(true);
    auto asked = ask();
    ASSERT_TRUE(ready(asked));
    EXPECT_EQ(asked.get(), (ConfirmAnswer{.approved = true}));
    const auto questions = desktop.questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Run this on your computer?");
    EXPECT_EQ(questions[0].message, "run ls?");
    EXPECT_EQ(questions[0].yes_label, "Run it");
    EXPECT_EQ(questions[0].no_label, "Don't run it");
  }
  {
    SCOPED_TRACE("card first");
    settings(R"({"locale":"de"})");
    fx.brain->state<ConfirmTimings>().remote_request = 60s;
    auto asked = ask();
    ASSERT_TRUE(eventually([&] { return desktop.open_questions() == 1; }));
    EXPECT_EQ(desktop.questions().back().title, "Das auf deinem Computer ausführen?");
    EXPECT_EQ(desktop.questions().back().no_label, "Nicht ausführen");
    ASSERT_TRUE(eventually([&] { return !fx.brain->state<chat::PendingApprovals>().entries.empty(); }));
    std::string id;
    {
      auto& pending = fx.brain->state<chat::PendingApprovals>();
      std::lock_guard lock(pending.mutex);
      id = pending.entries.begin()->first;
    }
    // With no page, the card is answered on the side panel of another window.
    resolve_tool_approval(*fx.brain, id, ConfirmAnswer{.approved = false}, "local");
    ASSERT_TRUE(ready(asked));
    EXPECT_FALSE(asked.get().approved);
    // The dialog is closed once the card answered.
    EXPECT_TRUE(eventually([&] { return desktop.open_questions() == 0; }));
  }
  {
    SCOPED_TRACE("dialog closed without a button: the card goes on waiting");
    fx.brain->state<ConfirmTimings>().remote_request = 60s;
    desktop.answer_question(std::nullopt);
    auto asked = ask();
    ASSERT_TRUE(eventually([&] { return !fx.brain->state<chat::PendingApprovals>().entries.empty(); }));
    EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
    std::string id;
    {
      auto& pending = fx.brain->state<chat::PendingApprovals>();
      std::lock_guard lock(pending.mutex);
      id = pending.entries.begin()->first;
    }
    resolve_tool_approval(*fx.brain, id, ConfirmAnswer{.approved = true}, "local");
    ASSERT_TRUE(ready(asked));
    EXPECT_TRUE(asked.get().approved);
  }
}

}  // namespace
}  // namespace cvn::tools::test

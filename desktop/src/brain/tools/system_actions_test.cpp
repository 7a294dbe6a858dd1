#include "brain/tools/system_actions.hpp"

#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/governed_test_util.hpp"

namespace cvn::tools::test {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

using SystemActionTest = GovernedFixture;

bj::value action(std::string_view kind) { return bj::object{{"name", kind}, {"args", bj::object{}}, {"label", ""}}; }

TEST_F(SystemActionTest, GateFollowsTheSystemControlSetting) {
  struct Row {
    std::string_view settings;
    bool destructive;
    bool card;
    std::optional<std::string_view> refusal;  // with no card
  };
  const Row rows[] = {
      {R"({"osAutomation":"off"})", false, false,
       "System control is turned off. Enable it in Settings → Behavior → System control to allow this."},
      {R"({"osAutomation":"off"})", true, false,
       "System control is turned off. Enable it in Settings → Behavior → System control to allow this."},
      {R"({"osAutomation":"auto"})", false, false, std::nullopt},
      {R"({"osAutomation":true})", false, false, std::nullopt},
      {R"({"osAutomation":"auto"})", true, true, std::nullopt},
      {R"({"osAutomation":"ask"})", false, true, std::nullopt},
      {R"({})", false, true, std::nullopt},
      {R"({"osAutomation":false})", false, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.settings) + (row.destructive ? " destructive" : ""));
    settings(row.settings);
    const std::size_t seen = page("confirm").size();
    auto gate = start(approve_system_action(*fx.brain, action("run_command"), row.destructive));
    if (row.card) {
      const std::string id = card(seen);
      EXPECT_EQ(page("confirm")[seen].at("host"), "system");
      answer(id, false);
      ASSERT_TRUE(ready(gate));
      EXPECT_EQ(gate.get(), std::optional<std::string>(std::string(kSystemActionDeclined)));
    } else {
      ASSERT_TRUE(ready(gate));
      EXPECT_EQ(gate.get(), row.refusal ? std::optional<std::string>(std::string(*row.refusal)) : std::nullopt);
      EXPECT_EQ(page("confirm").size(), seen);
    }
  }
  EXPECT_TRUE(stored("osAutomationAllowed").is_null());
}

TEST_F(SystemActionTest, AlwaysAllowsThatKindOnly) {
  settings(R"({"osAutomation":"ask"})");
  auto first = start(approve_system_action(*fx.brain, action("run_command")));
  const std::string id = card();
  // A second run_command waits meanwhile; a launch_app too.
  auto waiting = start(approve_system_action(*fx.brain, action("run_command")));
  auto other = start(approve_system_action(*fx.brain, action("launch_app")));
  ASSERT_TRUE(eventually([&] { return page("confirm").size() == 3; }));
  answer(id, true, true);
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get(), std::nullopt);
  EXPECT_EQ(json::dump(stored("osAutomationAllowed")), R"(["run_command"])");
  EXPECT_EQ(stored("settings").at("osAutomation"), "ask");
  // The waiting card of that kind is settled by the rules; the other kind waits.
  ASSERT_TRUE(ready(waiting));
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(other.wait_for(0s), std::future_status::timeout);

  const std::size_t shown = page("confirm").size();
  auto next = start(approve_system_action(*fx.brain, action("run_command")));
  ASSERT_TRUE(ready(next));
  EXPECT_EQ(next.get(), std::nullopt);
  EXPECT_EQ(page("confirm").size(), shown);
  // A destructive command asks whatever is listed, and rules never settle it.
  auto destructive = start(approve_system_action(*fx.brain, action("run_command"), true));
  const std::string asked = card(shown);
  settle_pending_by_rules(*fx.brain);
  EXPECT_TRUE(card_pending(asked));
  answer(asked, true);
  ASSERT_TRUE(ready(destructive));
  EXPECT_EQ(destructive.get(), std::nullopt);

  settings(R"({"osAutomation":"off"})");
  auto off = start(approve_system_action(*fx.brain, action("run_command")));
  ASSERT_TRUE(ready(off));
  EXPECT_EQ(off.get(), std::optional<std::string>(std::string(brain::kSystemControlOff)));
  // The waiting launch_app is declined once system control is off.
  settle_pending_by_rules(*fx.brain);
  ASSERT_TRUE(ready(other));
  EXPECT_EQ(other.get(), std::optional<std::string>(std::string(kSystemActionDeclined)));
}

TEST_F(SystemActionTest, RuleChangeSettlesWaitingCards) {
  settings(R"({"permissionMode":"ask"})");
  auto site = start(request_confirmation(*fx.brain, "site", J(R"({"name":"click","args":{},"label":""})"),
                                         "shop.example", std::nullopt));
  auto governed = start(request_confirmation(
      *fx.brain, "governed", J(R"({"name":"click","args":{},"label":"","governedAsk":true})"), "shop.example",
      std::nullopt));
  auto blocked = start(request_confirmation(*fx.brain, "blocked", J(R"({"name":"click","args":{},"label":""})"),
                                            "bad.example", std::nullopt));
  auto restricted = start(request_confirmation(*fx.brain, "restricted", J(R"({"name":"delegate"})"), "shop.example",
                                               std::nullopt));
  {
    // A card of an Orrin conversation.
    auto& pending = fx.brain->state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    pending.entries["orrin"] = chat::PendingApproval{J(R"({"type":"confirm","id":"orrin","action":{"name":"click"},
                                                          "host":"shop.example"})"),
                                                     "orrin:e1", pending.now()};
  }
  ASSERT_TRUE(eventually([&] { return card_pending("site") && card_pending("governed") && card_pending("restricted") && card_pending("blocked"); }));
  settle_pending_by_rules(*fx.brain);
  EXPECT_TRUE(card_pending("site"));

  put("sitePermissions", R"({"shop.example":"auto","bad.example":"blocked"})");
  settle_pending_by_rules(*fx.brain);
  ASSERT_TRUE(ready(site));
  EXPECT_TRUE(site.get().approved);
  ASSERT_TRUE(ready(blocked));
  EXPECT_FALSE(blocked.get().approved);
  EXPECT_TRUE(card_pending("governed"));
  EXPECT_TRUE(card_pending("restricted"));
  EXPECT_TRUE(card_pending("orrin"));
  resolve_tool_approval(*fx.brain, "governed", {}, "local");
  resolve_tool_approval(*fx.brain, "restricted", {}, "local");
  ASSERT_TRUE(ready(governed));
  ASSERT_TRUE(ready(restricted));
}

TEST_F(SystemActionTest, PluginChangeTellsEveryWindowAndSettles) {
  const auto before = plugin_revision(*fx.brain);
  settings(R"({"permissionMode":"ask"})");
  put("sitePermissions", R"({"shop.example":"auto"})");
  auto site = start(request_confirmation(*fx.brain, "site", J(R"({"name":"click"})"), "shop.example", std::nullopt));
  ASSERT_TRUE(eventually([&] { return card_pending("site"); }));
  notify_plugins_changed(*fx.brain, J(R"({"plugins":3})"));
  ASSERT_TRUE(ready(site));
  EXPECT_TRUE(site.get().approved);
  EXPECT_EQ(plugin_revision(*fx.brain), before + 1);
}

}  // namespace
}  // namespace cvn::tools::test

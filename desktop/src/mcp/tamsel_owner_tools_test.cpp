// The Tamsel owner tools under the person's rules and cards. The workspace
// is not in this build: a small workspace kept by the test fills its lines
// and records what the tools asked of it.
#include <mutex>

#include "brain/chat/outgoing.hpp"
#include "mcp/app_tool_test_util.hpp"
#include "rt/scope.hpp"

namespace cvn::mcp::test {
namespace {

using cvn::test::eventually;

struct OwnerWorkspace {
  std::mutex mu;
  std::vector<std::string> log;
  bj::object items;  // per company, the approval requests

  void note(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }

  TamselOwnerHooks hooks() {
    TamselOwnerHooks h;
    h.open_tamsel_workspace = [this](brain::Brain &) -> Status {
      note("open");
      return {};
    };
    h.owner_companies_answer = [this](brain::Brain &, const bj::object &) -> OwnerReply {
      note("companies");
      return {false, J(R"({"ok":true,"companies":[]})")};
    };
    h.prepare_owner_action = [this](brain::Brain &, const std::string &tool, const bj::object &args,
                                    std::int64_t) -> std::expected<OwnerAction, OwnerFailure> {
      note("prepare " + tool);
      if (args.contains("company") && args.at("company") == "nope")
        return std::unexpected(J(R"({"ok":false,"code":"not_found","error":"There is no company called nope."})").as_object());
      OwnerAction a;
      a.tool = tool;
      a.label = "Label of " + tool;
      a.detail = "Detail of " + tool;
      a.card = tool == "app_tamsel_hire";
      a.operation = tool == "app_tamsel_create_task" ? "issue.create" : "agent.hireNew";
      return a;
    };
    h.run_owner_action = [this](brain::Brain &, OwnerAction action, std::int64_t) -> Task<OwnerReply> {
      note("run " + action.operation);
      co_return OwnerReply{false, bj::object{{"ok", true}, {"ran", action.operation}}};
    };
    h.owner_approval_companies = [this](brain::Brain &,
                                        const bj::object &args) -> std::expected<std::vector<std::string>, OwnerFailure> {
      if (args.contains("company")) return std::vector<std::string>{std::string(args.at("company").as_string())};
      std::lock_guard lock(mu);
      std::vector<std::string> ids;
      for (const auto &kv : items) ids.emplace_back(kv.key());
      return ids;
    };
    h.handle_tamsel_request = [this](brain::Brain &, std::string op, bj::object args) -> Task<Result<bj::value>> {
      note(op + " " + json::dump(args));
      std::lock_guard lock(mu);
      const auto company = std::string(args.at("companyId").as_string());
      if (!items.contains(company)) co_return std::unexpected<std::string>("That company is gone.");
      co_return bj::value(bj::object{{"items", items.at(company)}});
    };
    h.owner_approval_view = [](brain::Brain &, const bj::value &request) {
      const auto *id = request.as_object().if_contains("id");
      return id ? *id : bj::value(nullptr);
    };
    return h;
  }
};

struct OwnerToolsTest : AppToolFixture {
  std::shared_ptr<OwnerWorkspace> ws = std::make_shared<OwnerWorkspace>();
  OwnerToolsTest() {
    fill<TamselOwnerHooks>([w = ws](TamselOwnerHooks &h) { h = w->hooks(); });
  }
};

TEST_F(OwnerToolsTest, ReadingVerbsIgnoreTheRulesAndNeverAsk) {
  for (std::string_view level : {"ask", "deny"}) {
    settings(R"({"permission":{"app_tamsel_*":")" + std::string(level) + R"("}})");
    EXPECT_EQ(value(call("app_tamsel_companies")), R"({"ok":true,"companies":[]})");
    EXPECT_FALSE(failed(call("app_tamsel_approvals")));
  }
  EXPECT_TRUE(page("confirm").empty());
}

TEST_F(OwnerToolsTest, AllowAskAndDenyRulesWithTheAlwaysAskHire) {
  // No rule of the person's: everything is allowed, but a hire still asks.
  EXPECT_EQ(value(call("app_tamsel_create_task", R"({"company":"co1","title":"T"})")), R"({"ok":true,"ran":"issue.create"})");
  EXPECT_TRUE(page("confirm").empty());
  auto hire = begin("app_tamsel_hire", R"({"company":"co1","name":"Ada"})");
  const auto card_id = card(0);
  ASSERT_FALSE(card_id.empty());
  const auto shown = page("confirm")[0];
  EXPECT_EQ(json::dump(shown.at("action")),
            R"({"name":"app_tamsel_hire","label":"Label of app_tamsel_hire","detail":"Detail of app_tamsel_hire"})");
  EXPECT_EQ(shown.at("ttlMs"), 300000);
  answer(card_id, true);
  ASSERT_TRUE(ready(hire));
  EXPECT_EQ(value(hire.get()), R"({"ok":true,"ran":"agent.hireNew"})");

  // Ask: the governed card; declined.
  settings(R"({"permission":{"app_tamsel_create_task":"ask"}})");
  auto asked = begin("app_tamsel_create_task", R"({"company":"co1","title":"T"})");
  answer(card(1), false);
  ASSERT_TRUE(ready(asked));
  const auto declined = asked.get();
  EXPECT_TRUE(failed(declined));
  EXPECT_EQ(value(declined),
            R"({"ok":false,"code":"declined","error":"The user did not approve this action. Ask the user how to proceed."})");

  // A deny rule wins over the always-ask card.
  settings(R"({"permission":{"app_tamsel_hire":"deny"}})");
  EXPECT_EQ(value(call("app_tamsel_hire", R"({"company":"co1","name":"Bo"})")),
            R"({"ok":false,"code":"denied","error":"This action (app_tamsel_hire) is denied by the user's permission rules."})");
  EXPECT_EQ(page("confirm").size(), 2u);
  EXPECT_EQ(ws->take(),
            (std::vector<std::string>{"open", "prepare app_tamsel_create_task", "open", "run issue.create", "open",
                                      "prepare app_tamsel_hire", "open", "run agent.hireNew", "open",
                                      "prepare app_tamsel_create_task", "open", "prepare app_tamsel_hire"}));
}

TEST_F(OwnerToolsTest, AnUnansweredHireCardExpiresAsDeclined) {
  timings().card_ttl = std::chrono::seconds(1);
  const auto result = call("app_tamsel_hire", R"({"company":"co1","name":"Ada"})");
  EXPECT_EQ(result.at("structuredContent").at("code"), "declined");
  ASSERT_TRUE(eventually([&] { return !page("confirm_resolved").empty(); }));
  EXPECT_EQ(page("confirm_resolved")[0].at("reason"), "expired");
  for (const auto &line : ws->take()) EXPECT_NE(line, "run agent.hireNew");
}

TEST_F(OwnerToolsTest, ArgumentsAndRefusalsComeBeforeAnyChange) {
  EXPECT_EQ(value(call("app_tamsel_create_task", "[1]")),
            R"({"ok":false,"code":"invalid_argument","error":"The arguments must be an object."})");
  const auto undeclared = call("app_tamsel_create_task", R"({"title":"T","bogus":1})");
  const std::string sentence(undeclared.at("structuredContent").at("error").as_string());
  EXPECT_TRUE(sentence.starts_with("app_tamsel_create_task does not take \"bogus\". It takes: company, title")) << sentence;
  EXPECT_TRUE(sentence.ends_with(".")) << sentence;
  EXPECT_EQ(value(call("app_tamsel_create_task", R"({"company":"nope","title":"T"})")),
            R"({"ok":false,"code":"not_found","error":"There is no company called nope."})");

  // Inside an employee's run the verbs refuse before the workspace is opened.
  ws->take();
  auto scope = rt::current_scope()->with<chat::CurrentTamselRunId>("run-7");
  auto inside = start(rt::within(scope, route_app_mcp_tool_call(*fx.brain, "app_tamsel_companies", bj::object{})));
  ASSERT_TRUE(ready(inside));
  EXPECT_EQ(value(inside.get()),
            R"({"ok":false,"code":"refused","error":"The owner's Tamsel verbs are not for an employee's run: work on )"
            R"(your task with your own tamsel_ tools."})");
  EXPECT_TRUE(ws->take().empty());
}

TEST_F(OwnerToolsTest, ApprovalsAreNewestFirstAcrossCompanies) {
  ws->items = J(R"({"co1":[{"id":"a1","createdAt":100},{"id":"a3","createdAt":300},{"id":"z","createdAt":"x"}],)"
                R"("co2":[{"id":"b9","createdAt":300},{"createdAt":200},{"id":"a2","createdAt":100.0}]})")
                  .as_object();
  EXPECT_EQ(value(call("app_tamsel_approvals")),
            R"({"ok":true,"status":"pending","total":6,"more":false,"approvals":["b9","a3",null,"a2","a1","z"]})");
  EXPECT_EQ(value(call("app_tamsel_approvals", R"({"status":"all","limit":2})")),
            R"({"ok":true,"status":"all","total":6,"more":true,"approvals":["b9","a3"]})");
  EXPECT_EQ(ws->take().back(), R"(approvals.list {"companyId":"co2","status":"all"})");

  const std::pair<std::string, std::string> refusals[] = {
      {R"({"limit":0})", R"("limit" is a whole number from 1 to 200.)"},
      {R"({"limit":201})", R"("limit" is a whole number from 1 to 200.)"},
      {R"({"limit":1.5})", R"("limit" is a whole number from 1 to 200.)"},
      {R"({"status":"open"})", R"("status" is pending or all.)"},
      {R"({"status":5})", R"("status" must be text.)"},
  };
  for (const auto &[args, error] : refusals) {
    const auto result = call("app_tamsel_approvals", args);
    EXPECT_EQ(result.at("structuredContent").at("code"), "invalid_argument") << args;
    EXPECT_EQ(result.at("structuredContent").at("error").as_string(), error) << args;
  }
  EXPECT_EQ(value(call("app_tamsel_approvals", R"({"company":"gone"})")),
            R"({"ok":false,"code":"refused","error":"That company is gone."})");
}

}  // namespace
}  // namespace cvn::mcp::test

// Orrin's errand tools for other apps. The persona is not in this build: a
// small persona kept by the test fills its lines (errands, replies).
#include <mutex>

#include "common/ids.hpp"
#include "mcp/app_tool_test_util.hpp"

namespace cvn::mcp::test {
namespace {

using cvn::test::eventually;

struct Persona {
  std::mutex mu;
  std::vector<ErrandRecord> errands;
  std::vector<std::string> requests;
  int next = 1;

  void set(std::string_view id, std::string status, std::size_t waits = 0) {
    std::lock_guard lock(mu);
    for (auto &e : errands)
      if (e.id == id) {
        e.status = std::move(status);
        e.open_waits = waits;
        e.updated_at = e.updated_at.as_int64() + 1;
      }
  }
  std::size_t request_count() {
    std::lock_guard lock(mu);
    return requests.size();
  }

  bj::object reply(const std::string &tool, const bj::object &args) {
    std::lock_guard lock(mu);
    requests.push_back(tool + " " + json::dump(args));
    if (tool == "app_orrin_start") {
      const auto id = "e" + std::to_string(next++);
      errands.push_back(ErrandRecord{id, "Errand " + id, "queued", 0, 1, 0, true});
      return bj::object{{"ok", true}, {"errandId", id}, {"title", "Errand " + id}, {"status", "queued"}};
    }
    if (tool == "app_orrin_list") return bj::object{{"ok", true}, {"errands", errands.size()}};
    const auto *id = args.if_contains("errandId");
    for (const auto &e : errands) {
      if (!id || !id->is_string() || id->get_string() != e.id) continue;
      if (tool == "app_orrin_stop") return bj::object{{"ok", true}, {"errandId", e.id}, {"status", "stopped"}};
      bj::array waits;
      for (std::size_t i = 0; i < e.open_waits; ++i) waits.push_back("question");
      return bj::object{{"ok", true},
                        {"errand", bj::object{{"id", e.id}, {"status", e.status}, {"updatedAt", e.updated_at}}},
                        {"waitsFor", std::move(waits)}};
    }
    return bj::object{{"ok", false}, {"code", "not_found"}, {"message", "There is no Orrin errand by that id."}};
  }

  OrrinAppHooks hooks() {
    OrrinAppHooks h;
    h.open_orrin_for_app = [](brain::Brain &) -> std::expected<void, OrrinFailure> { return {}; };
    h.run_orrin_app_request = [this](brain::Brain &, std::string tool, bj::object args) -> Task<bj::object> {
      co_return reply(tool, args);
    };
    h.parse_errand_start = [](const bj::object &args) -> std::expected<ErrandStart, OrrinFailure> {
      const auto *text = args.if_contains("text");
      if (!text || !text->is_string())
        return std::unexpected(bj::object{{"ok", false}, {"code", "bad_args"}, {"message", "Give `text`: what Orrin should do, in words."}});
      const auto *steps = args.if_contains("steps");
      return ErrandStart{std::string(text->get_string()), "Buy stamps", "Stamps bought",
                         steps && steps->is_array() ? steps->as_array().size() : 0};
    };
    h.read_errands = [this](brain::Brain &) {
      std::lock_guard lock(mu);
      return errands;
    };
    return h;
  }
};

struct OrrinToolsTest : AppToolFixture {
  std::shared_ptr<Persona> persona = std::make_shared<Persona>();
  OrrinToolsTest() {
    fill<OrrinAppHooks>([p = persona](OrrinAppHooks &h) { h = p->hooks(); });
    timings().orrin_poll = std::chrono::milliseconds(20);
    settings(R"({"orrin":true,"permission":{"*":"ask"}})");
  }
  static std::string code(const bj::object &result) {
    const auto *c = result.at("structuredContent").as_object().if_contains("code");
    return c ? std::string(c->as_string()) : std::string();
  }
  static std::string error(const bj::object &result) { return std::string(result.at("structuredContent").at("error").as_string()); }
};

TEST_F(OrrinToolsTest, UnderAnAskRuleOnlyStartAndStopShowACard) {
  EXPECT_EQ(value(call("app_orrin_list")), R"({"ok":true,"errands":0})");
  const auto missing = call("app_orrin_status", R"({"errandId":"e9"})");
  EXPECT_TRUE(failed(missing));
  EXPECT_EQ(value(missing), R"({"ok":false,"code":"not_found","error":"There is no Orrin errand by that id."})");
  EXPECT_TRUE(page("confirm").empty());

  const std::string text = std::string(290, 'a') + "ééééé" + std::string(10, 'b');
  auto started = begin("app_orrin_start", R"({"text":")" + text + R"(","steps":["a","b"]})");
  const auto id = card(0);
  ASSERT_FALSE(id.empty());
  const auto shown = page("confirm")[0];
  EXPECT_EQ(shown.at("action").at("label"), "Another app wants Orrin to start an errand");
  EXPECT_EQ(shown.at("action").at("detail").as_string(),
            "Title: Buy stamps\nRequest: 305 characters\nDone when: Stamps bought\nSteps: 2\nThe request begins: " +
                std::string(290, 'a') + "ééééé" + std::string(5, 'b') + " ...");
  EXPECT_EQ(shown.at("ttlMs"), 300000);
  EXPECT_EQ(shown.at("host"), "");
  answer(id, true);
  ASSERT_TRUE(ready(started));
  EXPECT_EQ(value(started.get()), R"({"ok":true,"errandId":"e1","title":"Errand e1","status":"queued"})");

  auto stopped = begin("app_orrin_stop", R"({"errandId":"e1"})");
  ASSERT_FALSE(card(1).empty());
  EXPECT_EQ(page("confirm")[1].at("action").at("detail"), "Errand e1");
  answer(card(1), false);
  ASSERT_TRUE(ready(stopped));
  EXPECT_EQ(value(stopped.get()), R"({"ok":false,"code":"declined","error":"The person did not allow this in the app."})");
  EXPECT_EQ(persona->request_count(), 3u);  // list, status, start: the declined stop never ran
}

TEST_F(OrrinToolsTest, ADenyRuleRefusesAllFourAndAllowSkipsTheCard) {
  settings(R"({"orrin":true,"permission":{"app_orrin_*":"deny"}})");
  for (std::string tool : {"app_orrin_start", "app_orrin_list", "app_orrin_status", "app_orrin_stop"})
    EXPECT_EQ(value(call(tool, R"({"errandId":"e1","text":"x"})")),
              R"({"ok":false,"code":"denied","error":"This action ()" + tool +
                  R"() is denied by the person's permission rules."})");
  settings(R"({"orrin":true,"permission":{"app_orrin_*":"allow"}})");
  EXPECT_EQ(code(call("app_orrin_start", R"({"text":"go"})")), "");
  EXPECT_TRUE(page("confirm").empty());
}

TEST_F(OrrinToolsTest, ChecksBeforeTheCard) {
  EXPECT_EQ(value(call("app_orrin_start", R"({"text":"go","bogus":1})")),
            R"({"ok":false,"code":"bad_args","error":"app_orrin_start takes no argument called \"bogus\"."})");
  EXPECT_EQ(value(call("app_orrin_stop", R"({"errandId":"nope"})")),
            R"({"ok":false,"code":"not_found","error":"There is no Orrin errand by that id."})");
  EXPECT_EQ(value(call("app_orrin_stop", "{}")),
            R"({"ok":false,"code":"bad_args","error":"Name the errand by its id in `errandId`."})");
  EXPECT_EQ(value(call("app_orrin_start", "{}")),
            R"({"ok":false,"code":"bad_args","error":"Give `text`: what Orrin should do, in words."})");
  EXPECT_EQ(value(call("app_orrin_list", "[]")),
            R"({"ok":false,"code":"bad_args","error":"Orrin's tools take an object of arguments."})");
  {
    std::lock_guard lock(persona->mu);
    const auto now = static_cast<std::int64_t>(common::now_unix_millis());
    for (int i = 0; i < 10; ++i)
      persona->errands.push_back(ErrandRecord{"x" + std::to_string(i), "t", i < 9 ? "done" : "working", 0, 1,
                                              now - 1000, true});
  }
  EXPECT_EQ(value(call("app_orrin_start", R"({"text":"go"})")),
            R"({"ok":false,"code":"too_many","error":"Other apps started 10 errands in the last hour, the most an hour )"
            R"(allows. Try again later."})");
  EXPECT_TRUE(page("confirm").empty());
  settings(R"({"orrin":false})");
  EXPECT_EQ(code(call("app_orrin_list")), "off");
}

TEST_F(OrrinToolsTest, OneStartCardAtATimeWhileAStopStillGetsItsOwn) {
  persona->reply("app_orrin_start", {});  // errand e1
  auto first = begin("app_orrin_start", R"({"text":"one"})");
  const auto first_card = card(0);
  ASSERT_FALSE(first_card.empty());
  EXPECT_EQ(value(call("app_orrin_start", R"({"text":"two"})")),
            R"({"ok":false,"code":"busy","error":"The person has not yet answered this request from another app in )"
            R"(the Corvane app. Try again once they have."})");
  auto stop = begin("app_orrin_stop", R"({"errandId":"e1"})");
  const auto stop_card = card(1);
  ASSERT_FALSE(stop_card.empty());
  answer(first_card, false);
  answer(stop_card, true);
  ASSERT_TRUE(ready(first));
  ASSERT_TRUE(ready(stop));
  EXPECT_EQ(code(first.get()), "declined");
  EXPECT_EQ(value(stop.get()), R"({"ok":true,"errandId":"e1","status":"stopped"})");
  EXPECT_EQ(orrin_start_approvals.in_use(), 0u);
  EXPECT_EQ(orrin_stop_approvals.in_use(), 0u);
  // The slot is free again.
  auto again = begin("app_orrin_start", R"({"text":"three"})");
  answer(card(2), true);
  ASSERT_TRUE(ready(again));
  EXPECT_EQ(code(again.get()), "");
}

TEST_F(OrrinToolsTest, StatusWaitsEndOnAChangeAndAtMostFourWait) {
  persona->reply("app_orrin_start", {});  // e1, queued
  persona->reply("app_orrin_start", {});  // e2, queued
  persona->set("e2", "needs_you", 1);
  EXPECT_EQ(J(text(call("app_orrin_status", R"({"errandId":"e1","waitSeconds":0})"))).at("errand").at("status"), "queued");
  // Already waiting for the person: at once, even with the longest wait.
  EXPECT_EQ(J(text(call("app_orrin_status", R"({"errandId":"e2","waitSeconds":300})"))).at("errand").at("status"),
            "needs_you");

  std::vector<std::future<bj::object>> waits;
  for (int i = 0; i < 4; ++i) waits.push_back(begin("app_orrin_status", R"({"errandId":"e1","waitSeconds":120})"));
  ASSERT_TRUE(eventually([] { return orrin_status_waits.in_use() == 4; }));
  const auto fifth = call("app_orrin_status", R"({"errandId":"e1","waitSeconds":120})");
  EXPECT_EQ(J(text(fifth)).at("errand").at("status"), "queued");
  for (auto &w : waits) EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  persona->set("e1", "working");
  for (auto &w : waits) {
    ASSERT_TRUE(ready(w));
    const auto got = J(text(w.get()));
    EXPECT_EQ(got.at("errand").at("status"), "working");
    EXPECT_EQ(got.at("errand").at("updatedAt"), 2);
  }
  EXPECT_EQ(orrin_status_waits.in_use(), 0u);
  // The second read asks with the errand id alone.
  EXPECT_EQ(persona->requests.back(), R"(app_orrin_status {"errandId":"e1"})");
}

TEST_F(OrrinToolsTest, SwitchingOrrinOffEndsAWait) {
  persona->reply("app_orrin_start", {});
  auto waiting = begin("app_orrin_status", R"({"errandId":"e1","waitSeconds":60})");
  ASSERT_TRUE(eventually([] { return orrin_status_waits.in_use() == 1; }));
  settings(R"({"orrin":false})");
  ASSERT_TRUE(ready(waiting));
  EXPECT_EQ(code(waiting.get()), "off");
  EXPECT_EQ(orrin_status_waits.in_use(), 0u);
}

TEST(OrrinApproval, AskStaysAskOnlyForStartAndStop) {
  using brain::PermissionDecision;
  EXPECT_EQ(needs_orrin_approval("app_orrin_start", PermissionDecision::ask), PermissionDecision::ask);
  EXPECT_EQ(needs_orrin_approval("app_orrin_stop", PermissionDecision::ask), PermissionDecision::ask);
  EXPECT_EQ(needs_orrin_approval("app_orrin_list", PermissionDecision::ask), PermissionDecision::allow);
  EXPECT_EQ(needs_orrin_approval("app_orrin_status", PermissionDecision::ask), PermissionDecision::allow);
  EXPECT_EQ(needs_orrin_approval("app_orrin_list", PermissionDecision::deny), PermissionDecision::deny);
}

}  // namespace
}  // namespace cvn::mcp::test

#include "brain/chat/long_task_run.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/chat/long_task_messages.hpp"
#include "brain/chat/long_task_prompts.hpp"
#include "brain/chat/long_task_state.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/providers/client_registry.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using cvn::test::J;
using cvn::test::ScriptedReply;
using test::eventually;

const char* const kTiny = R"({"name":"tiny","description":"A tiny tool","parameters":{"type":"object","properties":{}}})";

// A whole chat-completions answer: text, or one call of the tiny tool.
std::string answer(const std::string& text, bool tool_call = false) {
  bj::object message{{"role", "assistant"}, {"content", text}};
  if (tool_call)
    message["tool_calls"] = bj::array{bj::object{{"id", "call_1"},
                                                 {"type", "function"},
                                                 {"function", bj::object{{"name", "tiny"}, {"arguments", R"({"n":1})"}}}}};
  return json::dump(bj::object{{"choices", bj::array{bj::object{{"message", message}}}}});
}

// A long task through the router against three roles on a custom endpoint
// on loopback, told apart by their system prompts.
struct LongTaskRunTest : ::testing::Test, test::RouterFixture {
  cvn::test::ScriptedHttpServer server;
  std::mutex mu;
  std::map<std::string, std::deque<std::string>> script;  // role -> answers, in order
  std::vector<std::string> roles_seen;
  std::vector<std::string> bodies;
  std::function<void(const std::string& role)> on_request;

  LongTaskRunTest() {
    providers::register_hosted_provider_clients();
    auto& store = brain->store();
    store::write_local_store_value(store, "conversations", J(R"([{"id":"c_1","title":"Test chat"}])"));
    store::write_local_store_value(store, "activeConversationId", "c_1");
    settings("{}");
    hooks([](RouterHooks& h) {
      register_long_task_handlers(h);
      h.ensure_active_conversation = [](brain::Brain& b) {
        return std::string(store::read_local_store_value(b.store(), "activeConversationId").as_string());
      };
    });
    // The executor's one tool: it answers with what it was given.
    agent::AgentHooks a;
    a.collect_agent_tools = [](brain::Brain&, const bj::value&) { return std::vector<bj::object>{J(kTiny).as_object()}; };
    a.execute_tool_call = [](brain::Brain&, providers::ToolCall call,
                             bj::value) -> boost::asio::awaitable<agent::ToolCallResult> {
      co_return agent::ToolCallResult{call.id, call.name, "tiny says " + json::dump(call.args), std::nullopt};
    };
    agent::set_agent_hooks(*brain, std::move(a));
    server.set_responder([this](const cvn::test::RecordedRequest& req) {
      const std::string role = role_of(req.body);
      std::string reply;
      {
        std::lock_guard lk(mu);
        roles_seen.push_back(role);
        bodies.push_back(req.body);
        auto& q = script[role];
        if (!q.empty()) {
          reply = q.front();
          q.pop_front();
        }
      }
      if (on_request) on_request(role);
      // An executor without a script keeps calling its tool.
      if (reply.empty()) return ScriptedReply::json(200, answer("", role == "executor"));
      return ScriptedReply::json(200, answer(reply));
    });
    connect();
  }

  static std::string role_of(const std::string& body) {
    if (body.find("Your audit of the subtask") != std::string::npos) return "restate";
    if (body.find("You are the Manager") != std::string::npos) return "manager";
    if (body.find("You execute ONE subtask") != std::string::npos) return "executor";
    if (body.find("You are an independent Auditor") != std::string::npos) return "auditor";
    return "other";
  }

  void settings(std::string_view extra) {
    bj::object s{{"provider", "custom"},
                 {"stream", false},
                 {"models", bj::object{{"custom", "m1"}}},
                 {"custom", bj::object{{"baseUrl", server.url("/v1")}, {"apiKey", "k"}}}};
    const auto more = J(extra);
    for (const auto& [k, v] : more.as_object()) s[k] = v;
    store::write_local_store_value(brain->store(), "settings", s);
  }
  void say(const std::string& role, std::vector<std::string> replies) {
    std::lock_guard lk(mu);
    for (auto& r : replies) script[role].push_back(std::move(r));
  }
  std::vector<std::string> roles() {
    std::lock_guard lk(mu);
    return roles_seen;
  }
  std::vector<std::string> request_bodies() {
    std::lock_guard lk(mu);
    return bodies;
  }
  void start(std::string goal = "Write a file") { post(bj::object{{"type", "longtask_start"}, {"conv", "c_1"}, {"goal", goal}}); }
  bool ended() { return !page("turn_done").empty() && page("running").size() == 2; }
  LongTaskState stored() { return *long_task_from_json(store::read_local_store_value(brain->store(), "longtask:c_1")); }
  bj::object last_event(std::string_view phase) {
    for (const auto& m : sink->messages()) {
      const auto& o = m.as_object();
      if (o.at("type") == "longtask" && o.at("phase").as_string() == phase) return o;
    }
    return {};
  }
  // "type" or "longtask:<phase>" of what the page heard, without previews, run lists and titles.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& m : sink->messages()) {
      const auto& o = m.as_object();
      const std::string t(o.at("type").as_string());
      if (t == "chat_preview" || t == "runs" || t == "port-state" || t == "title") continue;
      out.push_back(t == "longtask" ? t + ":" + std::string(o.at("phase").as_string()) : t);
    }
    return out;
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    const auto messages = store::read_local_store_value(brain->store(), "conv:c_1");
    for (const auto& m : messages.as_array())
      out.emplace_back(m.as_object().at("text").as_string());
    return out;
  }
};

const std::string kSubtask = R"({"action":"subtask","id":"mine-7","title":"Write","instructions":"Create out.txt","acceptance":["out.txt exists"]})";
const std::string kPass = R"({"verdict":"pass","report":"Seen it","verified":[{"summary":"out.txt exists","evidence":"ls"}],"remaining":["polish"]})";
const std::string kFail = R"({"verdict":"fail","report":"No file","verified":[],"remaining":[]})";

TEST_F(LongTaskRunTest, AWholeRunPlansExecutesAuditsAndFinishes) {
  say("manager", {kSubtask, R"({"action":"done","summary":"All finished"})"});
  say("executor", {"", "Wrote out.txt"});  // first a tool call, then the report
  say("auditor", {"Checked: " + kPass});
  start();
  ASSERT_TRUE(eventually([&] { return ended(); }));

  EXPECT_EQ(roles(), (std::vector<std::string>{"manager", "executor", "executor", "auditor", "manager"}));
  EXPECT_NE(request_bodies()[2].find("tiny says {\\\"n\\\":1}"), std::string::npos);  // the tool result went back

  EXPECT_EQ(events(), (std::vector<std::string>{"running", "assistant", "budget", "longtask:round_started", "assistant",
                                                "longtask:audit_verdict", "longtask:verified_progress", "budget",
                                                "longtask:done", "assistant", "turn_done", "running"}));
  EXPECT_EQ(json::dump(last_event("round_started")),
            R"({"type":"longtask","phase":"round_started","conv":"c_1","round":1,"maxRounds":10,"attempt":1,)"
            R"("subtask":{"title":"Write","acceptance":["out.txt exists"]}})");
  EXPECT_EQ(json::dump(last_event("audit_verdict")),
            R"({"type":"longtask","phase":"audit_verdict","conv":"c_1","round":1,"verdict":"pass","report":"Seen it"})");
  EXPECT_EQ(json::dump(last_event("verified_progress")),
            R"({"type":"longtask","phase":"verified_progress","conv":"c_1","verifiedCount":1,"remaining":["polish"]})");
  const auto done = last_event("done");
  EXPECT_EQ(done.at("rounds"), 1);
  EXPECT_EQ(done.at("verifiedCount"), 1);
  EXPECT_TRUE(done.at("reason").is_null());
  EXPECT_EQ(page("turn_done").back(), R"({"type":"turn_done","conv":"c_1"})");
  EXPECT_EQ(page("budget").front(), R"({"type":"budget","spentEuro":0.0,"budgetEuro":2.0,"conv":"c_1"})");

  EXPECT_EQ(notes(), (std::vector<std::string>{"Long task started: Write a file", "Round 1/10 — Write",
                                               "Long task done after 1 rounds, 1 verified results. All finished"}));

  const auto s = stored();
  EXPECT_EQ(s.status, LongTaskStatus::done);
  EXPECT_EQ(s.goal, "Write a file");
  ASSERT_EQ(s.rounds.size(), 1u);
  const auto& r = s.rounds[0];
  EXPECT_EQ(r.subtask.id, "st-r1");  // whatever id the manager wrote
  EXPECT_EQ(r.executor_summary, "Wrote out.txt");
  EXPECT_FALSE(r.executor_cut_off);
  EXPECT_EQ(r.executor_steps_used, 2u);
  EXPECT_EQ(r.executor_evidence, (std::vector<std::string>{R"(tiny: tiny says {"n":1})"}));
  EXPECT_EQ(s.verified, (std::vector<VerifiedItem>{{1, "st-r1", "out.txt exists", "ls"}}));
  ASSERT_EQ(s.model_calls.size(), 5u);
  EXPECT_EQ(s.model_calls[0].call_id, "c_1:r1:#long_task_manager#0");
  EXPECT_EQ(s.model_calls[3].component, agent::CostComponent::long_task_auditor);
  EXPECT_EQ(store::read_local_store_value(brain->store(), "longtaskIndex"), J("[]"));
}

TEST_F(LongTaskRunTest, FailureRuns) {
  struct Case {
    const char* name;
    const char* settings;
    const char* stored;  // a task already stored; resumed instead of started
    std::map<std::string, std::vector<std::string>> script;
    bool stop_in_executor;
    std::vector<std::string> roles;
    const char* phase;
    const char* final_note;
    std::function<void(LongTaskRunTest&, const LongTaskState&)> check;
  };
  const std::string restated = "ended without the required JSON object (the reply carries no JSON object).";
  const Case cases[] = {
      {"manager unreadable twice", "{}", nullptr, {{"manager", {"I think we should start.", "Still prose."}}}, false,
       {"manager", "manager"}, "paused",
       "Long task paused — the Manager's replies could not be read twice in a row. Resume to try again.",
       [](LongTaskRunTest& t, const LongTaskState& s) {
         EXPECT_EQ(s.pause_reason, "manager_parse");
         EXPECT_TRUE(s.rounds.empty());
         EXPECT_EQ(s.model_calls.size(), 2u);  // a round without a record keeps its calls
         EXPECT_NE(t.request_bodies()[1].find("Your previous reply could not be used (the reply carries no JSON "
                                              "object). Reply with ONLY the JSON object."),
                   std::string::npos);
       }},
      {"auditor unreadable is restated", "{}", nullptr,
       {{"manager", {kSubtask, R"({"action":"done"})"}}, {"executor", {"Done."}}, {"auditor", {"It passes."}},
        {"restate", {kPass}}},
       false, {"manager", "executor", "auditor", "restate", "manager"}, "done",
       "Long task done after 1 rounds, 1 verified results.",
       [restated](LongTaskRunTest& t, const LongTaskState& s) {
         EXPECT_EQ(s.rounds.at(0).audit->verdict, Verdict::pass);
         EXPECT_NE(t.request_bodies()[3].find(restated), std::string::npos);
       }},
      {"restatement unreadable", R"({"longTaskMaxRounds":1})", nullptr,
       {{"manager", {kSubtask}}, {"executor", {"Done."}}, {"auditor", {"It passes."}}, {"restate", {"Really."}}},
       false, {"manager", "executor", "auditor", "restate"}, "paused",
       "Long task paused at the 1-round limit (0 results verified). Resume to continue.",
       [](LongTaskRunTest& t, const LongTaskState& s) {
         EXPECT_EQ(s.rounds.at(0).audit->report, kAuditUnreadable);
         EXPECT_EQ(t.last_event("audit_verdict").at("report").as_string(), kAuditUnreadable);
         EXPECT_EQ(s.attempts.at("st-r1"), 1u);
       }},
      {"executor cut off twice", R"({"longTaskExecutorSteps":1})", nullptr,
       {{"manager", {kSubtask, R"({"action":"abort","reason":"Cannot be done."})"}}, {"auditor", {kFail, kFail}}},
       // Each executor run ends with its one forced answer-only call.
       false, {"manager", "executor", "executor", "auditor", "executor", "executor", "auditor", "manager"}, "failed",
       "Long task stopped: Cannot be done.",
       [](LongTaskRunTest& t, const LongTaskState& s) {
         ASSERT_EQ(s.failed_subtasks.size(), 1u);
         EXPECT_TRUE(s.failed_subtasks[0].cut_off);
         EXPECT_EQ(s.failed_subtasks[0].round, 2u);
         EXPECT_TRUE(s.attempts.empty());
         EXPECT_EQ(s.rounds.at(1).attempt, 2u);
         EXPECT_EQ(t.notes().at(2), "Round 2/10 (attempt 2) — Write");
         EXPECT_NE(t.request_bodies()[4].find("- It used its whole step budget before finishing."), std::string::npos);
       }},
      {"stop while the executor runs", "{}", nullptr, {{"manager", {kSubtask}}, {"executor", {"Half done."}}}, true,
       {"manager", "executor"}, "paused", "Long task paused (0 results verified). Resume to continue.",
       [](LongTaskRunTest&, const LongTaskState& s) {
         EXPECT_EQ(s.pause_reason, "stopped");
         EXPECT_TRUE(s.rounds.empty());
         EXPECT_TRUE(s.attempts.empty());
         EXPECT_EQ(s.model_calls.size(), 2u);
       }},
      {"budget already spent", "{}", R"({"goal":"Old goal","spentEuro":2.0,"status":"paused","pauseReason":"budget"})",
       {}, false, {}, "paused",
       "Long task paused — the task budget is spent (0 results verified so far). Raise it in Settings → Behavior and "
       "resume.",
       [](LongTaskRunTest&, const LongTaskState& s) { EXPECT_EQ(s.pause_reason, "budget"); }},
      {"round limit", R"({"longTaskMaxRounds":1})", nullptr,
       {{"manager", {kSubtask}}, {"executor", {"Done."}}, {"auditor", {kPass}}}, false,
       {"manager", "executor", "auditor"}, "paused",
       "Long task paused at the 1-round limit (1 results verified). Resume to continue.",
       [](LongTaskRunTest&, const LongTaskState& s) {
         EXPECT_EQ(s.pause_reason, "rounds");
         EXPECT_EQ(s.verified.size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    {
      std::lock_guard lk(mu);
      script.clear();
      roles_seen.clear();
      bodies.clear();
    }
    for (const auto& [role, replies] : c.script) say(role, replies);
    on_request = nullptr;
    if (c.stop_in_executor)
      on_request = [this](const std::string& role) {
        if (role == "executor") agent::stop_agent_runs(*brain, agent::RunSelector::of_conversation("c_1"));
      };
    settings(c.settings);
    store::write_local_store_value(brain->store(), "conv:c_1", J("[]"));
    store::remove_local_store_keys(brain->store(), std::vector<std::string>{"longtask:c_1"});
    if (c.stored) {
      store::write_local_store_value(brain->store(), "longtask:c_1", J(c.stored));
      post(bj::object{{"type", "longtask_resume"}, {"conv", "c_1"}});
    } else {
      start();
    }
    ASSERT_TRUE(eventually([&] { return ended(); }));
    EXPECT_EQ(roles(), c.roles);
    const auto end = last_event(c.phase);
    ASSERT_FALSE(end.empty()) << c.phase;
    ASSERT_FALSE(notes().empty());
    EXPECT_EQ(notes().back(), c.final_note);
    const auto s = stored();
    if (c.check) c.check(*this, s);
    EXPECT_EQ(store::read_local_store_value(brain->store(), "longtaskIndex"),
              std::string_view(c.phase) == "paused" ? J(R"(["c_1"])") : J("[]"));
  }
}

TEST_F(LongTaskRunTest, ResumingAMissingTaskSaysSoAndEnds) {
  post(bj::object{{"type", "longtask_resume"}, {"conv", "c_1"}});
  ASSERT_TRUE(eventually([&] { return page("running").size() == 2; }));
  EXPECT_EQ(page("info"), (std::vector<std::string>{
                              R"({"type":"info","level":"notice","text":"That long task no longer exists."})"}));
  EXPECT_TRUE(page("turn_done").empty());
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LongTaskRunTest, AStartReplacesAFinishedTaskButResumesAnOpenOne) {
  say("manager", {R"({"action":"done"})", R"({"action":"done"})"});
  store::write_local_store_value(brain->store(), "longtask:c_1", J(R"({"goal":"Old","status":"done","rounds":[{"round":1}]})"));
  start("New goal");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(stored().goal, "New goal");
  EXPECT_TRUE(stored().rounds.empty());

  sink->clear();
  store::write_local_store_value(brain->store(), "longtask:c_1",
                                 J(R"({"goal":"Kept","status":"paused","pauseReason":"stopped","rounds":[{"round":1}]})"));
  start("Ignored goal");
  ASSERT_TRUE(eventually([&] { return ended(); }));
  EXPECT_EQ(stored().goal, "Kept");
  EXPECT_EQ(stored().rounds.size(), 1u);
  EXPECT_EQ(stored().status, LongTaskStatus::done);
  EXPECT_FALSE(stored().pause_reason);
}

}  // namespace
}  // namespace cvn::chat

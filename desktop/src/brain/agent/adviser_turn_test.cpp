// The adviser's points in a real turn. The adviser client is a neighbour
// not built yet, so the test fills its slots with fixed answers.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "brain/agent/adviser_points.hpp"
#include "brain/agent/agent_turn_test_util.hpp"
#include "brain/agent/tool_index.hpp"
#include "rt/time.hpp"

namespace cvn::agent {
namespace {

using namespace cvn::agent::test;

struct AdviserTurnTest : AgentTurnTest {
  std::mutex adviser_mu;
  std::vector<std::string> outcomes;
  std::vector<std::string> reviews;
  std::function<std::string(const providers::ToolCall&)> tool_answer = [](const providers::ToolCall& c) {
    return c.name + " ran";
  };

  AdviserTurnTest() {
    auto a = *agent_hooks(*brain);
    a.collect_agent_tools = [](brain::Brain&, const bj::value&) {
      std::vector<bj::object> out;
      for (const char* name : {"read_page", "click"})
        out.push_back(bj::object{{"name", name},
                                 {"description", "A page tool"},
                                 {"parameters", J(R"({"type":"object","properties":{}})")}});
      return out;
    };
    a.execute_tool_call = [this](brain::Brain&, providers::ToolCall call,
                                 bj::value) -> boost::asio::awaitable<ToolCallResult> {
      {
        std::lock_guard lk(mu);
        tool_calls_seen.push_back(call.id + " " + call.name);
      }
      co_return ToolCallResult{call.id, call.name, tool_answer(call), std::nullopt};
    };
    a.adviser_record_outcome = [this](brain::Brain&, const std::shared_ptr<RavikTurnContext>&, const std::string&,
                                      const std::string& outcome) {
      std::lock_guard lk(adviser_mu);
      outcomes.push_back(outcome);
    };
    set_agent_hooks(*brain, std::move(a));
  }
  void adviser(const std::function<void(AgentHooks&)>& change) {
    auto a = *agent_hooks(*brain);
    change(a);
    set_agent_hooks(*brain, std::move(a));
  }
  std::vector<std::string> noted_outcomes() {
    std::lock_guard lk(adviser_mu);
    return outcomes;
  }
};

// A failed read whose review says "safe_retry" runs once more; what never
// ran is not reviewed; a silent adviser leaves the result as it was.
TEST_F(AdviserTurnTest, AFailedReadIsReviewedAndMayRunOnceMore) {
  struct Case {
    const char* name;
    std::string first_answer;
    bool adviser_answers;
    std::vector<std::string> calls;
    std::string stored;  // the stored result's content
    std::size_t reviews;
  };
  const std::string retry_note(adviser_verdict_note(AdviserVerdict::retried));
  const std::vector<Case> cases = {
      {"safe retry", "Error: the page did not answer", true, {"call_0 read_page", "call_0-retry read_page"},
       retry_note + "\n\nread_page ran", 1},
      {"never ran", "The user did not approve this.", true, {"call_0 read_page"}, "The user did not approve this.", 0},
      {"no answer in time", "Error: the page did not answer", false, {"call_0 read_page"},
       "Error: the page did not answer", 1},
  };
  settings(R"({"stream":false,"ravikDecisions":{"observations":"assisted"}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    {
      std::lock_guard lk(mu);
      tool_calls_seen.clear();
    }
    std::atomic<int> asked{0};
    adviser([&](AgentHooks& a) {
      a.adviser_review = [&, answers = c.adviser_answers](brain::Brain&, std::shared_ptr<RavikTurnContext>,
                                                          ReviewRequest request) -> boost::asio::awaitable<AdviserReview> {
        ++asked;
        EXPECT_EQ(request.tool, "read_page");
        EXPECT_TRUE(request.retry_allowed);
        EXPECT_EQ(request.evidence.rfind("Tool `read_page` returned: ", 0), 0u);
        if (!answers) co_await rt::sleep(std::chrono::seconds(30));  // cut off by the review limit
        co_return AdviserReview{std::string("safe_retry")};
      };
    });
    tool_answer = [first = c.first_answer](const providers::ToolCall& call) {
      return call.id.ends_with("-retry") ? call.name + " ran" : first;
    };
    server.enqueue(ScriptedReply::json(200, whole_answer("", {{"read_page", "{}"}})));
    server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    EXPECT_EQ(tools_seen(), c.calls);
    EXPECT_EQ(stored().at(2).at("results").at(0).at("content").as_string(), c.stored);
    EXPECT_EQ(static_cast<std::size_t>(asked.load()), c.reviews);
  }
  EXPECT_EQ(noted_outcomes(), std::vector<std::string>{"retry_succeeded"});
}

// The adviser's prepared first call runs only while it can be trusted.
TEST_F(AdviserTurnTest, APreparedFirstCallRunsOnlyWhileItCanBeTrusted) {
  struct Case {
    const char* name;
    const char* extra;
    std::string tool;
    int messages_off;  // added to the count the adviser saw
    bool same_catalogue;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"trusted", "", "read_page", 0, true, "executed"},
      {"person wrote meanwhile", "", "read_page", -1, true, "not_run:stale_state"},
      {"tools changed", "", "read_page", 0, false, "not_run:stale_catalog"},
      {"asks in ask mode", R"(,"permissionMode":"ask")", "click", 0, true, "not_run:needs_approval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    store::write_local_store_value(brain->store(), "conv:c_1", bj::array());
    {
      std::lock_guard lk(adviser_mu);
      outcomes.clear();
    }
    {
      std::lock_guard lk(mu);
      tool_calls_seen.clear();
    }
    settings(std::string(R"({"stream":false,"ravikDecisions":{"tools":"assisted"})") + c.extra + "}");
    adviser([&](AgentHooks& a) {
      a.adviser_first_advice = [&](brain::Brain&, std::shared_ptr<RavikTurnContext>, std::string message,
                                   std::vector<bj::object> tools,
                                   std::size_t messages) -> boost::asio::awaitable<std::optional<PreparedCall>> {
        EXPECT_EQ(message, "Hello");
        PreparedCall p{c.tool, J("{}"), "dec-1", messages + c.messages_off,
                       c.same_catalogue ? tool_set_fingerprint(tools) : std::string("other")};
        co_return p;
      };
    });
    server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
    const auto before = server.request_count();
    chat();
    ASSERT_TRUE(eventually([&] { return turn_ended(); }));
    EXPECT_EQ(noted_outcomes(), std::vector<std::string>{c.outcome});
    const bool ran = c.outcome == "executed";
    EXPECT_EQ(tools_seen().size(), ran ? 1u : 0u);
    const auto request = J(server.requests().at(before).body);
    const auto sent = json::dump(request.at("messages"));
    EXPECT_EQ(sent.find("read_page ran") != std::string::npos, ran);
    if (ran) {
      const auto records = stored();
      ASSERT_EQ(records.size(), 4u);
      EXPECT_EQ(records[1].at("prepared").at("by"), "ravik");
      EXPECT_EQ(std::string(records[1].at("toolCalls").at(0).at("id").as_string()).rfind("ravik-", 0), 0u);
    }
  }
}

TEST_F(AdviserTurnTest, WithoutADecisionContextTheAdviserIsNeverAsked) {
  settings(R"({"stream":false})");
  std::atomic<int> asked{0};
  adviser([&](AgentHooks& a) {
    a.adviser_first_advice = [&](brain::Brain&, std::shared_ptr<RavikTurnContext>, std::string,
                                 std::vector<bj::object>,
                                 std::size_t) -> boost::asio::awaitable<std::optional<PreparedCall>> {
      ++asked;
      co_return std::nullopt;
    };
    a.adviser_review = [&](brain::Brain&, std::shared_ptr<RavikTurnContext>,
                           ReviewRequest) -> boost::asio::awaitable<AdviserReview> {
      ++asked;
      co_return AdviserReview{};
    };
    a.adviser_close = [&](brain::Brain&, const std::shared_ptr<RavikTurnContext>&, std::optional<std::string>) { ++asked; };
  });
  tool_answer = [](const providers::ToolCall&) { return std::string("Error: failed"); };
  server.enqueue(ScriptedReply::json(200, whole_answer("", {{"read_page", "{}"}})));
  server.enqueue(ScriptedReply::json(200, whole_answer("Done.")));
  chat();
  ASSERT_TRUE(eventually([&] { return turn_ended(); }));
  EXPECT_EQ(asked.load(), 0);
}

}  // namespace
}  // namespace cvn::agent

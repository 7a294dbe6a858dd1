#include "brain/chat/cognitive_observe.hpp"

#include <gtest/gtest.h>

#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_test_util.hpp"
#include "common/record.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

using cvn::test::J;

constexpr std::uint64_t kNow = 1'700'000'123'456;

TEST(CognitiveObserve, MessagesThatBecomeObservations) {
  struct Case {
    std::string message;
    std::string kind;  // empty: no observation
    std::string summary;
    std::string dedup;
  } cases[] = {
      {R"({"type":"error","conv":"c","category":"network","error":"down"})", "run_failed",
       "A run failed (network): down", "error:c:1700000123"},
      {R"({"type":"turn_done","conv":"c","reason":"stopped"})", "run_stopped", "A run was stopped by the user.",
       "turn_done:c:1700000123"},
      {R"({"type":"turn_done","conv":"c"})", "run_completed", "A run finished.", "turn_done:c:1700000123"},
      {R"({"type":"tool_result","rejected":true,"id":"t1","result":"no"})", "tool_rejected",
       // The empty name's two spaces collapse like every summary's white space.
       "Tool was not allowed: no", "tool_rejected:t1:"},
      {R"({"type":"tool_result","rejected":false,"name":"x"})", "", "", ""},
      {R"({"type":"longtask","conv":"c","phase":"done","rounds":3})", "long_task_ended",
       "Long task finished after 3 rounds with 0 verified items.", "longtask:c:done:3"},
      {R"({"type":"longtask","conv":"c","phase":"paused","round":2,"reason":"budget"})", "long_task_ended",
       "Long task paused (budget) after 2 rounds.", "longtask:c:paused:2"},
      {R"({"type":"longtask","conv":"c","phase":"verified_progress","rounds":-1,"verifiedCount":4})",
       "long_task_progress", "Long task verified progress: 4 items.", "longtask:c:verified_progress:0"},
      {R"({"type":"longtask","phase":"started"})", "", "", ""},
      {R"({"type":"wf_graph_done","runId":"r","graphId":"g","status":"ok","message":"fine"})", "workflow_completed",
       "Workflow run r ended: ok. fine", "wf_done:r"},
      {R"({"type":"wf_graph_done","runId":"r","status":"error"})", "workflow_failed", "Workflow run r ended: error.",
       "wf_done:r"},
      {R"({"type":"wf_graph_start","runId":"r","name":"Daily","source":"webhook"})", "webhook_fired",
       "Workflow \"Daily\" started from a webhook.", "wf_start:r"},
      {R"({"type":"wf_graph_start","runId":"r","source":"manual"})", "", "", ""},
      {R"({"type":"confirm_resolved","id":"k","approved":true})", "approval_resolved",
       "The user approved a pending action.", "confirm:k"},
      {R"({"type":"confirm_resolved","id":"k","reason":"timeout"})", "approval_resolved",
       "A pending action was not approved (timeout).", "confirm:k"},
      {R"({"type":"assistant","text":"x"})", "", "", ""},
  };
  for (const auto& c : cases) {
    auto obs = observation_from_ui_message("o_1", J(c.message), kNow);
    if (c.kind.empty()) {
      EXPECT_FALSE(obs) << c.message;
      continue;
    }
    ASSERT_TRUE(obs) << c.message;
    const auto as_json = cvn::write_record(*obs);
    EXPECT_EQ(as_json.as_object().at("kind"), c.kind.c_str()) << c.message;
    EXPECT_EQ(obs->summary, c.summary) << c.message;
    EXPECT_EQ(obs->dedup_key, c.dedup) << c.message;
  }
  auto declined = observation_from_ui_message("o_2", J(R"({"type":"confirm_resolved","id":"k"})"), kNow);
  EXPECT_TRUE(declined->user_explicit);
  EXPECT_EQ(declined->reference.confirm_id, "k");
}

struct Observe : ::testing::Test, test::RouterFixture {
  bool enabled = true;
  std::vector<std::string> wakes;
  Observe() {
    hooks([this](RouterHooks& h) {
      h.cognitive_enabled = [this](brain::Brain&) { return enabled; };
      h.wake_cognitive_runtime = [this](brain::Brain&, std::string_view reason) { wakes.emplace_back(reason); };
    });
  }
  std::size_t inbox() {
    auto v = store::read_local_store_value(brain->store(), "cognitiveInbox");
    if (const auto* o = v.if_object(); o && o->contains("items")) return o->at("items").as_array().size();
    return v.is_array() ? v.as_array().size() : 0;
  }
};

TEST_F(Observe, NewImportantObservationsWakeTheRuntimeOnce) {
  post_ui_message(*brain, J(R"({"type":"confirm_resolved","id":"k"})"));
  post_ui_message(*brain, J(R"({"type":"confirm_resolved","id":"k"})"));
  EXPECT_EQ(inbox(), 1u);
  EXPECT_EQ(wakes, std::vector<std::string>{"event"});
  post_ui_message(*brain, J(R"({"type":"turn_done","conv":"c"})"));  // not important: waits in the inbox
  EXPECT_EQ(inbox(), 2u);
  EXPECT_EQ(wakes.size(), 1u);
}

TEST_F(Observe, NothingIsStoredWhileTheRuntimeIsOff) {
  enabled = false;
  post_ui_message(*brain, J(R"({"type":"confirm_resolved","id":"k"})"));
  EXPECT_EQ(inbox(), 0u);
  EXPECT_TRUE(wakes.empty());
}

}  // namespace
}  // namespace cvn::chat

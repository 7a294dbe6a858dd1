#include "brain/workflow/run_records.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "brain/workflow/value_texts.hpp"
#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::workflow {
namespace {

namespace bj = boost::json;

std::string ids(const std::vector<bj::value>& starts) {
  std::string out;
  for (const auto& v : starts) out += (out.empty() ? "" : ",") + json::dump(v);
  return out;
}

TEST(GraphIndexTest, KeepsTheLaterNodeOfAnIdAndOnlyEdgesBetweenKnownNodes) {
  const auto graph = bj::parse(R"({"id": 7, "nodes": [
      {"id": "a", "type": "x", "title": "first a"}, {"id": 1, "type": "y"}, {"id": "a", "type": "z"}],
    "edges": [{"from": "a", "to": 1}, {"from": 1, "to": "gone"}, {"from": "a", "to": "a", "fromPort": "p"}]})");
  const auto index = build_graph_index(graph);
  EXPECT_EQ(json::dump(index.graph_id), "7");
  ASSERT_EQ(index.nodes.size(), 3u);
  EXPECT_EQ(index.node_position.at("a"), 2u);
  EXPECT_EQ(index.node_position.at("1"), 1u);  // a number id keyed by its JSON text
  ASSERT_EQ(index.outgoing.at("a").size(), 2u);
  EXPECT_FALSE(index.outgoing.contains("1"));  // its only edge ends at no node
  EXPECT_EQ(index.incoming_count.at("1"), 1u);
  EXPECT_EQ(index.incoming_count.at("a"), 1u);
  EXPECT_FALSE(index.incoming_count.contains("gone"));

  const auto empty = build_graph_index(bj::parse(R"({"nodes": "not a list"})"));
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.graph_id.is_null());
}

TEST(SelectStartNodesTest, FirstRuleThatGivesAResult) {
  struct Case {
    const char* name;
    const char* graph;
    std::optional<std::string> start;
    std::string expect;
  };
  const Case cases[] = {
      {"given id that names a node", R"({"nodes": [{"id": "t", "type": "trigger.manual"}, {"id": 5, "type": "x"}]})",
       "5", "\"5\""},
      {"manual triggers only, webhook trigger left out",
       R"({"nodes": [{"id": "w", "type": "trigger.webhook"}, {"id": "m", "type": "trigger.manual"},
                     {"id": "m2", "type": "trigger.manual"}]})",
       std::nullopt, "\"m\",\"m2\""},
      {"unknown start id falls through",
       R"({"nodes": [{"id": "m", "type": "trigger.manual"}]})", "nope", "\"m\""},
      {"nodes without incoming edges, notes excluded",
       R"({"nodes": [{"id": "n", "type": "note"}, {"id": "a", "type": "x"}, {"id": "b", "type": "x"}, {"id": 3, "type": "x"}],
          "edges": [{"from": "a", "to": "b"}]})",
       std::nullopt, "\"a\",3"},
      {"every node has an incoming edge: the first that is no note",
       R"({"nodes": [{"id": "n", "type": "note"}, {"id": "a", "type": "x"}, {"id": "b", "type": "x"}],
          "edges": [{"from": "a", "to": "b"}, {"from": "b", "to": "a"}, {"from": "a", "to": "n"}]})",
       std::nullopt, "\"a\""},
      {"only notes", R"({"nodes": [{"id": "n", "type": "note"}]})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto index = build_graph_index(bj::parse(c.graph));
    std::optional<std::string_view> start;
    if (c.start) start = *c.start;
    EXPECT_EQ(ids(select_start_nodes(index, start)), c.expect) << c.name;
  }
}

TEST(StepRecordTest, KeysInOrderWithClippedValues) {
  const auto node = bj::parse(R"({"id": "n1", "type": "transform.code", "title": "Sum"})");
  bj::object vars{{"long", std::string(2001, 'v')}, {"short", 1}};
  const auto input = clip_json_text(bj::value(std::string(20001, 'i')), kStepValueChars);
  const auto ok = build_step_record(node, input, vars, bj::object{}, 12, StepEnd{true, bj::value(5), {}});
  std::string keys;
  for (const auto& [k, v] : ok) keys += std::string(k) + " ";
  EXPECT_EQ(keys, "id type title status ms input inputTruncated vars env output ");
  EXPECT_EQ(ok.at("vars").at("long").get_string(), std::string(2000, 'v') + "… [truncated]");
  EXPECT_EQ(ok.at("vars").at("short"), bj::value(1));

  const auto untitled = bj::parse(R"({"id": 2, "type": "x", "title": ""})");
  const auto failed = build_step_record(untitled, clip_json_text(bj::value(), kStepValueChars), {}, {}, 0,
                                        StepEnd{false, {}, "boom"});
  EXPECT_EQ(json::dump(failed), R"({"id":2,"type":"x","status":"error","ms":0,"input":null,"vars":{},"env":{},"error":"boom"})");

  const auto long_output =
      build_step_record(untitled, clip_json_text(bj::value(), kStepValueChars), {}, {}, 0,
                        StepEnd{true, bj::value(std::string(20001, 'o')), {}});
  EXPECT_TRUE(long_output.at("outputTruncated").as_bool());
}

TEST(StepRecordTest, The251stRecordIsDroppedAndCounted) {
  auto state = new_graph_run_state(true);
  EXPECT_EQ(state.status, "ok");
  EXPECT_TRUE(state.manual);
  for (int i = 0; i < 251; ++i) push_step_record(state, bj::object{{"i", i}});
  EXPECT_EQ(state.steps.size(), 250u);
  EXPECT_EQ(state.dropped_steps, 1u);
  EXPECT_EQ(state.steps.back().at("i"), bj::value(249));
}

TEST(StepRecordTest, MillisecondsRoundDown) {
  EXPECT_EQ(step_millis(std::chrono::nanoseconds(1'999'999)), 1u);
  EXPECT_EQ(step_millis(std::chrono::seconds(2) + std::chrono::nanoseconds(5'000'000)), 2005u);
}

TEST(ValueTextsTest, FalsyAndTemplateText) {
  struct Case {
    const char* json;
    bool falsy;
    const char* text;
  };
  const Case cases[] = {
      {"null", true, "undefined"},  {"false", true, "false"},     {"0", true, "0"},
      {"0.0", true, "0"},           {"-0.0", true, "0"},          {"\"\"", true, ""},
      {"\"0\"", false, "0"},        {"[]", false, ""},            {"{}", false, "[object Object]"},
      {"[1,[2,3]]", false, "1,2,3"}, {"1.5", false, "1.5"},
  };
  for (const auto& c : cases) {
    const auto v = bj::parse(c.json);
    EXPECT_EQ(is_falsy_json(v), c.falsy) << c.json;
    EXPECT_EQ(json_text_or_undefined(v), c.text) << c.json;
  }
}

TEST(ValueTextsTest, ClipCountsCharactersNotBytes) {
  std::string exact;
  for (int i = 0; i < 20000; ++i) exact += "\u00e9";  // two bytes each
  auto kept = clip_json_text(bj::value(exact), 20000);
  EXPECT_FALSE(kept.truncated);
  EXPECT_EQ(kept.value.get_string(), exact);

  auto cut = clip_json_text(bj::value(exact + "\U0001F600"), 20000);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.value.get_string(), exact + "… [truncated]");

  // Anything but a string is measured by its compact JSON text and kept as it is.
  const auto obj = bj::parse(R"({"a": [1, 2]})");
  EXPECT_EQ(clip_json_text(obj, 11).value, obj);
  EXPECT_EQ(json::dump(clip_json_text(obj, 10).value), R"("{\"a\":[1,2]… [truncated]")");
}

TEST(ValueTextsTest, PreviewCutsAt600Characters) {
  std::string six_hundred;
  for (int i = 0; i < 600; ++i) six_hundred += "\u00fc";
  EXPECT_EQ(preview_json_text(bj::value(six_hundred)), six_hundred);
  EXPECT_EQ(preview_json_text(bj::value(six_hundred + "x")), six_hundred + "…");
  EXPECT_EQ(preview_json_text(bj::parse(R"({"k": null})")), "{\"k\":null}");
}

TEST(ValueTextsTest, EdgeFromPort) {
  struct Case {
    const char* edge;
    const char* port;
  };
  const Case cases[] = {
      {R"({})", "out"},           {R"({"fromPort": ""})", "out"},   {R"({"fromPort": 0})", "out"},
      {R"({"fromPort": null})", "out"}, {R"({"fromPort": "true"})", "true"}, {R"({"fromPort": 2})", "2"},
      {R"("not an edge")", "out"},
  };
  for (const auto& c : cases) EXPECT_EQ(edge_from_port(bj::parse(c.edge)), c.port) << c.edge;
}

TEST(WebhookResponderTest, TakenOnceAndItsReleaseIsHeard) {
  auto [slot, waiting] = make_webhook_responder();
  auto first = slot->take();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(slot->take().has_value());
  ASSERT_TRUE(first->send(WebhookResponse{201, "text/plain", {{"X-A", "1"}}, "made"}));
  const auto got = waiting.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, "made");

  // Released without an answer, or dropped with the run's environment: the
  // waiting side's wait ends with nothing instead of hanging.
  rt::Runtime rt;
  auto [released_slot, released_waiting] = make_webhook_responder();
  released_slot->release();
  EXPECT_FALSE(released_slot->take().has_value());
  EXPECT_FALSE(test::run_sync(rt, released_waiting.recv()).has_value());

  auto [env_slot, env_waiting] = make_webhook_responder();
  {
    GraphRunEnv env;
    env.responder = std::move(env_slot);
  }
  EXPECT_FALSE(test::run_sync(rt, env_waiting.recv()).has_value());
}

}  // namespace
}  // namespace cvn::workflow

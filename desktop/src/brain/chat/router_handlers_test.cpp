#include "brain/chat/router_handlers.hpp"

#include <gtest/gtest.h>

#include "brain/chat/router_test_util.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(RouterHandlers, McpToolEntries) {
  struct Case {
    std::string descriptor;
    std::optional<std::string> name;
    std::optional<std::string> entry;
  } cases[] = {
      {R"({"serverId":"s1","serverName":7,"name":"t","description":"d","inputSchema":{"type":"object"}})", "mcp_t",
       R"({"name":"mcp_t","server":"s1","tool":"t","description":"d","schema":{"type":"object"}})"},
      {R"({"serverId":"s1","serverName":"Files","inputSchema":[1]})", "x",
       R"({"name":"x","server":"Files","tool":"","description":"","schema":{"type":"object","properties":{}}})"},
      {R"({"name":"t"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto entry = mcp_tool_entry(J(c.descriptor).as_object(), c.name);
    EXPECT_EQ(entry ? std::optional(json::dump(*entry)) : std::nullopt, c.entry) << c.descriptor;
  }
  test::RouterFixture f;
  f.connect();
  f.hooks([](RouterHooks& h) {
    h.mcp_tool_descriptors = [](brain::Brain&) {
      return std::vector<McpToolDescriptor>{{J(R"({"serverId":"a","name":"one"})").as_object(), "a_one"},
                                            {J(R"({"serverId":"a","name":"two"})").as_object(), std::nullopt}};
    };
  });
  send_mcp_tools(*f.brain);
  EXPECT_EQ(f.page(), std::vector<std::string>{R"({"type":"mcp_tools","list":[{"name":"a_one","server":"a","tool":"one",)"
                                               R"("description":"","schema":{"type":"object","properties":{}}}]})"});
}

TEST(RouterHandlers, TamselFocus) {
  test::RouterFixture f;
  set_tamsel_focus(*f.brain, J(R"({"open":true,"company":"Acme","paused":"true","title":"a\nb","task":")" +
                               std::string(200, 't') + R"("})")
                                 .as_object());
  auto focus = read_tamsel_focus(*f.brain);
  ASSERT_TRUE(focus);
  EXPECT_FALSE(focus->paused);
  EXPECT_EQ(focus->title, "a b");
  EXPECT_EQ(focus->task, std::string(160, 't').append("…"));
  EXPECT_EQ(focus->company, "Acme");
  set_tamsel_focus(*f.brain, J(R"({"open":false,"company":"Acme"})").as_object());
  EXPECT_FALSE(read_tamsel_focus(*f.brain));
}

TEST(RouterHandlers, SavedWorkflows) {
  const auto list = J(R"([{"name":"no id"},{"id":2,"name":"second"},{"id":"2","name":"text id"}])").as_array();
  EXPECT_EQ(json::dump(*take_item_with_id(list, J(R"({"id":"2"})").as_object())), R"({"id":"2","name":"text id"})");
  EXPECT_EQ(json::dump(*take_item_with_id(list, J(R"({"id":2})").as_object())), R"({"id":2,"name":"second"})");
  EXPECT_FALSE(take_item_with_id(list, J(R"({})").as_object()));

  const std::string tail =
      ". Carry out these steps in order, verifying each worked before moving to the next and adapting if the page "
      "differs from what a step assumes:\n";
  EXPECT_EQ(saved_workflow_request(J(R"({"name":"Login","description":"daily","steps":["open",{"click":1}]})")),
            "Run the saved workflow \"Login\" (daily)" + tail + "1. open\n2. {\"click\":1}");
  EXPECT_EQ(saved_workflow_request(J(R"({"name":"N","description":0})")), "Run the saved workflow \"N\"" + tail);
  EXPECT_EQ(saved_workflow_request(J(R"({"description":""})")), "Run the saved workflow \"\"" + tail);
}

TEST(RouterHandlers, HandBackEndsTheErrandsTakeOver) {
  test::RouterFixture f;
  std::vector<std::string> calls;
  f.hooks([&](RouterHooks& h) {
    h.errand_id_of_run = [](brain::Brain&, const std::string& run) -> std::optional<std::string> {
      if (run == "r1") return "e1";
      return std::nullopt;
    };
    h.end_errand_takeover = [&](brain::Brain&, const std::string& e, std::uint64_t) { calls.push_back("end " + e); };
    h.emit_orrin_changed = [&](brain::Brain&, const std::string& k, const std::string& e) {
      calls.push_back(k + " " + e);
    };
  });
  hand_back_errand_run(*f.brain, "r2");
  hand_back_errand_run(*f.brain, "r1");
  EXPECT_EQ(calls, (std::vector<std::string>{"end e1", "errand e1"}));
}

}  // namespace
}  // namespace cvn::chat

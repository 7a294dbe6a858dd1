// Tool messages from the companion process, through the real governed path
// and dispatcher of a brain over a real store.
#include "brain/tools/bridge_tool_calls.hpp"

#include <gtest/gtest.h>

#include "brain/tools/desktop_permission.hpp"
#include "brain/tools/dispatcher.hpp"
#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/tool_routes.hpp"
#include "common/json.hpp"

namespace cvn::tools {
namespace {

namespace bj = boost::json;
using test::J;
using test::eventually;

struct BridgeToolCalls : test::GovernedFixture {
  BridgeToolCalls() {
    settings(R"({"permission":"allow"})");
    update_tool_routes(*fx.brain, [](ToolRoutes& r) {
      r.dispatch_os_tool = [](brain::Brain&, std::string name, Json, Settings) -> Task<common::ToolOutput> {
        common::ToolOutput out{.text = name + " ran"};
        if (name == "screenshot_desktop") out.image = J(R"({"mediaType":"image/png","data":"iVBO"})");
        co_return out;
      };
    });
  }
  // The reply as compact JSON; "none" without one.
  std::string reply(std::string_view message) {
    auto f = start(handle_bridge_tool_message(*fx.brain, J(message)));
    EXPECT_TRUE(ready(f));
    auto r = f.get();
    return r ? json::dump(bj::value(*r)) : "none";
  }
};

TEST_F(BridgeToolCalls, OnlyToolMessagesAreAnsweredWithOneResultMessage) {
  struct Case {
    std::string_view message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"([{"type":"tool"}])", "none"},
      {R"("tool")", "none"},
      {R"({"name":"get_tasks"})", "none"},
      {R"({"type":"Tool","name":"get_tasks"})", "none"},
      {R"({"type":"hello"})", "none"},
      {R"({"type":"tool","id":null,"name":"no_such_tool"})",
       R"({"type":"result","id":null,"ok":true,"result":"Unknown tool: no_such_tool","error":""})"},
      {R"({"type":"tool","name":"no_such_tool"})",
       R"({"type":"result","ok":true,"result":"Unknown tool: no_such_tool","error":""})"},
      {R"({"type":"tool","id":{"n":[1]},"name":42})",
       R"({"type":"result","id":{"n":[1]},"ok":true,"result":"Unknown tool: ","error":""})"},
      {R"({"type":"tool","id":"7","name":"get_tasks"})",
       R"({"type":"result","id":"7","ok":true,"result":"The task list is empty.","error":""})"},
      {R"({"type":"tool","id":1,"name":"screenshot_desktop","args":{"scope":"active-screen"}})",
       R"({"type":"result","id":1,"ok":true,"result":{"content":"screenshot_desktop ran","image":{"mediaType":"image/png","data":"iVBO"}},"error":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.message), c.expected) << c.message;
}

TEST_F(BridgeToolCalls, RefusalsArriveAsTextAndSiteToolsStayOutOfReach) {
  // Outside a run a desktop tool gets the live-task sentence; the dialog is never shown.
  EXPECT_EQ(reply(R"({"type":"tool","id":2,"name":"system_click","args":{"x":1,"y":1}})"),
            R"({"type":"result","id":2,"ok":true,"result":")" + std::string(kNoLiveTask) + R"(","error":""})");
  EXPECT_TRUE(desktop.questions().empty());
  EXPECT_EQ(reply(R"({"type":"tool","id":3,"name":"site__mail__send"})"),
            R"({"type":"result","id":3,"ok":true,"result":")" + std::string(kSiteToolOutsideScope) + R"(","error":""})");
}

}  // namespace
}  // namespace cvn::tools

#pragma once
// A brain over a real store whose side panel is bound to a page sink, with
// the person's answers coming back through the real router, and tools/call
// routed as the app MCP server routes it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "brain/hook_slot.hpp"
#include "brain/tools/governed_test_util.hpp"
#include "common/json.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/tool_routing.hpp"

namespace cvn::mcp::test {

namespace bj = boost::json;
using cvn::test::J;

struct AppToolFixture : tools::test::GovernedFixture {
  // Starts a tools/call in the background.
  std::future<bj::object> begin(std::string name, std::string_view args = "{}") {
    return start(route_app_mcp_tool_call(*fx.brain, std::move(name), J(args)));
  }
  // Runs a tools/call to its end.
  bj::object call(std::string name, std::string_view args = "{}") {
    auto f = begin(std::move(name), args);
    if (!ready(f)) {
      ADD_FAILURE() << "the call did not end";
      return {};
    }
    return f.get();
  }
  static std::string text(const bj::object &result) {
    const auto &content = result.at("content").as_array();
    return content.empty() ? std::string() : std::string(content[0].at("text").as_string());
  }
  static bool failed(const bj::object &result) { return result.contains("isError"); }
  // The JSON a family answered (structured content).
  static std::string value(const bj::object &result) { return json::dump(result.at("structuredContent")); }

  template <class Hooks>
  void fill(const std::function<void(Hooks &)> &change) {
    brain::update_hook_slot<Hooks>(*fx.brain, change);
  }
  AppToolTimings &timings() { return fx.brain->state<AppToolTimings>(); }
};

}  // namespace cvn::mcp::test

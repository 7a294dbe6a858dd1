#pragma once
// Test helpers for the dispatcher and the bodies it reaches: a brain over a
// real store file whose side panel is bound to a page sink, a clock that
// moves only when told, and calls of the real dispatcher inside or outside
// an admitted run.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/tools/dispatcher.hpp"
#include "brain/tools/task_lists.hpp"
#include "rt/rt_test_util.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::tools::test {

// 2023-11-14 22:13:20 UTC: "loyw3v28" in base 36.
inline constexpr std::int64_t kStartMs = 1'700'000'000'000;

struct DispatchFixture : ::testing::Test, chat::test::RouterFixture {
  rt::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs))};

  DispatchFixture() {
    brain->state<TaskListState>().clock = &clock;
    connect();
  }

  // The dispatcher with the given settings ({} unless told).
  common::ToolOutput call(const std::string& name, std::string_view args,
                          std::optional<boost::json::object> settings = boost::json::object{}) {
    return rt::test::run_task(runtime, dispatch_tool_call(*brain, name, cvn::test::J(args), std::move(settings)));
  }
  std::string text(const std::string& name, std::string_view args = "{}") { return call(name, args).text; }

  std::string admit(std::optional<std::string> conversation = std::nullopt, std::vector<agent::RunClaim> claims = {}) {
    auto r =
        agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "chat"), std::move(conversation));
    r.claims = std::move(claims);
    return agent::register_agent_run(*brain, std::move(r)).value();
  }
  common::ToolOutput call_in_run(const std::string& run, const std::string& name, std::string_view args,
                                 std::optional<boost::json::object> settings = boost::json::object{}) {
    return rt::test::run_task(runtime, agent::with_current_run(run, dispatch_tool_call(*brain, name, cvn::test::J(args),
                                                                                       std::move(settings))));
  }

  boost::json::value stored(std::string_view key) const { return store::read_local_store_value(*store, key); }
  void put(std::string_view key, std::string_view json) {
    store::write_local_store_value(*store, key, cvn::test::J(json));
  }
};

}  // namespace cvn::tools::test

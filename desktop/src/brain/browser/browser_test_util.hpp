#pragma once
// A brain for the browser-choice tests: settings written into its store,
// agent runs registered in its run registry, and Orrin's browser lookups
// answered by the test.
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/hook_slot.hpp"
#include "common/json.hpp"
#include "rt/rt_test_util.hpp"
#include "store/json_store.hpp"

namespace cvn::browser::test {

// The brain alone, for tests that make their own desktop host first.
struct BrowserBrain : chat::test::RouterFixture {
  explicit BrowserBrain(host::Host* host = nullptr) : RouterFixture(true, host) { connect(); }

  void settings(std::string_view json) {
    store->set_storage_items("local", boost::json::object{{"settings", *json::parse(json)}});
  }
  void orrin(const std::function<void(chrome::OrrinBrowserHooks&)>& change) {
    brain::update_hook_slot<chrome::OrrinBrowserHooks>(*brain, change);
  }
  std::string admit(agent::RunOrigin origin, std::optional<std::string> conversation = std::nullopt) {
    auto r = agent::set_run_conversation(agent::new_run_request(origin, "test run"), std::move(conversation));
    auto id = agent::register_agent_run(*brain, std::move(r));
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }
  // Runs `fn` as the body of the run and gives its result.
  template <class F>
  auto inside(const std::string& run_id, F fn) {
    return rt::test::run_task(runtime, agent::with_current_run(run_id, [](F f) -> boost::asio::awaitable<decltype(f())> {
                                           co_return f();
                                         }(std::move(fn))));
  }
};

struct BrowserFixture : ::testing::Test, BrowserBrain {};

}  // namespace cvn::browser::test

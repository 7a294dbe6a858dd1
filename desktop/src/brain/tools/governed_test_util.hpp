#pragma once
// Test helpers for the governed path and the confirmation cards: a brain
// over a real store file whose side panel is bound to a page sink, a
// headless desktop host for the question dialog, the real router path for
// the person's answers, and calls started in the background so that a test
// can answer their cards.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "store/shortcuts.hpp"
#include "support/eventually.hpp"
#include "support/json_literal.hpp"

namespace cvn::tools::test {

using cvn::test::eventually;
using cvn::test::J;

struct GovernedFixture : ::testing::Test {
  host::HeadlessHost desktop;
  chat::test::RouterFixture fx{true, &desktop};

  GovernedFixture() {
    fx.connect();
    fx.hooks([](chat::RouterHooks& h) { h.resolve_tool_approval = chat::module_router_hooks().resolve_tool_approval; });
  }

  template <class T>
  std::future<T> start(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(fx.runtime.executor(), std::move(op), boost::asio::use_future);
  }
  template <class T>
  std::future<T> start_in_run(const std::string& run, boost::asio::awaitable<T> op) {
    return start(agent::with_current_run(run, std::move(op)));
  }
  template <class T>
  static bool ready(std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

  std::string admit(std::optional<std::string> conversation = std::nullopt) {
    auto r = agent::set_run_conversation(agent::new_run_request(agent::RunOrigin::panel, "chat"), std::move(conversation));
    return agent::register_agent_run(*fx.brain, std::move(r)).value();
  }

  // The page's messages of one type, parsed.
  std::vector<boost::json::object> page(std::string_view type) const {
    std::vector<boost::json::object> out;
    for (const auto& m : fx.page(type)) out.push_back(J(m).as_object());
    return out;
  }
  // The id of the next card the page shows after `seen` cards.
  std::string card(std::size_t seen = 0) const {
    if (!eventually([&] { return page("confirm").size() > seen; })) return {};
    return std::string(page("confirm")[seen].at("id").as_string());
  }
  bool card_pending(const std::string& id) const {
    auto& pending = fx.brain->state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    return pending.entries.contains(id);
  }
  // The person's answer through the side panel.
  void answer(const std::string& id, bool approved, bool always = false) {
    fx.post(boost::json::object{{"type", "confirm_response"}, {"id", id}, {"approved", approved}, {"always", always}});
  }

  boost::json::value stored(std::string_view key) const { return store::read_local_store_value(*fx.store, key); }
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(*fx.store, key, J(json)); }
  void settings(std::string_view json) { put("settings", json); }
};

}  // namespace cvn::tools::test

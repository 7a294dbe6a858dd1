#pragma once
// A chat turn through the router against a custom endpoint on a loopback
// server, with a tool table of the test's own, and the wire forms of the
// answers the server gives.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/agent_turn.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/chat/router_test_util.hpp"
#include "brain/providers/client_registry.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent::test {

namespace bj = boost::json;
using chat::test::eventually;
using cvn::test::J;
using cvn::test::RecordedRequest;
using cvn::test::ScriptedReply;

// Streamed chat-completions events: text pieces, then tool calls.
inline std::vector<std::string> stream_events(const std::vector<std::string>& texts,
                                       const std::vector<std::pair<std::string, std::string>>& tools = {}) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back("data: " + json::dump(bj::object{{"choices", bj::array{bj::object{{"delta", bj::object{{"content", t}}}}}}}) + "\n\n");
  for (std::size_t i = 0; i < tools.size(); ++i) {
    bj::object call{{"index", i},
                    {"id", "call_" + std::to_string(i)},
                    {"function", bj::object{{"name", tools[i].first}, {"arguments", tools[i].second}}}};
    out.push_back("data: " + json::dump(bj::object{{"choices", bj::array{bj::object{{"delta", bj::object{{"tool_calls", bj::array{call}}}}}}}}) + "\n\n");
  }
  out.push_back("data: [DONE]\n\n");
  return out;
}

// A whole (non-streamed) chat-completions answer.
inline std::string whole_answer(const std::string& text, const std::vector<std::pair<std::string, std::string>>& tools = {}) {
  bj::object message{{"role", "assistant"}, {"content", text}};
  if (!tools.empty()) {
    bj::array calls;
    for (std::size_t i = 0; i < tools.size(); ++i)
      calls.push_back(bj::object{{"id", "call_" + std::to_string(i)},
                                 {"type", "function"},
                                 {"function", bj::object{{"name", tools[i].first}, {"arguments", tools[i].second}}}});
    message["tool_calls"] = std::move(calls);
  }
  return json::dump(bj::object{{"choices", bj::array{bj::object{{"message", message}}}}});
}

// A chat turn through the router against a custom endpoint on loopback,
// with a tool table of the test's own.
struct AgentTurnTest : ::testing::Test, chat::test::RouterFixture {
  cvn::test::ScriptedHttpServer server;
  std::mutex mu;
  std::vector<std::string> tool_calls_seen;
  std::function<void(const providers::ToolCall&)> on_tool;

  AgentTurnTest() {
    providers::register_hosted_provider_clients();
    auto& store = brain->store();
    store::write_local_store_value(store, "conversations", J(R"([{"id":"c_1","title":"Test chat"}])"));
    store::write_local_store_value(store, "activeConversationId", "c_1");
    settings(R"({})");
    hooks([](chat::RouterHooks& h) {
      h.ensure_active_conversation = [](brain::Brain& b) {
        return std::string(store::read_local_store_value(b.store(), "activeConversationId").as_string());
      };
      h.run_agent_turn = chat_turn_runner();
    });
    AgentHooks a;
    a.collect_agent_tools = [](brain::Brain&, const bj::value&) {
      return std::vector<bj::object>{
          J(R"({"name":"tiny","description":"A tiny tool","parameters":{"type":"object","properties":{}}})")
              .as_object()};
    };
    a.execute_tool_call = [this](brain::Brain&, providers::ToolCall call,
                                 bj::value) -> boost::asio::awaitable<ToolCallResult> {
      {
        std::lock_guard lk(mu);
        tool_calls_seen.push_back(call.name + " " + json::dump(call.args));
      }
      if (on_tool) on_tool(call);
      co_return ToolCallResult{call.id, call.name, call.name + " ran", std::nullopt};
    };
    set_agent_hooks(*brain, std::move(a));
    connect();
  }

  // The stored settings: a custom endpoint on the test server, merged with `extra`.
  void settings(std::string_view extra) {
    bj::object s{{"provider", "custom"},
                 {"models", bj::object{{"custom", "m1"}}},
                 {"custom", bj::object{{"baseUrl", server.url("/v1")}, {"apiKey", "k"}}}};
    const auto more = J(extra);
    for (const auto& [k, v] : more.as_object()) s[k] = v;
    store::write_local_store_value(brain->store(), "settings", s);
  }

  void chat(std::string text = "Hello") { post(bj::object{{"type", "chat"}, {"text", text}}); }
  bool turn_ended() {
    return !page("turn_done").empty() && page("running").size() == 2;
  }
  // The types the page received, without previews and run lists.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& m : sink->messages()) {
      const auto t = std::string(m.as_object().at("type").as_string());
      if (t == "chat_preview" || t == "runs" || t == "port-state") continue;
      out.push_back(t);
    }
    return out;
  }
  bj::array stored() { return store::read_local_store_value(brain->store(), "conv:c_1").as_array(); }
  std::vector<std::string> tools_seen() {
    std::lock_guard lk(mu);
    return tool_calls_seen;
  }
};

}  // namespace cvn::agent::test

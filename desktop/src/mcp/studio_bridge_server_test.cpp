// The program's loopback studio bridge on a real socket, serving a brain
// whose studio page the test plays.
#include "mcp/studio_bridge_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "mcp/studio_test_util.hpp"
#include "support/line_socket.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
using cvn::test::eventually;
using cvn::test::LineSocket;
using test::ServedBridge;
using test::StudioPage;

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// A connection whose first line was sent; `line` reads one answer.
struct Client {
  LineSocket socket;
  explicit Client(std::uint16_t port, std::string_view first_line) : socket(LineSocket::connect_loopback(port)) {
    EXPECT_TRUE(socket.valid());
    socket.write_all(std::string(first_line) + "\n");
  }
  void send(std::string_view line) { socket.write_all(std::string(line) + "\n"); }
  std::string line() {
    std::string out;
    if (!socket.read_line(out)) return "(closed)";
    out.pop_back();
    return out;
  }
  // True when the bridge closed the connection without a word.
  bool closed_silently() {
    std::string out;
    return !socket.read_some(out, std::chrono::seconds(10)) && out.empty();
  }
};

std::string auth(std::string_view value) { return json::dump(bj::object{{"auth", value}}); }

TEST(StudioBridgeAuth, TheFirstLineProvesTheKey) {
  const std::string key(kKey);
  struct Case {
    std::string line;
    std::optional<std::string> scope;
  };
  const std::vector<Case> cases = {
      {auth(key), ""},
      {auth(key + ".run7"), "run7"},
      {auth(key + ".A1b2"), "A1b2"},
      {auth(key + "."), std::nullopt},
      {auth(key + ".run-7"), std::nullopt},
      {auth(key + "x"), std::nullopt},
      {auth(key.substr(0, 31)), std::nullopt},
      {auth("ffffffffffffffffffffffffffffffff"), std::nullopt},
      {R"({"auth":7})", std::nullopt},
      {R"({"key":")" + key + "\"}", std::nullopt},
      {"[\"" + key + "\"]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_bridge_auth(json::parse(c.line).value(), key), c.scope) << c.line;
  EXPECT_EQ(read_bridge_auth(json::parse(auth("")).value(), ""), std::nullopt);
}

TEST(StudioBridgeServer, RefusedOrSilentFirstLinesCloseTheConnection) {
  StudioPage page;
  StudioBridgeLimits limits;
  limits.first_line = std::chrono::milliseconds(200);
  ServedBridge bridge(page, std::string(kKey), limits);
  for (const std::string& first : {auth("wrong"), std::string("not json"), auth(std::string(kKey) + ".x-y")}) {
    Client c(bridge.port, first);
    c.send(R"({"id":1,"method":"tools/list"})");
    EXPECT_TRUE(c.closed_silently()) << first;
  }
  // Nothing arrives in time: closed without an answer.
  LineSocket silent = LineSocket::connect_loopback(bridge.port);
  std::string out;
  EXPECT_FALSE(silent.read_some(out, std::chrono::seconds(10)));
  EXPECT_TRUE(out.empty());
}

TEST(StudioBridgeServer, ListsAndCallsTheStudiosTools) {
  StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add","description":"Add","parameters":{"type":"object"}},{"name":"design.move"}])");
  ASSERT_TRUE(eventually([&] { return studio_bridge_status(*page.brain).commands == 2; }));
  ServedBridge bridge(page, std::string(kKey));
  Client c(bridge.port, auth(std::string(kKey) + ".run1"));  // a scope with no tool set of its own

  c.send("not json");  // skipped
  c.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(c.line(),
            R"({"id":1,"result":{"tools":[{"name":"design_add","description":"[MCP: Studio, design editor] Add",)"
            R"("input_schema":{"type":"object"}},{"name":"design_move","description":)"
            R"("[MCP: Studio, design editor] design.move","input_schema":{"type":"object","properties":{}}}]}})");

  c.send(R"({"id":"a","method":"tools/call","params":{"name":"design_add","arguments":{"kind":"box"}}})");
  EXPECT_EQ(json::dump(page.studio_call_message(0).at("args")), R"({"kind":"box"})");
  page.answer(bj::object{{"ok", true}, {"note", "Added."}}, 0);
  EXPECT_EQ(c.line(), R"({"id":"a","result":{"content":[{"type":"text","text":"Added."}]}})");

  c.send(R"({"id":"b","method":"tools/call","params":{"name":"design_add"}})");
  EXPECT_EQ(json::dump(page.studio_call_message(1).at("args")), "{}");
  page.answer(bj::object{{"ok", false}, {"note", "Locked."}}, 1);
  EXPECT_EQ(c.line(), R"({"id":"b","error":{"message":"Locked."}})");

  c.send(R"({"id":"c","method":"tools/call","params":{"name":"nothing"}})");
  EXPECT_EQ(c.line(),
            R"({"id":"c","result":{"content":[{"type":"text","text":"Unknown MCP tool: mcp__studio__nothing"}]}})");
}

TEST(StudioBridgeServer, UnknownMethodsAndLinesThatAreNotRequests) {
  StudioPage page;
  ServedBridge bridge(page, std::string(kKey));
  Client c(bridge.port, auth(kKey));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"method":"ping"})", R"({"id":null,"error":{"message":"unknown method: ping"}})"},
      {R"([3])", R"({"id":null,"error":{"message":"unknown method: "}})"},
      {R"({"id":4,"method":"tools/lis"})", R"({"id":4,"error":{"message":"unknown method: tools/lis"}})"},
  };
  for (const auto& [line, answer] : cases) {
    c.send(line);
    EXPECT_EQ(c.line(), answer) << line;
  }
}

TEST(StudioBridgeServer, BeforeTheBrainExists) {
  StudioPage page;
  ServedBridge bridge(page, std::string(kKey), {}, false);
  Client c(bridge.port, auth(kKey));
  c.send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(c.line(), R"({"id":1,"result":{"tools":[]}})");
  c.send(R"({"id":2,"method":"tools/call","params":{"name":"design_add"}})");
  EXPECT_EQ(c.line(), R"({"id":2,"error":{"message":"The app is not ready."}})");
}

TEST(StudioBridgeServer, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  StudioPage page;
  StudioBridgeLimits limits;
  limits.max_connections = 2;
  ServedBridge bridge(page, std::string(kKey), limits);
  auto a = std::make_unique<Client>(bridge.port, auth(kKey));
  Client b(bridge.port, auth(kKey));
  for (Client* c : {a.get(), &b}) {
    c->send(R"({"id":1,"method":"tools/list"})");
    EXPECT_EQ(c->line(), R"({"id":1,"result":{"tools":[]}})");
  }
  Client third(bridge.port, auth(kKey));
  EXPECT_TRUE(third.closed_silently());
  // A place freed is taken again.
  a.reset();
  EXPECT_TRUE(eventually([&] {
    Client next(bridge.port, auth(kKey));
    next.send(R"({"id":2,"method":"tools/list"})");
    return next.line() == R"({"id":2,"result":{"tools":[]}})";
  }));
}

}  // namespace
}  // namespace cvn::mcp

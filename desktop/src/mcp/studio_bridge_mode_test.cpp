// The built program in bridge mode, driven by the MCP SDK's stdio client,
// against a loopback bridge in the test.
#include "mcp/studio_bridge_mode.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "common/json.hpp"
#include "mcp/studio_test_util.hpp"
#include "support/mcp_peer.hpp"

namespace cvn::mcp {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using asio::ip::tcp;

// A bridge that takes the key line, then answers tools/list with two
// tools and tools/call by the tool's name: "close" drops the connection,
// "hang" never answers, anything else answers "did {name}".
class FakeBridge {
 public:
  explicit FakeBridge(std::string key)
      : key_(std::move(key)), acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeBridge() {
    stopping_ = true;
    {
      // A blocked accept wakes only for a connection.
      boost::system::error_code ec;
      tcp::socket wake(io_);
      wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port()), ec);
      thread_.join();
    }
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& t : connections_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> auth_lines() {
    std::lock_guard lock(mutex_);
    return auth_lines_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      boost::system::error_code ec;
      auto socket = std::make_shared<tcp::socket>(io_);
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      connections_.emplace_back([this, socket] { serve(*socket); });
    }
  }
  void serve(tcp::socket& socket) {
    asio::streambuf buf;
    boost::system::error_code ec;
    bool first = true;
    for (;;) {
      std::size_t n = asio::read_until(socket, buf, '\n', ec);
      if (ec) return;
      std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n - 1);
      buf.consume(n);
      if (first) {
        first = false;
        {
          std::lock_guard lock(mutex_);
          auth_lines_.push_back(line);
        }
        if (line != json::dump(bj::object{{"auth", key_}})) return;  // a refused key: closed
        continue;
      }
      bj::value request = json::parse(line).value();
      bj::value id = request.at("id");
      std::string reply;
      if (request.at("method") == "tools/list") {
        reply = json::dump(bj::object{
            {"id", id},
            {"result",
             json::parse(
                 R"({"tools":[{"name":"design_add","description":"Add a shape","input_schema":{"type":"object","properties":{"kind":{"type":"string"}}}},{"name":"bare"}]})")
                 .value()}});
      } else {
        std::string name(request.at("params").at("name").as_string());
        if (name == "close") return;
        if (name == "hang") continue;
        reply = json::dump(bj::object{
            {"id", id},
            {"result", bj::object{{"content", bj::array{bj::object{{"type", "text"}, {"text", "did " + name}}}}}}});
      }
      reply += "\n";
      asio::write(socket, asio::buffer(reply), ec);
    }
  }

  std::string key_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> auth_lines_;
};

std::string program() {
  const char* dir = std::getenv("CVN_TEST_BINARY_DIR");
  if (!dir) return {};
  auto p = std::filesystem::path(dir) / "corvane_os";
  return std::filesystem::exists(p) ? p.string() : std::string();
}

class StudioBridgeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program().empty()) GTEST_SKIP() << "CVN_TEST_BINARY_DIR names no built corvane_os";
  }
  // The SDK's stdio client starting the program in bridge mode, the key in
  // its environment; the client's one line of output as JSON.
  bj::value drive(std::uint16_t port, const std::string& extra) {
    const std::string cmd = "CVN_STUDIO_MCP_KEY=k3y " + cvn::test::mcp_peer_command()[0] + " " +
                            cvn::test::mcp_peer_dir() + "/client.mjs " + extra + " --stdio " + program() +
                            " --studio-mcp " + std::to_string(port) + " - 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      ::pclose(p);
    }
    auto parsed = json::parse(out.substr(0, out.find('\n')));
    if (!parsed) ADD_FAILURE() << "client said: " << out;
    return parsed ? *parsed : bj::value();
  }
};

TEST_F(StudioBridgeMode, ListsAndCallsThroughTheBridgeWithTheKeyFromTheEnvironment) {
  if (auto missing = cvn::test::mcp_peer_missing()) GTEST_SKIP() << *missing;
  FakeBridge bridge("k3y");
  bj::value out = drive(bridge.port(), R"(--call design_add --args '{"kind":"box"}')");
  ASSERT_TRUE(out.is_object() && !out.as_object().contains("error")) << json::dump(out);
  EXPECT_EQ(
      json::dump(out.at("tools")),
      R"([{"name":"design_add","description":"Add a shape","inputSchema":{"type":"object","properties":{"kind":{"type":"string"}}}},)"
      R"({"name":"bare","inputSchema":{"type":"object","properties":{}}}])");
  EXPECT_EQ(json::dump(out.at("call")), R"({"content":[{"type":"text","text":"did design_add"}]})");
  EXPECT_EQ(bridge.auth_lines(), std::vector<std::string>{R"({"auth":"k3y"})"});
}

TEST_F(StudioBridgeMode, AbsentOrClosingBridge) {
  if (auto missing = cvn::test::mcp_peer_missing()) GTEST_SKIP() << *missing;
  std::uint16_t nothing;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    nothing = a.local_endpoint().port();
  }
  bj::value absent = drive(nothing, "");
  ASSERT_TRUE(absent.is_object());
  const std::string error(absent.at("error").as_string());
  EXPECT_NE(error.find("-32000"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot reach the app on port " + std::to_string(nothing)), std::string::npos) << error;

  FakeBridge bridge("k3y");
  bj::value closing = drive(bridge.port(), "--call close");
  ASSERT_TRUE(closing.is_object() && !closing.as_object().contains("error")) << json::dump(closing);
  EXPECT_EQ(json::dump(closing.at("call")),
            R"({"content":[{"type":"text","text":"the app closed the connection"}],"isError":true})");
}

TEST_F(StudioBridgeMode, EndOfInputExitsAtOnceWhileACallWaits) {
  FakeBridge bridge("k3y");
  const std::string cmd =
      "CVN_STUDIO_MCP_KEY=k3y " + program() + " --studio-mcp " + std::to_string(bridge.port()) + " - > /dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_TRUE(p);
  const std::string lines =
      "not json\n[1,2]\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"hang\"}}\n";
  std::fwrite(lines.data(), 1, lines.size(), p);
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StudioBridgeMode, ReachesTheStudioThroughTheProgramsOwnBridge) {
  if (auto missing = cvn::test::mcp_peer_missing()) GTEST_SKIP() << *missing;
  test::StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add","description":"Add a shape","parameters":{"type":"object","properties":{"kind":{"type":"string"}}}}])");
  ASSERT_TRUE(cvn::test::eventually([&] { return studio_bridge_status(*page.brain).commands == 1; }));
  test::ServedBridge bridge(page, "k3y");

  auto driven = std::async(std::launch::async, [&] { return drive(bridge.port, R"(--call design_add --args '{"kind":"box"}')"); });
  EXPECT_EQ(json::dump(page.studio_call_message(0).at("args")), R"({"kind":"box"})");
  page.answer(bj::object{{"ok", true}, {"note", "Added a box."}}, 0);
  bj::value out = driven.get();
  ASSERT_TRUE(out.is_object() && !out.as_object().contains("error")) << json::dump(out);
  EXPECT_EQ(json::dump(out.at("tools")),
            R"([{"name":"design_add","description":"[MCP: Studio, design editor] Add a shape",)"
            R"("inputSchema":{"type":"object","properties":{"kind":{"type":"string"}}}}])");
  EXPECT_EQ(json::dump(out.at("call")), R"({"content":[{"type":"text","text":"Added a box."}]})");

  // A refusal of the page reaches the assistant as an error result.
  driven = std::async(std::launch::async, [&] { return drive(bridge.port, "--call design_add"); });
  page.answer(bj::object{{"ok", false}, {"note", "The canvas is locked."}}, 1);
  out = driven.get();
  ASSERT_TRUE(out.is_object() && !out.as_object().contains("error")) << json::dump(out);
  EXPECT_EQ(json::dump(out.at("call")),
            R"({"content":[{"type":"text","text":"The canvas is locked."}],"isError":true})");
}

TEST(BridgeToolsResult, FillsMissingFields) {
  EXPECT_EQ(json::dump(bridge_tools_result(json::parse(R"({"nothing":1})").value())), R"({"tools":[]})");
  EXPECT_EQ(json::dump(bridge_tools_result(
                json::parse(R"({"tools":[{"name":"a","input_schema":[1]},{"description":"no name"},7]})").value())),
            R"({"tools":[{"name":"a","inputSchema":{"type":"object","properties":{}}}]})");
}

}  // namespace
}  // namespace cvn::mcp

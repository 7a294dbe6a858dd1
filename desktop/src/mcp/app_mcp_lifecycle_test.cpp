#include "mcp/app_mcp_lifecycle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.hpp"
#include "mcp/app_mcp_test_util.hpp"
#include "support/temp_dir.hpp"

namespace cvn::mcp::test {
namespace {

namespace bj = boost::json;
using cvn::test::eventually;

class AppMcpLifecycle : public ServerFixture, public ::testing::Test {
 protected:
  int health(std::uint16_t p) {
    try {
      return round_trip(p, "GET /health HTTP/1.1\r\n\r\n").status();
    } catch (const std::exception &) {
      return 0;  // refused: nothing listens
    }
  }
  int ping_with(std::string_view t) {
    try {
      return round_trip(port, post(t, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status();
    } catch (const std::exception &) {
      return 0;  // between the old socket closing and the new bind
    }
  }
};

TEST(AppMcpPort, ReadsThePortOrFallsBack) {
  const std::vector<std::pair<std::string, int>> cases = {
      {R"({"mcpServerPort":"8080"})", 8080},
      {R"({"mcpServerPort":8080.9})", 8080},
      {R"({"mcpServerPort":1.5})", 1},
      {R"({"mcpServerPort":65535})", 65535},
      {R"({"mcpServerPort":65535.5})", 9235},
      {R"({"mcpServerPort":0.5})", 9235},
      {R"({"mcpServerPort":0})", 9235},
      {R"({"mcpServerPort":-1})", 9235},
      {R"({"mcpServerPort":70000})", 9235},
      {R"({"mcpServerPort":"abc"})", 9235},
      {R"({"mcpServerPort":null})", 9235},
      {R"({})", 9235},
      {R"([])", 9235},
  };
  for (const auto &[settings, port] : cases)
    EXPECT_EQ(read_app_mcp_port(json::parse(settings).value()), port) << settings;
}

TEST(AppMcpToken, IsSixtyFourLowerHexAndFresh) {
  const std::string a = new_app_mcp_token(), b = new_app_mcp_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(AppMcpLifecycle, OffAtFirstStartAndStatusStillMakesAToken) {
  reconcile_app_mcp_server(*brain);
  bj::value s = state();
  EXPECT_FALSE(s.is_object() && s.as_object().contains("listening"));
  EXPECT_FALSE(s.is_object() && s.as_object().contains("enabled"));

  bj::object answer = run_mcp_server_op(*brain, "status");
  EXPECT_EQ(answer.at("token").as_string().size(), 64u);
  answer.erase("token");
  EXPECT_EQ(json::dump(answer),
            R"({"enabled":false,"listening":false,"port":9235,"url":"http://127.0.0.1:9235/mcp","error":""})");
  EXPECT_EQ(std::string(state().at("token").as_string()),
            std::string(run_mcp_server_op(*brain, "x").at("token").as_string()));
}

TEST_F(AppMcpLifecycle, UnusableStoredTokenIsReplaced) {
  for (bj::value stored : {bj::value(std::string(63, 'a')), bj::value(7)}) {
    store::write_local_store_value(*store, "mcpServer", bj::object{{"token", stored}});
    const std::string token = ensure_app_mcp_token(*brain);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(this->token(), token);
  }
  EXPECT_EQ(ensure_app_mcp_token(*brain), token());
}

TEST_F(AppMcpLifecycle, PortChangeSwitchOffAndUnrelatedChanges) {
  start();
  const bj::value first = state();
  // An unrelated setting neither restarts the server nor touches its record.
  settings(bj::object{{"mcpServerEnabled", true}, {"mcpServerPort", port}, {"theme", "dark"}});
  reconcile_app_mcp_server(*brain);
  EXPECT_EQ(json::dump(state()), json::dump(first));

  const std::uint16_t second = free_port();
  enable(second);
  reconcile_app_mcp_server(*brain);
  ASSERT_TRUE(eventually([&] { return listening() && state().at("port").to_number<double>() == second; }));
  EXPECT_EQ(state().at("url").as_string(), "http://127.0.0.1:" + std::to_string(second) + "/mcp");
  EXPECT_EQ(health(second), 200);
  EXPECT_TRUE(eventually([&] { return health(port) == 0; }));

  settings(bj::object{{"mcpServerPort", second}});
  reconcile_app_mcp_server(*brain);
  bj::value off = state();
  EXPECT_FALSE(off.at("enabled").as_bool());
  EXPECT_FALSE(off.at("listening").as_bool());
  EXPECT_EQ(off.at("error").as_string(), "");
  EXPECT_EQ(off.at("port").to_number<double>(), second);
  EXPECT_EQ(off.at("url").as_string(), "http://127.0.0.1:" + std::to_string(second) + "/mcp");
  EXPECT_TRUE(eventually([&] { return health(second) == 0; }));
}

TEST_F(AppMcpLifecycle, TakenPortIsRecordedAndNotRetriedUntilSomethingChanges) {
  asio::io_context io;
  auto taken = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  enable(port);
  reconcile_app_mcp_server(*brain);
  ASSERT_TRUE(recorded_start(port));
  EXPECT_FALSE(listening());
  const std::string error(state().at("error").as_string());
  EXPECT_FALSE(error.empty());
  const bj::value failed = state();

  taken.reset();
  reconcile_app_mcp_server(*brain);  // settings unchanged: no new attempt
  EXPECT_EQ(json::dump(state()), json::dump(failed));
  EXPECT_EQ(health(port), 0);

  rotate_app_mcp_token(*brain);  // a new token starts it again
  EXPECT_TRUE(eventually([&] { return listening(); }));
  EXPECT_EQ(state().at("error").as_string(), "");
}

TEST_F(AppMcpLifecycle, RotateRefusesTheOldTokenAndRebindsTheSamePort) {
  start();
  const std::string old = token();
  ASSERT_EQ(ping_with(old), 200);
  bj::object answer = run_mcp_server_op(*brain, "rotate");
  const std::string fresh(answer.at("token").as_string());
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh, token());
  // The new listener binds only after the old socket closed, so it never fails.
  ASSERT_TRUE(eventually([&] { return ping_with(fresh) == 200; }));
  EXPECT_EQ(ping_with(old), 401);
  EXPECT_TRUE(listening());
  EXPECT_EQ(state().at("error").as_string(), "");

  // Rotated again and again at once: the last listener still comes up.
  for (int i = 0; i < 5; ++i) rotate_app_mcp_token(*brain);
  const std::string last = token();
  EXPECT_TRUE(eventually([&] { return ping_with(last) == 200; }));
  EXPECT_EQ(state().at("error").as_string(), "");
}

TEST_F(AppMcpLifecycle, RotateWhileOffOnlyChangesTheStoredToken) {
  const std::string before = ensure_app_mcp_token(*brain);
  const std::string after = rotate_app_mcp_token(*brain);
  EXPECT_NE(before, after);
  EXPECT_FALSE(state().as_object().contains("listening"));
}

TEST_F(AppMcpLifecycle, TokenIsStoredOnlyInTheOwnerOnlyStoreFile) {
  const std::string token = ensure_app_mcp_token(*brain);
  ASSERT_TRUE(eventually([&] {
    try {
      return cvn::test::read_file(file()).find(token) != std::string::npos;
    } catch (...) {
      return false;
    }
  }));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

}  // namespace
}  // namespace cvn::mcp::test

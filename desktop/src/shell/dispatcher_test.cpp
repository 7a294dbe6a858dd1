#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/json.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "support/json_literal.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

struct Answered {
  std::promise<Result<bj::value>> promise;
  std::future<Result<bj::value>> future = promise.get_future();
  host::InvokeResponder responder{[this](Result<bj::value> r) { promise.set_value(std::move(r)); }};

  Result<bj::value> get() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer in time");
    return future.get();
  }
  bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    ui::CommandTable t;
    t.add<"tabs_get">([this](const ui::CommandContext&, std::uint32_t tab_id) {
      ++runs;
      return bj::value(tab_id);
    });
    t.add<"tabs_back">([this](const ui::CommandContext& cx, std::optional<std::uint32_t> tab_id) {
      ++runs;
      bj::object o;
      o["tabId"] = tab_id ? bj::value(*tab_id) : bj::value(nullptr);
      o["from"] = cx.webview();
      return o;
    });
    t.add<"tabs_navigate">([](const ui::CommandContext&, std::optional<std::uint32_t>, std::string url) -> Status {
      if (url.empty()) return fail("Give an address.");
      return ok();
    });
    t.add<"storage_get">([](const ui::CommandContext&, std::string area, bj::value keys) {
      return bj::value{{"area", area}, {"keys", keys}};
    });
    t.add<"shell_open_app_menu">([](const ui::CommandContext&) {});
    t.add<"tabs_send_message">([this](const ui::CommandContext&, std::uint32_t tab_id,
                                      bj::value message) -> boost::asio::awaitable<Result<bj::value>> {
      if (tab_id == 1) co_await rt::sleep(std::chrono::milliseconds(300));
      if (message.is_string() && message.as_string() == "boom") throw std::runtime_error("body exploded");
      co_return bj::value{{"tab", tab_id}, {"echo", message}};
    });
    t.add<"codex_models">([](const ui::CommandContext&) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"a", "b"};
    });
    t.add<"app_get_version">([](const ui::CommandContext&) -> std::string { throw std::logic_error("broken"); });
    dispatcher = std::make_unique<Dispatcher>(std::move(t), host, runtime);
  }

  Result<bj::value> call(const std::string& name, ui::Payload payload, const std::string& webview = "main") {
    Answered a;
    bool known = dispatcher->invoke_dispatcher(CommandCall{name, std::move(payload), webview, a.responder});
    if (!known) return fail("<unknown>");
    return a.get();
  }

  host::HeadlessHost host;
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
  std::atomic<int> runs{0};
  std::unique_ptr<Dispatcher> dispatcher;
};

using cvn::test::J;

TEST_F(DispatcherTest, ReadsArgumentsWithTheExactErrorTexts) {
  struct Case {
    const char* name;
    ui::Payload payload;
    Result<bj::value> expected;
  };
  const Case cases[] = {
      {"tabs_get", J(R"({"tabId":7})"), bj::value(7)},
      {"tabs_get", J(R"({})"),
       fail("invalid args `tabId` for command `tabs_get`: command tabs_get missing required key tabId")},
      {"tabs_get", bj::value(nullptr),
       fail("invalid args `tabId` for command `tabs_get`: command tabs_get missing required key tabId")},
      {"tabs_get", J(R"({"tabId":"7"})"),
       fail(R"(invalid args `tabId` for command `tabs_get`: invalid type: string "7", expected u32)")},
      {"tabs_get", J(R"({"tabId":null})"),
       fail("invalid args `tabId` for command `tabs_get`: invalid type: null, expected u32")},
      {"tabs_get", J(R"({"tabId":1.5})"),
       fail("invalid args `tabId` for command `tabs_get`: invalid type: floating point `1.5`, expected u32")},
      {"tabs_get", ui::BytesPayload{"\x01\x02"},
       fail("command tabs_get expected a value for key tabId but the IPC call used a bytes payload")},
      // Optional keys: absent and null are "not given".
      {"tabs_back", J(R"({})"), J(R"({"tabId":null,"from":"main"})")},
      {"tabs_back", J(R"({"tabId":null})"), J(R"({"tabId":null,"from":"main"})")},
      {"tabs_back", J(R"({"tabId":3})"), J(R"({"tabId":3,"from":"main"})")},
      {"tabs_back", J(R"({"tabId":false})"),
       fail("invalid args `tabId` for command `tabs_back`: invalid type: boolean `false`, expected u32")},
      // A command without JSON arguments reads nothing, not even from bytes.
      {"shell_open_app_menu", ui::BytesPayload{"x"}, bj::value(nullptr)},
      // The first unreadable argument decides; later ones are not read.
      {"tabs_navigate", J(R"({"tabId":"x"})"),
       fail(R"(invalid args `tabId` for command `tabs_navigate`: invalid type: string "x", expected u32)")},
      {"tabs_navigate", J(R"({"url":""})"), fail("Give an address.")},
      // Any JSON value, null included, for an argument of any type.
      {"storage_get", J(R"({"area":"local","keys":null})"), J(R"({"area":"local","keys":null})")},
      {"storage_get", J(R"({"area":"local"})"),
       fail("invalid args `keys` for command `storage_get`: command storage_get missing required key keys")},
      // Members the command does not name, such as the supplied states, are ignored.
      {"storage_get", J(R"({"area":"session","keys":["a"],"state":1,"app":2})"),
       J(R"({"area":"session","keys":["a"]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " +
                 (std::holds_alternative<bj::value>(c.payload) ? json::dump(std::get<bj::value>(c.payload))
                                                                  : "<bytes>"));
    auto got = call(c.name, c.payload);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? json::dump(*got) : got.error());
    if (got)
      EXPECT_TRUE(json::deep_equal(*got, *c.expected)) << json::dump(*got);
    else
      EXPECT_EQ(got.error(), c.expected.error());
  }
}

TEST_F(DispatcherTest, ABodyDoesNotRunWhenItsArgumentsFail) {
  ASSERT_FALSE(call("tabs_get", J(R"({"tabId":-1})")));
  ASSERT_FALSE(call("tabs_get", J(R"({})")));
  EXPECT_EQ(runs.load(), 0);
  ASSERT_TRUE(call("tabs_get", J(R"({"tabId":0})")));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(DispatcherTest, OnlyExactNamesOfTheListAreCommands) {
  for (const char* name : {"Tabs_get", "tabs_get ", "tabs_ge", " tabs_get", "", "port_post2"}) {
    SCOPED_TRACE(name);
    Answered a;
    EXPECT_FALSE(dispatcher->invoke_dispatcher(CommandCall{name, bj::object{}, "main", a.responder}));
    EXPECT_FALSE(a.responder.answered());
  }
}

TEST_F(DispatcherTest, ACommandWithoutItsModuleSaysSo) {
  auto got = call("tamsel_call", J(R"({"op":"x","args":{}})"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Command tamsel_call is not available in this build.");
  EXPECT_TRUE(dispatcher->table().filled("tabs_get"));
  EXPECT_FALSE(dispatcher->table().filled("tamsel_call"));
}

TEST_F(DispatcherTest, ResultsBecomeJsonAndFaultsBecomeSentences) {
  auto list = call("codex_models", bj::object{});
  ASSERT_TRUE(list);
  EXPECT_EQ(json::dump(*list), R"(["a","b"])");
  auto thrown = call("app_get_version", bj::object{});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "The command app_get_version failed.");
  auto thrown_async = call("tabs_send_message", J(R"({"tabId":2,"message":"boom"})"));
  ASSERT_FALSE(thrown_async);
  EXPECT_EQ(thrown_async.error(), "The command tabs_send_message failed.");
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTaskInAnyOrder) {
  Answered slow, fast;
  ASSERT_TRUE(dispatcher->invoke_dispatcher(
      CommandCall{"tabs_send_message", J(R"({"tabId":1,"message":"first"})"), "main", slow.responder}));
  ASSERT_TRUE(dispatcher->invoke_dispatcher(
      CommandCall{"tabs_send_message", J(R"({"tabId":2,"message":"second"})"), "main", fast.responder}));
  // The dispatcher returned before either body finished.
  auto second = fast.get();
  ASSERT_TRUE(second);
  EXPECT_FALSE(slow.ready());
  auto first = slow.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::dump(*first), R"({"tab":1,"echo":"first"})");
  // Argument errors of an async command come from its task too.
  auto bad = call("tabs_send_message", J(R"({"tabId":1})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `message` for command `tabs_send_message`: command tabs_send_message missing required key "
            "message");
}

TEST(CommandContext, AStateThatIsNotRegisteredIsAnError) {
  host::HeadlessHost host;
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  ui::CommandContext cx(host, runtime, "main");
  auto missing = cx.state<int>("state");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "state not managed for field `state`");
  host.states().manage(std::make_shared<int>(5));
  EXPECT_EQ(**cx.state<int>("state"), 5);
}

}  // namespace
}  // namespace cvn::shell

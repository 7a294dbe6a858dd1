// The desktop-control strip's command as the program wires it, through the
// dispatcher of a headless host.
#include <gtest/gtest.h>

#include <future>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/chat/router_test_util.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"

namespace cvn::shell {
namespace {

using namespace agent;

namespace bj = boost::json;
using chat::test::eventually;

struct StripCommand : ::testing::Test, chat::test::RouterFixture {
  host::HeadlessHost host;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> steps;
  std::optional<std::string> active_task;

  StripCommand() {
    connect();
    host.states().manage(brain);
    dispatcher = std::make_unique<Dispatcher>(module_commands(), host, runtime);
    AgentHooks h;
    h.take_back_desktop_control = [this](brain::Brain&, bool stop) {
      steps.push_back(stop ? "take back and stop" : "take back");
    };
    h.forget_run_in_desktop_broker = [this](brain::Brain& b, const std::string&) {
      steps.push_back(std::string("forget ") + (any_agent_runs(b) ? "while the run is registered" : "after its end"));
    };
    h.resume_run_in_desktop_broker = [this](brain::Brain&, const std::string& task) { steps.push_back("resume " + task); };
    h.sync_desktop_control_window = [this](brain::Brain&) { steps.push_back("sync"); };
    h.desktop_control_active_task = [this](brain::Brain&) { return active_task; };
    set_agent_hooks(*brain, std::move(h));
  }

  Result<bj::value> call(bj::object args, const std::string& webview = "desktop-control") {
    std::promise<Result<bj::value>> answer;
    host::InvokeResponder responder{[&](Result<bj::value> r) { answer.set_value(std::move(r)); }};
    EXPECT_TRUE(dispatcher->invoke_dispatcher({"desktop_control_action", bj::value(std::move(args)), webview, responder}));
    return answer.get_future().get();
  }
};

TEST_F(StripCommand, AnswersOnlyTheStripAndKnowsThreeActions) {
  const struct {
    const char* webview;
    const char* args;
    std::optional<std::string> error;
    std::vector<std::string> steps;
  } cases[] = {
      {"sidebar", R"({"action":"pause"})", "Trusted desktop control strip only.", {}},
      {"main", R"({"action":"stop"})", "Trusted desktop control strip only.", {}},
      {"desktop-control", R"({"action":"Pause"})", "Unknown desktop control action.", {}},
      {"desktop-control", R"({"action":"resume"})", "A paused task is required.", {}},
      {"desktop-control", R"({"action":"resume","task":"nobody"})", std::nullopt, {"resume nobody", "sync"}},
      {"desktop-control", R"({"action":"pause"})", std::nullopt, {"take back"}},
      {"desktop-control", R"({"action":"stop"})", std::nullopt, {"take back and stop"}},
      {"desktop-control", R"({"action":"stop","task":"remote:other"})", std::nullopt, {}},
      {"desktop-control", R"({"action":"stop","task":"remote:web-1"})", std::nullopt, {"take back and stop"}},
  };
  active_task = "remote:web-1";
  for (const auto& c : cases) {
    steps.clear();
    auto answer = call(json::parse(c.args)->as_object(), c.webview);
    if (c.error) {
      ASSERT_FALSE(answer) << c.args;
      EXPECT_EQ(answer.error(), *c.error) << c.args;
    } else {
      ASSERT_TRUE(answer) << c.args << ": " << answer.error();
      EXPECT_TRUE(answer->is_null());
    }
    EXPECT_EQ(steps, c.steps) << c.webview << " " << c.args;
  }
}

TEST_F(StripCommand, StopWithARunIdMarksItStoppingAndForgetsItAtOnce) {
  auto id = register_agent_run(*brain, new_run_request(RunOrigin::panel, "Chat"));
  ASSERT_TRUE(id);
  sink->clear();
  auto answer = call(bj::object{{"action", "stop"}, {"task", *id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"forget while the run is registered", "sync"}));
  ASSERT_TRUE(eventually([&] { return !page("runs").empty(); }));
  const auto runs = json::parse(page("runs").back())->as_object().at("runs").as_array();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].as_object().at("stopping"), true);
}

}  // namespace
}  // namespace cvn::shell

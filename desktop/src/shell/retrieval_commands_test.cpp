// The retrieval commands as the program wires them, through the dispatcher
// of a headless host.
#include <future>

#include <gtest/gtest.h>

#include "brain/retrieval/memory_operations.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"
#include "studio/studio_media.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

TEST(RetrievalCommands, TheProgramsDispatcherAdmitsOnlyItsOwnWindows) {
  host::HeadlessHost host;
  rt::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
  Dispatcher dispatcher(module_commands(), host, runtime);
  const auto call = [&](std::string name, bj::object args, std::string webview) {
    std::promise<Result<bj::value>> answer;
    host::InvokeResponder responder{[&](Result<bj::value> r) { answer.set_value(std::move(r)); }};
    EXPECT_TRUE(dispatcher.invoke_dispatcher({name, bj::value(std::move(args)), webview, responder}));
    auto r = answer.get_future().get();
    return r ? std::string("ok") : r.error();
  };
  const bj::object status{{"op", "status"}, {"payload", bj::object{}}};
  EXPECT_EQ(call("retrieval_op", status, "tab-1"), retrieval::kUntrustedWindow);
  EXPECT_EQ(call("retrieval_op", status, "sidebar"), retrieval::kBrainNotReady);
  EXPECT_EQ(call("studio_asset_delete", bj::object{{"ids", bj::array{}}}, "tab-1"), studio::kOwnWindowsOnly);
  // Without a library or a brain nothing is removed, and the answer says so.
  EXPECT_EQ(call("studio_asset_delete", bj::object{{"ids", bj::array{}}}, "main"), "ok");
}

}  // namespace
}  // namespace cvn::shell

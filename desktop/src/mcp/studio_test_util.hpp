#pragma once
// A brain whose side panel is bound to real shell ports, with the studio's
// router lines wired in: the test plays the studio page, registering tools
// with `studio_tools`, seeing each `studio_call` and answering it with
// `studio_result`, all through the real router.
#include <future>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/router_test_util.hpp"
#include "common/json.hpp"
#include "mcp/studio_bridge_server.hpp"
#include "mcp/studio_tools.hpp"
#include "rt/spawn.hpp"
#include "support/line_socket.hpp"

namespace cvn::mcp::test {

struct StudioPage : chat::test::RouterFixture {
  StudioPage() {
    const auto wired = chat::module_router_hooks();
    hooks([&wired](chat::RouterHooks& h) {
      h.open_studio_tools = wired.open_studio_tools;
      h.close_studio_tools = wired.close_studio_tools;
      h.deliver_studio_result = wired.deliver_studio_result;
      h.drop_studio_page_tools = wired.drop_studio_page_tools;
    });
  }

  void offer(std::string_view specs_json, std::string_view surface = "design", std::string_view project = "p1") {
    post(boost::json::object{{"type", "studio_tools"},
                             {"surface", surface},
                             {"projectId", project},
                             {"specs", json::parse(specs_json).value()}});
  }

  // Starts the awaitable on the brain's runtime.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(runtime.executor(), std::move(op), boost::asio::use_future);
  }

  // The n-th `studio_call` the page received (waits for it).
  boost::json::object studio_call_message(std::size_t n = 0) {
    boost::json::object found;
    const bool seen = cvn::test::eventually([&] {
      std::size_t i = 0;
      for (const auto& m : sink->messages()) {
        const auto* o = m.if_object();
        if (!o || !o->contains("type") || o->at("type") != "studio_call") continue;
        if (i++ == n) {
          found = *o;
          return true;
        }
      }
      return false;
    });
    if (!seen) ADD_FAILURE() << "the page got no studio_call";
    return found;
  }

  // Answers the n-th call as the page does.
  void answer(boost::json::object result, std::size_t n = 0) {
    const auto call = studio_call_message(n);
    result["type"] = "studio_result";
    result["id"] = call.contains("id") ? call.at("id") : boost::json::value("");
    post(std::move(result));
  }

  // Waits until the registry holds the number of waiting calls.
  bool pending_calls(std::size_t n) {
    return cvn::test::eventually([&] {
      auto& r = brain->state<StudioToolRegistry>();
      std::lock_guard lock(r.mutex);
      return r.pending.size() == n;
    });
  }
};

// The program's loopback bridge serving the page's brain (or no brain) on a
// fresh loopback port until the object goes.
struct ServedBridge {
  rt::CancelToken stop;
  std::uint16_t port = 0;

  ServedBridge(StudioPage& page, std::string key, StudioBridgeLimits limits = {}, bool with_brain = true) {
    const int fd = cvn::test::listen_loopback(port);
    BrainFinder find = [brain = page.brain, with_brain]() { return with_brain ? brain : nullptr; };
    rt::spawn(page.runtime, run_studio_bridge_server(fd, std::move(key), std::move(find), limits, stop),
              "studio bridge");
  }
  ~ServedBridge() { stop.cancel(); }
};

}  // namespace cvn::mcp::test

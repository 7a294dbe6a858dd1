#include "brain/chat/sidepanel_port.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::chat {
namespace bj = boost::json;
using ui::kBrainSender;
using ui::PortTable;
using ui::UiBus;
using ui::UiEventSink;

namespace {

class Sink final : public UiEventSink {
 public:
  void emit_to(const std::string& label, const std::string& event, bj::value payload) override {
    emitted.push_back(label + " " + event + " " + json::dump(payload));
  }
  void emit_to_own(const std::string& event, bj::value payload) override {
    emitted.push_back("* " + event + " " + json::dump(payload));
  }
  std::vector<std::string> emitted;
};

// The ports with a brain bound: every router loop's queue is kept here.
struct Fixture {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  UiBus bus{sink};
  PortTable ports{bus};
  std::vector<std::pair<std::string, SidepanelPort::Queue>> routers;
  int unbinds = 0;
  std::shared_ptr<SidepanelPort> brain = std::make_shared<SidepanelPort>(
      ports, [this](std::string id, SidepanelPort::Queue q) { routers.emplace_back(std::move(id), std::move(q)); });

  Fixture() {
    brain->add_unbind_hook([this] { ++unbinds; });
    ports.set_peer(brain);
  }

  std::vector<std::string> drain(std::size_t router) {
    std::vector<std::string> out;
    while (auto m = routers.at(router).second.try_pop()) out.push_back(json::dump(*m));
    return out;
  }
};

TEST(Ports, SidepanelMessagesReachTheRoutersQueueInOrder) {
  Fixture f;
  f.ports.register_port("sidebar", "p1", "sidepanel");
  ASSERT_EQ(f.routers.size(), 1u);
  EXPECT_EQ(f.routers[0].first, "p1");
  f.ports.post_port_message("sidebar", "p1", bj::object{{"type", "chat"}, {"text", "hi"}});
  f.ports.post_port_message("sidebar", "p1", bj::object{{"type", "stop"}});
  EXPECT_EQ(f.drain(0), (std::vector<std::string>{R"({"type":"chat","text":"hi"})", R"({"type":"stop"})"}));
  EXPECT_EQ(f.ports.find_port_webview("p1"), "sidebar");
  EXPECT_EQ(f.ports.find_port_webview("p9"), std::nullopt);
}

TEST(Ports, TheBrainAnswersAsPortIncomingHeldUntilTheBusSubscription) {
  Fixture f;
  f.ports.register_port("sidebar", "p1", "sidepanel");
  f.brain->post_to_sidepanel(bj::object{{"type", "running"}});
  EXPECT_TRUE(f.sink->emitted.empty());
  f.bus.subscribe_bus_webview("sidebar");
  f.brain->post_to_sidepanel(bj::string("later"));
  EXPECT_EQ(f.sink->emitted,
            (std::vector<std::string>{R"(sidebar port-incoming {"portId":"p1","message":{"type":"running"},"seq":1})",
                                      R"(sidebar port-incoming {"portId":"p1","message":"later","seq":2})"}));
}

TEST(Ports, MessagesOnUnknownOrOtherPortsAreDropped) {
  Fixture f;
  f.ports.post_port_message("sidebar", "never", bj::object{{"type", "chat"}});
  f.ports.register_port("main", "other", "devtools");
  EXPECT_TRUE(f.routers.empty());  // only "sidepanel" is bound
  f.ports.post_port_message("main", "other", bj::object{{"type", "chat"}});
  f.ports.post_port_message(kBrainSender, "missing", bj::object{});
  EXPECT_TRUE(f.sink->emitted.empty());
  f.bus.subscribe_bus_webview("main");
  f.brain->post_to_sidepanel(bj::object{});  // no side panel bound: dropped
  EXPECT_TRUE(f.sink->emitted.empty());
}

TEST(Ports, ANewSidepanelReplacesTheEarlierBinding) {
  Fixture f;
  f.ports.register_port("sidebar", "old", "sidepanel");
  f.ports.post_port_message("sidebar", "old", bj::string("queued before"));
  f.ports.register_port("sidebar", "new", "sidepanel");
  ASSERT_EQ(f.routers.size(), 2u);
  // The earlier loop drains what it holds, then its queue is closed.
  EXPECT_EQ(f.drain(0), std::vector<std::string>{R"("queued before")"});
  f.ports.post_port_message("sidebar", "old", bj::string("dropped"));
  f.ports.post_port_message("sidebar", "new", bj::string("kept"));
  EXPECT_TRUE(f.drain(0).empty());
  EXPECT_EQ(f.drain(1), std::vector<std::string>{R"("kept")"});

  f.bus.subscribe_bus_webview("sidebar");
  f.brain->post_to_sidepanel(bj::string("x"));
  ASSERT_EQ(f.sink->emitted.size(), 1u);
  EXPECT_NE(f.sink->emitted[0].find(R"("portId":"new")"), std::string::npos);

  // Disconnecting the older port leaves the current binding alone.
  f.ports.unregister_port("old");
  EXPECT_EQ(f.brain->bound_port(), "new");
  EXPECT_EQ(f.unbinds, 0);
  f.ports.unregister_port("new");
  EXPECT_EQ(f.brain->bound_port(), std::nullopt);
  EXPECT_EQ(f.unbinds, 1);
  // An id that is not in the table does not reach the brain.
  f.ports.unregister_port("new");
  EXPECT_EQ(f.unbinds, 1);
}

TEST(Ports, ReconnectingAnIdRepointsIt) {
  Fixture f;
  f.ports.register_port("main", "p", "x");
  f.ports.register_port("options", "p", "y");
  EXPECT_EQ(f.ports.find_port_webview("p"), "options");
}

TEST(Ports, WithoutTheBrainNothingIsBoundOrDelivered) {
  auto sink = std::make_shared<Sink>();
  UiBus bus(sink);
  PortTable ports(bus);
  ports.register_port("sidebar", "p1", "sidepanel");
  ports.post_port_message("sidebar", "p1", bj::string("lost"));
  ports.unregister_port("p1");
  EXPECT_TRUE(sink->emitted.empty());
  EXPECT_EQ(ports.find_port_webview("p1"), std::nullopt);
}

}  // namespace
}  // namespace cvn::chat

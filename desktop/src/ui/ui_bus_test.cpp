#include "ui/ui_bus.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "common/json.hpp"
#include "platform/host/headless/headless_host.hpp"

namespace cvn::ui {
namespace bj = boost::json;

// Records what the bus emits, in emission order.
namespace {
class RecordingSink final : public UiEventSink {
 public:
  struct Emitted {
    std::string label;  // "*" for the own web views
    std::string event;
    bj::value payload;
  };
  void emit_to(const std::string& label, const std::string& event, bj::value payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({label, event, std::move(payload)});
  }
  void emit_to_own(const std::string& event, bj::value payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({"*", event, std::move(payload)});
  }
  std::vector<Emitted> take() {
    std::lock_guard lock(mutex);
    return std::exchange(emitted, {});
  }
  std::mutex mutex;
  std::vector<Emitted> emitted;
};

std::uint64_t seq_of(const bj::value& v) { return v.as_object().at("seq").to_number<std::uint64_t>(); }

TEST(UiBus, HoldsEventsForAWebViewUntilItSubscribes) {
  auto sink = std::make_shared<RecordingSink>();
  UiBus bus(sink);
  EXPECT_FALSE(bus.is_bus_subscriber("sidebar"));
  bus.publish_bus_event("sidebar", "port-incoming", bj::object{{"n", 1}});
  bus.broadcast_bus_event("storage-changed", bj::object{{"area", "local"}});
  bus.publish_bus_event("sidebar", "port-incoming", bj::object{{"n", 2}});
  // Broadcasts are never held.
  auto first = sink->take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].label, "*");
  EXPECT_EQ(seq_of(first[0].payload), 2u);

  bus.subscribe_bus_webview("sidebar");
  bus.publish_bus_event("sidebar", "port-incoming", bj::object{{"n", 3}});
  auto after = sink->take();
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].label, "sidebar");
    EXPECT_EQ(after[i].payload.as_object().at("n").as_int64(), static_cast<std::int64_t>(i + 1));
  }
  // Held events keep the number they got when published.
  EXPECT_EQ(seq_of(after[0].payload), 1u);
  EXPECT_EQ(seq_of(after[1].payload), 3u);
  EXPECT_EQ(seq_of(after[2].payload), 4u);
  EXPECT_TRUE(bus.is_bus_subscriber("sidebar"));

  // A second subscribe delivers nothing twice.
  bus.subscribe_bus_webview("sidebar");
  EXPECT_TRUE(sink->take().empty());
  EXPECT_FALSE(bus.is_bus_subscriber("main"));
}

TEST(UiBus, StampsOnlyObjects) {
  auto sink = std::make_shared<RecordingSink>();
  UiBus bus(sink);
  bus.subscribe_bus_webview("main");
  bus.publish_bus_event("main", "e", bj::array{1, 2});
  bus.publish_bus_event("main", "e", bj::string("text"));
  bus.publish_bus_event("main", "e", bj::object{{"seq", "old"}, {"k", 1}});
  auto got = sink->take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(json::dump(got[0].payload), "[1,2]");
  EXPECT_EQ(json::dump(got[1].payload), R"("text")");
  // The first number goes to the first object; an existing seq keeps its place.
  EXPECT_EQ(json::dump(got[2].payload), R"({"seq":1,"k":1})");
}

TEST(UiBus, ConcurrentPublishersLoseNothingAndHeldEventsComeFirst) {
  auto sink = std::make_shared<RecordingSink>();
  UiBus bus(sink);
  constexpr int kThreads = 6;
  constexpr int kEach = 400;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) bus.publish_bus_event("sidebar", "e", bj::object{{"t", t}, {"i", i}});
    });
  }
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bus.subscribe_bus_webview("sidebar");
  for (auto& th : threads) th.join();

  auto got = sink->take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<std::int64_t, std::int64_t> next;  // thread -> next expected index
  std::set<std::uint64_t> seqs;
  for (const auto& e : got) {
    const auto& o = e.payload.as_object();
    auto t = o.at("t").as_int64();
    EXPECT_EQ(o.at("i").as_int64(), next[t]++) << "thread " << t;  // each publisher's order holds
    EXPECT_TRUE(seqs.insert(seq_of(e.payload)).second);
  }
  EXPECT_EQ(*seqs.begin(), 1u);
  EXPECT_EQ(*seqs.rbegin(), static_cast<std::uint64_t>(kThreads * kEach));
}

TEST(HostEventSink, BroadcastsReachOnlyTheProgramsOwnWebViews) {
  host::HeadlessHost host;
  ASSERT_TRUE(host.create_window({.label = "main"}));
  ASSERT_TRUE(host.add_webview("main", {.label = "sidebar"}, {}));
  ASSERT_TRUE(host.add_webview("main", {.label = "tab-0"}, {}));
  ASSERT_TRUE(host.create_window({.label = "options"}));
  UiBus bus(std::make_shared<HostEventSink>(host));
  bus.broadcast_bus_event("tab-updated", bj::object{{"url", "https://example.com/"}});
  bus.subscribe_bus_webview("tab-0");
  bus.publish_bus_event("tab-0", "direct", bj::object{});
  // Nothing is emitted before the main thread turns.
  EXPECT_TRUE(host.webview("main")->events.empty());
  host.drain();
  for (const char* own : {"main", "sidebar", "options"}) {
    auto events = host.webview(own)->events;
    ASSERT_EQ(events.size(), 1u) << own;
    EXPECT_EQ(events[0].first, "tab-updated");
    EXPECT_EQ(json::dump(events[0].second), R"({"url":"https://example.com/","seq":1})");
  }
  auto tab = host.webview("tab-0")->events;
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0].first, "direct");
}

}  // namespace
}  // namespace cvn::ui

#pragma once
// Test helpers of the cloud link: a brain over a temporary store whose
// cloud address is a loopback FakeCloud, with short timings and a clock the
// test moves.
#include <chrono>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/cloud/link_settings.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"
#include "store/json_store.hpp"
#include "support/fake_cloud.hpp"
#include "support/run_sync.hpp"
#include "support/store_fixture.hpp"

namespace cvn::cloud::test {

inline constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";

inline CloudLinkSettings quick_link_settings() {
  using namespace std::chrono_literals;
  CloudLinkSettings s;
  s.exchange_limit = 2s;
  s.poll_interval = 20ms;
  s.socket_open_limit = 2s;
  s.heartbeat_interval = 20s;
  s.backoff_start = 20ms;
  s.backoff_max = 200ms;
  s.jitter = 5ms;
  return s;
}

struct CloudFixture : store::test::StoreFixture {
  cvn::test::FakeCloud cloud;
  rt::ManualClock clock{std::chrono::system_clock::now()};
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::shared_ptr<store::JsonStore> store = open();
  std::shared_ptr<brain::Brain> brain;

  explicit CloudFixture(CloudLinkSettings settings = quick_link_settings()) {
    set_settings(boost::json::object{});
    brain::BrainContext context;
    context.store = store;
    context.runtime = &runtime;
    context.data_folder = data();
    brain = std::make_shared<brain::Brain>(std::move(context), nullptr);
    settings.clock = &clock;
    configure_cloud_link(*brain, settings);
  }
  ~CloudFixture() {
    // Tasks hold the brain: stop them so that it goes.
    runtime.stop();
  }

  std::int64_t now() const { return clock.wall_ms(); }
  // The settings document with the fake's address as the cloud address.
  void set_settings(boost::json::object settings) {
    settings["cloud"] = boost::json::object{{"baseUrl", cloud.base()}};
    store->set_storage_value("settings", settings);
  }
  // A linked session whose token has `left_ms` to go.
  boost::json::object session(std::string token, std::int64_t left_ms) const {
    return boost::json::object{{"baseUrl", cloud.base()},  {"deviceId", std::string(kDevice)},
                               {"accessToken", token},      {"refreshToken", "refresh-1"},
                               {"expiresAt", now() + left_ms}};
  }
  void sign_in(boost::json::object session) { store->set_storage_value("cloudSession", session); }
  boost::json::value stored_value(std::string_view key) const {
    return store->read_store_value(key).value_or(boost::json::value());
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return cvn::test::run_sync(runtime, std::move(op));
  }
};

}  // namespace cvn::cloud::test

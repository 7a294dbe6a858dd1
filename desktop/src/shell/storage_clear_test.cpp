#include "shell/storage_clear.hpp"

#include <gtest/gtest.h>

#include "support/shell_app.hpp"

namespace cvn::shell {
namespace {

namespace json = boost::json;

struct StorageClear : ::testing::Test {
  test::ShellApp s;
  StorageClear() { register_storage_clear_commands(s.table); }
  std::vector<json::value> changes(const std::string& label = "main") {
    std::vector<json::value> out;
    for (auto& [name, payload] : s.events(label))
      if (name == "storage-changed") out.push_back(payload);
    return out;
  }
};

TEST_F(StorageClear, RemovingAbsentKeysAnnouncesNothing) {
  EXPECT_EQ(s.call("storage_remove", json::parse(R"({"area":"local","keys":["nope"]})")), json::value(nullptr));
  EXPECT_TRUE(changes().empty());
}

TEST_F(StorageClear, RemoveAnnouncesWhatWasThere) {
  store::storage_set(*s.store, "session", json::parse(R"({"a":1,"b":2})").as_object());
  (void)changes();
  EXPECT_EQ(s.call("storage_remove", json::parse(R"({"area":"session","keys":["a","zz"]})")), json::value(nullptr));
  auto c = changes();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].at("area"), "session");
  EXPECT_EQ(c[0].at("changes"), json::parse(R"({"a":{}})"));
  EXPECT_EQ(s.store->read_storage_area("session", nullptr), json::parse(R"({"b":2})"));
}

TEST_F(StorageClear, SyncClearsTheLocalAreaAndSettingsReapplyTheTheme) {
  s.write_settings(R"({"theme":"dark"})");
  store::storage_set(*s.store, "local", json::parse(R"({"x":true})").as_object());
  (void)s.events("main");
  EXPECT_EQ(s.call("storage_clear", json::object{{"area", "sync"}}), json::value(nullptr));
  EXPECT_TRUE(s.store->read_storage_area("local", nullptr).empty());
  auto events = s.events("main");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "app-theme") << "the theme follows before the pages hear";
  EXPECT_EQ(events[0].second, json::value("system"));
  EXPECT_EQ(events[1].second.at("area"), "local");
  EXPECT_EQ(events[1].second.at("changes"), json::parse(R"({"settings":{},"x":{}})"));
}

TEST_F(StorageClear, SessionSettingsDoNotTouchTheTheme) {
  store::storage_set(*s.store, "session", json::parse(R"({"settings":{"theme":"dark"}})").as_object());
  (void)s.events("main");
  (void)s.call("storage_clear", json::object{{"area", "session"}});
  EXPECT_EQ(s.event_names("main"), std::vector<std::string>{"storage-changed"});
}

TEST_F(StorageClear, SignInKeysStayQuietWhileThePluginHubIsOn) {
  s.write_settings(R"({"pluginHub":true})");
  s.store->set_storage_value("mcpAuth:srv", json::value("token"));
  (void)changes();
  (void)s.call("storage_remove", json::parse(R"({"area":"local","keys":["mcpAuth:srv"]})"));
  EXPECT_TRUE(changes().empty());

  s.write_settings(R"({"pluginHub":false})");
  s.store->set_storage_value("mcpAuth:srv", json::value("token"));
  (void)changes();
  (void)s.call("storage_remove", json::parse(R"({"area":"local","keys":["mcpAuth:srv"]})"));
  EXPECT_EQ(changes().size(), 1u);
}

}  // namespace
}  // namespace cvn::shell

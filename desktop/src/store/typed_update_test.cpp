#include "store/typed_update.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"
#include "store/store_updates.hpp"

namespace cvn::store {
namespace {

namespace json = boost::json;
using test::J;
using test::O;

struct TypedUpdateTest : ::testing::Test, test::EventedStoreFixture {
  json::value local(std::string_view key) { return store->read_store_value(key).value_or(J("\"<absent>\"")); }
};

TEST_F(TypedUpdateTest, ConcurrentUpdatesLoseNothing) {
  constexpr int kThreads = 8, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        update_local_key(*store, "counter", WholeValue{}, [](json::value& v) {
          v = v.is_int64() ? v.get_int64() + 1 : 1;
        });
        // Plain writes of other keys interleave with the updates.
        store->set_storage_items("local", json::object{{"noise", i}});
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(local("counter"), J(std::to_string(kThreads * kEach)));
}

TEST_F(TypedUpdateTest, FormsTurnWrongShapesIntoTheirEmptyForm) {
  struct Case {
    const char* stored;  // null: absent
    const char* object_map;
    const char* record_array;
  } cases[] = {
      {nullptr, "{}", "[]"},
      {"\"text\"", "{}", "[]"},
      {"[1]", "{}", "[1]"},
      {R"({"a":1})", R"({"a":1})", "[]"},
  };
  for (const auto& c : cases) {
    auto stored = c.stored ? std::optional(J(c.stored)) : std::nullopt;
    EXPECT_EQ(ObjectMap{}.read(stored ? &*stored : nullptr), J(c.object_map));
    EXPECT_EQ(RecordArray{}.read(stored ? &*stored : nullptr), J(c.record_array));
  }
}

TEST_F(TypedUpdateTest, AnAbsentKeyAlwaysStoresTheResultAndAnEqualResultNothing) {
  auto rx = store->subscribe();
  touch_memory_items(*store, "memoryEpisodes", MemoryShape::list, {"x"}, 5);
  EXPECT_EQ(local("memoryEpisodes"), J("[]"));
  EXPECT_FALSE(rx.try_recv()) << "typed updates never reach the change channel";

  set_cognitive_mode(*store, CognitiveMode::supervised);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(local("settings"), J(R"({"cognitive":{"mode":"supervised"}})"));
  ASSERT_TRUE(test::eventually([&] { return store->file_write_count() == 1; }));
  set_cognitive_mode(*store, CognitiveMode::supervised);
  EXPECT_EQ(events.size(), 1u) << "an unchanged value raises no event";
  std::this_thread::sleep_for(settings.quiet_period * 4);
  EXPECT_EQ(store->file_write_count(), 1u) << "only the first update reached the file";
}

TEST_F(TypedUpdateTest, SettingsThatAreNotAnObjectStartOver) {
  store->set_storage_items("local", O(R"({"settings":"text"})"));
  disable_orrin_setting(*store);
  EXPECT_EQ(local("settings"), J(R"({"orrin":false})"));
  set_cli_agent_field(*store, "codex", "model", J(R"("m1")"));
  EXPECT_EQ(local("settings"), J(R"({"orrin":false,"cliAgents":{"agents":{"codex":{"model":"m1"}}}})"));
}

TEST_F(TypedUpdateTest, EmbeddingNormalisationWritesOnlyOnSuccess) {
  auto refuse = [](const json::value&) -> Result<json::value> { return fail("Embedding settings are invalid: x"); };
  auto r = normalize_settings_embedding(*store, refuse);
  EXPECT_EQ(r.error(), "Embedding settings are invalid: x");
  EXPECT_FALSE(store->read_store_value("settings"));

  auto accept = [](const json::value& s) -> Result<json::value> {
    EXPECT_TRUE(s.is_null());
    return J(R"({"backend":"local"})");
  };
  ASSERT_TRUE(normalize_settings_embedding(*store, accept));
  EXPECT_EQ(local("settings"), J(R"({"embedding":{"backend":"local"}})"));
  EXPECT_TRUE(events.empty()) << "normalising is quiet";
}

TEST_F(TypedUpdateTest, MemoryListOperations) {
  store->set_storage_items("local", O(R"({"memorySkills":[{"id":"a"},{"id":"b","uses":"3"},{"x":1},{"id":"a","uses":"x"}]})"));
  events.clear();

  EXPECT_TRUE(pin_memory_items(*store, "memorySkills", MemoryShape::list, J(R"("a")"), true));
  EXPECT_FALSE(pin_memory_items(*store, "memorySkills", MemoryShape::list, J(R"("zz")"), true));
  touch_memory_items(*store, "memorySkills", MemoryShape::list, {"a", "b"}, 77);
  EXPECT_EQ(local("memorySkills"),
            J(R"([{"id":"a","pinned":true,"uses":1.0,"lastUsedAt":77},{"id":"b","uses":4.0,"lastUsedAt":77},{"x":1},
                  {"id":"a","uses":1.0,"pinned":true,"lastUsedAt":77}])"));
  EXPECT_EQ(events.size(), 1u) << "pinning is announced (once, the miss changed nothing); touching is quiet";
  EXPECT_EQ(events[0].changes, O(R"({"memorySkills":{"changed":true}})"));

  EXPECT_FALSE(forget_memory_items(*store, "memorySkills", MemoryShape::list, J(R"("zz")")));
  EXPECT_TRUE(forget_memory_items(*store, "memorySkills", MemoryShape::list, J(R"("a")")));
  EXPECT_EQ(local("memorySkills"), J(R"([{"id":"b","uses":4.0,"lastUsedAt":77},{"x":1}])"));
  clear_memory_items(*store, "memorySkills", MemoryShape::list);
  EXPECT_EQ(local("memorySkills"), J("[]"));
}

TEST_F(TypedUpdateTest, MemoryProfileAlwaysStoresANewUpdatedAt) {
  store->set_storage_items("local", O(R"({"memoryProfile":{"facts":[{"id":"f"}],"other":1}})"));
  events.clear();
  EXPECT_FALSE(forget_memory_items(*store, "memoryProfile", MemoryShape::profile, J(R"("none")")));
  auto v = local("memoryProfile").as_object();
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.begin()->key(), "facts");
  EXPECT_EQ(v["facts"], J(R"([{"id":"f"}])"));
  EXPECT_TRUE(v["updatedAt"].is_uint64());
  EXPECT_EQ(events.size(), 1u) << "announced although no fact changed";

  auto score = [](const json::value& r, std::uint64_t, std::uint64_t) {
    return r.as_object().at("s").to_number<double>();
  };
  store->set_storage_items("local", O(R"({"memoryProfile":{"facts":[{"s":3},{"s":1,"pinned":true},{"s":2},{"s":5}]}})"));
  trim_memory_items(*store, "memoryProfile", MemoryShape::profile, 2, 1000, 10, score);
  EXPECT_EQ(local("memoryProfile"), J(R"({"facts":[{"s":3},{"s":1,"pinned":true},{"s":5}],"updatedAt":1000})"));
}

TEST_F(TypedUpdateTest, AgentSpendAddsWithinOneDay) {
  store->set_storage_items("local", O(R"({"agentSpend":{"a":{"day":"2024-01-01","euro":9.0}}})"));
  EXPECT_DOUBLE_EQ(add_agent_day_spend(*store, "a", "2024-01-02", 2.5), 2.5);
  EXPECT_DOUBLE_EQ(add_agent_day_spend(*store, "a", "2024-01-02", -1), 2.5);
  EXPECT_DOUBLE_EQ(add_agent_day_spend(*store, "a", "2024-01-02", 1), 3.5);
  EXPECT_EQ(local("agentSpend"), J(R"({"a":{"day":"2024-01-02","euro":3.5}})"));
  EXPECT_TRUE(events.empty());
}

TEST_F(TypedUpdateTest, DesktopControlAuditKeepsTheNewestThousand) {
  store->set_storage_items("local", O(R"({"desktopControlAudit":{"not":"a list"}})"));
  append_desktop_control_audit(*store, J("0"));
  EXPECT_EQ(local("desktopControlAudit"), J("[0]"));
  for (int i = 1; i <= 1000; ++i) append_desktop_control_audit(*store, J(std::to_string(i)));
  auto audit = local("desktopControlAudit").as_array();
  ASSERT_EQ(audit.size(), 1000u);
  EXPECT_EQ(audit.front(), J("1"));
  EXPECT_EQ(audit.back(), J("1000"));
}

TEST_F(TypedUpdateTest, WorkflowRunsKeepTheNewest25AndCleanTheIndex) {
  json::array runs;
  for (int i = 0; i < 25; ++i) runs.push_back(json::object{{"id", fmt::format("r{}", i)}});
  store->set_storage_items("local", json::object{{"workflowRunsIndex", J(R"(["g","old",3])")}, {"workflowRuns:g", runs}});

  auto changes = record_workflow_run(*store, "g", J(R"({"id":"new"})"), true, {"old"});
  EXPECT_TRUE(changes.contains("workflowRunsIndex"));
  EXPECT_EQ(local("workflowRunsIndex"), J(R"(["g",3])"));
  auto list = local("workflowRuns:g").as_array();
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list[0], J(R"({"id":"new"})"));
  EXPECT_EQ(list[24], J(R"({"id":"r23"})"));

  record_workflow_run(*store, "g", J(R"({"id":"r5","v":2})"), true, {});
  list = local("workflowRuns:g").as_array();
  EXPECT_EQ(list.size(), 25u);
  EXPECT_EQ(list[0], J(R"({"id":"r5","v":2})"));
  EXPECT_EQ(std::count(list.begin(), list.end(), J(R"({"id":"r5"})")), 0);

  // A graph that is gone: the index is cleaned, no run list is created.
  record_workflow_run(*store, "h", J(R"({"id":"x"})"), false, {"g"});
  EXPECT_EQ(local("workflowRunsIndex"), J("[3]"));
  EXPECT_FALSE(store->read_store_value("workflowRuns:h"));
  record_workflow_run(*store, "h", J(R"({"id":"x"})"), true, {});
  EXPECT_EQ(local("workflowRunsIndex"), J(R"([3,"h"])"));
  EXPECT_EQ(local("workflowRuns:h"), J(R"([{"id":"x"}])"));
}

TEST_F(TypedUpdateTest, CompareAndSetWritesOnlyOverTheValueItRead) {
  const auto earlier = J(R"([{"t":"a"}])");
  store->set_storage_items("local", json::object{{"conv:c", earlier}});
  EXPECT_FALSE(compare_and_set_local_key(*store, "conv:c", &earlier, J(R"([{"t":"b"}])")).empty());
  EXPECT_TRUE(compare_and_set_local_key(*store, "conv:c", &earlier, J(R"([{"t":"stale"}])")).empty());
  EXPECT_EQ(local("conv:c"), J(R"([{"t":"b"}])"));

  EXPECT_TRUE(compare_and_set_local_key(*store, "conv:new", &earlier, J("[]")).empty());
  EXPECT_FALSE(store->read_store_value("conv:new"));
  EXPECT_FALSE(compare_and_set_local_key(*store, "conv:new", nullptr, J("[]")).empty());
  const auto null_value = J("null");
  EXPECT_TRUE(compare_and_set_local_key(*store, "conv:none", &null_value, J("[]")).empty())
      << "absent equals only absent";
}

TEST_F(TypedUpdateTest, MailPollsAndMailboxes) {
  const auto key = mailbox_state_key("Me@Example.COM", "INBOX");
  EXPECT_EQ(key, "me@example.com|INBOX");
  EXPECT_NE(mailbox_state_key("a", "Inbox"), mailbox_state_key("a", "INBOX"));
  mail_poll_record_error(*store, key, J(R"("timeout")"));
  mail_poll_new_baseline(*store, key, J(R"({"name":"INBOX"})"), 7, 40);
  auto entry = local("workflowMailPolls").at(key).as_object();
  EXPECT_FALSE(entry.contains("lastError"));
  EXPECT_EQ(entry["uidValidity"], J("7"));
  EXPECT_EQ(entry["lastCount"], J("0"));
  mail_poll_set_last_uid(*store, key, 41);
  mail_poll_record_count(*store, key, 3);
  entry = local("workflowMailPolls").at(key).as_object();
  EXPECT_EQ(entry["lastUid"], J("41"));
  EXPECT_EQ(entry["lastCount"], J("3"));
  set_workflow_mailbox(*store, key, J(R"({"on":true})"));
  EXPECT_EQ(local("workflowMailboxes"), json::value(json::object{{key, J(R"({"on":true})")}}));
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(TypedUpdateTest, TypedReads) {
  struct Case {
    const char* settings;
    UiLanguage language;
  } cases[] = {
      {R"({"locale":"de"})", UiLanguage::german}, {R"({"locale":" de\u00a0"})", UiLanguage::german},
      {R"({"locale":"ar"})", UiLanguage::arabic}, {R"({"locale":"de-DE"})", UiLanguage::english},
      {R"({"locale":"DE"})", UiLanguage::english}, {R"({"locale":1})", UiLanguage::english},
      {R"("de")", UiLanguage::english},
  };
  EXPECT_EQ(read_ui_language(*store), UiLanguage::english);
  for (const auto& c : cases) {
    store->set_storage_items("local", json::object{{"settings", J(c.settings)}});
    EXPECT_EQ(read_ui_language(*store), c.language) << c.settings;
  }

  store->set_storage_items("local", O(R"({"l":["b","a","b",1,"c"],"o":{}})"));
  EXPECT_TRUE(stored_value_is_list(*store, "l"));
  EXPECT_FALSE(stored_value_is_list(*store, "o"));
  EXPECT_FALSE(stored_value_is_list(*store, "none"));
  EXPECT_EQ(stored_texts_not_in(*store, "l", {J(R"("c")")}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(stored_texts_not_in(*store, "l", {J("1"), J("2"), J("3"), J("4"), J("5")}).empty());
  EXPECT_TRUE(stored_texts_not_in(*store, "o", {}).empty());
  store->set_storage_items("local", O(R"({"l":["a","b","c"]})"));
  EXPECT_TRUE(stored_texts_not_in(*store, "l", {J(R"("x")"), J(R"("y")"), J(R"("z")")}).empty());
}

TEST_F(TypedUpdateTest, ListDocFormNormalisesABareArray) {
  struct Item {
    std::string id;
    static constexpr auto record() { return cvn::record<Item>("Item", cvn::field("id", &Item::id, cvn::required)); }
  };
  store->set_storage_items("local", O(R"({"list":[{"id":"a"},5]})"));
  update_local_key(*store, "list", ListDocForm<Item>{}, [](std::vector<Item>&) {});
  EXPECT_EQ(local("list"), J(R"({"version":1,"items":[{"id":"a"}]})"));
}

#ifndef NDEBUG
TEST(TypedUpdateDeathTest, AMutationThatCallsTheStoreIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::StoreFixture f;
  auto store = f.open();
  EXPECT_DEATH(update_local_key(*store, "k", WholeValue{}, [&](json::value&) { store->read_store_value("x"); }),
               "mutation called the store");
}
#endif

}  // namespace
}  // namespace cvn::store

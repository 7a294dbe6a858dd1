#include "store/json_store.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include "store/store_secrets.hpp"
#include "support/store_fixture.hpp"

namespace cvn::store {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::eventually;
using test::J;
using test::O;
using test::StoreFixture;

std::vector<std::string> keys_of(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

struct JsonStoreTest : ::testing::Test, StoreFixture {};

TEST_F(JsonStoreTest, RemovalMovesTheLastKeyIntoTheGap) {
  struct Case {
    std::vector<std::string> remove;
    std::vector<std::string> order;
    std::vector<std::string> changed;
  } cases[] = {
      {{"a"}, {"d", "b", "c"}, {"a"}},
      {{"b"}, {"a", "d", "c"}, {"b"}},
      {{"d"}, {"a", "b", "c"}, {"d"}},
      {{"x"}, {"a", "b", "c", "d"}, {}},
      {{"a", "b"}, {"d", "c"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    auto store = open();
    store->clear_storage_area("local");
    store->set_storage_items("local", O(R"({"a":1,"b":2,"c":3,"d":4})"));
    auto changes = store->remove_storage_keys("local", c.remove);
    EXPECT_EQ(keys_of(changes), c.changed);
    for (const auto& kv : changes) EXPECT_EQ(kv.value(), json::object());
    EXPECT_EQ(keys_of(store->read_storage_area("local", nullptr)), c.order);
  }
}

TEST_F(JsonStoreTest, ChangeMapsHoldOnlyWhatChanged) {
  struct Case {
    const char* stored;
    const char* write;
    const char* changes;
  } cases[] = {
      {R"({})", R"({"k":1})", R"({"k":{"newValue":1}})"},
      {R"({"k":1})", R"({"k":1})", R"({})"},
      {R"({"k":1})", R"({"k":1.0})", R"({"k":{"newValue":1.0}})"},
      {R"({"k":{"a":1,"b":[1,2]}})", R"({"k":{"b":[1,2],"a":1}})", R"({})"},
      {R"({"k":[1,2]})", R"({"k":[2,1]})", R"({"k":{"newValue":[2,1]}})"},
      {R"({})", R"({"k":null})", R"({"k":{"newValue":null}})"},
      {R"({"k":null})", R"({"k":null})", R"({})"},
      {R"({"k":"1"})", R"({"k":1})", R"({"k":{"newValue":1}})"},
      {R"({"a":1,"b":2})", R"({"b":3,"a":1,"c":4})", R"({"b":{"newValue":3},"c":{"newValue":4}})"},
  };
  auto store = open();
  for (const auto& c : cases) {
    store->clear_storage_area("session");
    store->set_storage_items("session", O(c.stored));
    auto changes = store->set_storage_items("session", O(c.write));
    EXPECT_EQ(changes, O(c.changes)) << c.stored << " <- " << c.write;
    EXPECT_EQ(keys_of(changes), keys_of(O(c.changes)));
  }
  // A written key keeps its place; a new key goes to the end.
  EXPECT_EQ(keys_of(store->read_storage_area("session", nullptr)), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(JsonStoreTest, OnlySessionSelectsTheSessionArea) {
  auto store = open();
  for (const char* name : {"local", "Local", "Session", "sessions", ""}) {
    store->set_storage_items(name, O(R"({"where":1})"));
    EXPECT_EQ(store->read_store_value("where"), J("1")) << name;
    store->clear_storage_area("local");
  }
  store->set_storage_items("session", O(R"({"where":2})"));
  EXPECT_FALSE(store->read_store_value("where"));
  EXPECT_EQ(store->read_storage_area("session", J(R"("where")")), O(R"({"where":2})"));
}

TEST_F(JsonStoreTest, ReadsSelectKeysByNullTextArrayOrDefaults) {
  auto store = open();
  EXPECT_EQ(store->read_storage_area("local", nullptr), json::object());
  store->set_storage_items("local", O(R"({"a":null,"b":[1],"c":"x"})"));
  struct Case {
    const char* keys;
    const char* result;
  } cases[] = {
      {"null", R"({"a":null,"b":[1],"c":"x"})"},
      {R"("b")", R"({"b":[1]})"},
      {R"("z")", R"({})"},
      {R"(["c", 5, "z", "b"])", R"({"c":"x","b":[1]})"},
      {R"({"a":1,"z":2})", R"({"a":null,"z":2})"},
      {"true", "{}"},
      {"3", "{}"},
  };
  for (const auto& c : cases) {
    auto got = store->read_storage_area("local", J(c.keys));
    EXPECT_EQ(got, O(c.result)) << c.keys;
    EXPECT_EQ(keys_of(got), keys_of(O(c.result))) << c.keys;
  }
  EXPECT_FALSE(store->read_store_value("z")) << "a default is never stored";
}

TEST_F(JsonStoreTest, ABurstOfWritesGivesOneFileWrite) {
  settings.quiet_period = std::chrono::milliseconds(250);  // room for a loaded machine
  auto store = open();
  for (int i = 0; i < 50; ++i) store->set_storage_items("local", json::object{{"k", i}});
  ASSERT_TRUE(eventually([&] { return store->file_write_count() == 1; }));
  std::this_thread::sleep_for(settings.quiet_period * 4);
  EXPECT_EQ(store->file_write_count(), 1u);
  EXPECT_EQ(file_json(), O(R"({"k":49})"));
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(data()), 0700u);

  // An equal write signals nothing.
  store->set_storage_items("local", json::object{{"k", 49}});
  store->set_storage_items("session", json::object{{"s", 1}});
  std::this_thread::sleep_for(settings.quiet_period * 4);
  EXPECT_EQ(store->file_write_count(), 1u);
}

TEST_F(JsonStoreTest, FileIsCompactAndReloadsInOrder) {
  {
    auto store = open();
    store->set_storage_items("local", O(R"({"z":1,"a":{"n":1.5,"s":"t"},"m":[true,null]})"));
    store->flush_store_now();
    EXPECT_EQ(cvn::test::read_file(file()), R"({"z":1,"a":{"n":1.5,"s":"t"},"m":[true,null]})");
  }
  auto again = open();
  EXPECT_EQ(keys_of(again->read_storage_area("local", nullptr)), (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(JsonStoreTest, UnparsableFileIsSetAsideAndNeverTouched) {
  fs::create_directories(data());
  cvn::test::write_file(file(), R"({"a":1)");
  auto store = open();
  EXPECT_EQ(store->read_storage_area("local", nullptr), json::object());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data()))
    if (e.path().filename().string().rfind("corvane-os-store.json.corrupt-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  store->set_storage_items("local", O(R"({"b":2})"));
  store->flush_store_now();
  EXPECT_EQ(cvn::test::read_file(aside[0]), R"({"a":1)");
  EXPECT_EQ(file_json(), O(R"({"b":2})"));
}

TEST_F(JsonStoreTest, UnreadableFileIsSetAsideToo) {
  fs::create_directories(file());  // a folder where the file should be: reading fails
  cvn::test::write_file(file() / "inside", "kept");
  auto store = open();
  EXPECT_EQ(store->read_storage_area("local", nullptr), json::object());
  store->set_storage_items("local", O(R"({"b":2})"));
  store->flush_store_now();
  EXPECT_EQ(file_json(), O(R"({"b":2})"));
  bool found = false;
  for (const auto& e : fs::directory_iterator(data()))
    if (fs::exists(e.path() / "inside")) found = cvn::test::read_file(e.path() / "inside") == "kept";
  EXPECT_TRUE(found);
}

TEST_F(JsonStoreTest, JsonThatIsNotAnObjectLoadsEmptyAndIsReplacedByTheNextWrite) {
  fs::create_directories(data());
  cvn::test::write_file(file(), "[1,2]");
  auto store = open();
  EXPECT_EQ(store->read_storage_area("local", nullptr), json::object());
  EXPECT_EQ(cvn::test::read_file(file()), "[1,2]");
  store->set_storage_items("local", O(R"({"b":2})"));
  ASSERT_TRUE(eventually([&] { return file_json() == J(R"({"b":2})"); }));
  for (const auto& e : fs::directory_iterator(data()))
    EXPECT_EQ(e.path().filename().string().find("corrupt"), std::string::npos);
}

TEST_F(JsonStoreTest, ModelsDevIsDroppedAtStartAndTheFileRewritten) {
  fs::create_directories(data());
  cvn::test::write_file(file(), R"({"a":1,"modelsDev":{"x":1},"c":3})");
  auto store = open();
  EXPECT_EQ(keys_of(store->read_storage_area("local", nullptr)), (std::vector<std::string>{"a", "c"}));
  ASSERT_TRUE(eventually([&] { return file_json() == J(R"({"a":1,"c":3})"); }));
}

TEST_F(JsonStoreTest, StaleTemporaryFilesAreRemovedAtOpen) {
  fs::create_directories(data());
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::minutes age;
    bool survives;
  } cases[] = {
      {"corvane-os-store.tmp.1", std::chrono::minutes(4), true},
      {"corvane-os-store.tmp.2", std::chrono::minutes(5), false},
      {"corvane-os-store.tmp.3", std::chrono::minutes(60), false},
      {"other.tmp.4", std::chrono::minutes(60), true},
  };
  for (const auto& c : cases) {
    cvn::test::write_file(data() / c.name, "x");
    fs::last_write_time(data() / c.name, now - c.age);
  }
  auto store = open();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data() / c.name), c.survives) << c.name;
}

TEST_F(JsonStoreTest, EarlierAppStoreIsCopiedBeforeTheLegacyFileIsMoved) {
  const fs::path earlier = settings.earlier_app_root / "Pellway" / "pellway-store.json";
  fs::create_directories(earlier.parent_path());
  cvn::test::write_file(earlier, R"({"from":"earlier"})");
  fs::create_directories(data());
  cvn::test::write_file(data() / "pellway-store.json", R"({"from":"legacy"})");
  auto store = open();
  EXPECT_EQ(store->read_store_value("from"), J(R"("earlier")"));
  EXPECT_TRUE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(data() / "pellway-store.json"));
}

TEST_F(JsonStoreTest, EarlierAppFoldersAreTriedInOrder) {
  for (const char* folder : {"corvane-os-desktop", "Corvane OS"}) {
    fs::create_directories(settings.earlier_app_root / folder);
    cvn::test::write_file(settings.earlier_app_root / folder / "corvane-os-store.json",
                          fmt::format(R"({{"from":"{}"}})", folder));
  }
  auto store = open();
  EXPECT_EQ(store->read_store_value("from"), J(R"("Corvane OS")"));
}

TEST_F(JsonStoreTest, LegacyFileIsMovedIntoPlace) {
  fs::create_directories(data());
  cvn::test::write_file(data() / "pellway-store.json", R"({"from":"legacy"})");
  fs::permissions(data() / "pellway-store.json", static_cast<fs::perms>(0644));
  auto store = open();
  EXPECT_EQ(store->read_store_value("from"), J(R"("legacy")"));
  EXPECT_FALSE(fs::exists(data() / "pellway-store.json"));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(mode_of(file()), 0600u) << "the moved file is private like every store file";
}

TEST_F(JsonStoreTest, FailedWritesAreRetriedUntilTheDiskAnswers) {
  // Counts the attempts, so that the folder goes only once one attempt has
  // failed whole (a second rename means the first was logged).
  std::atomic<int> renames{0};
  set_store_file_seams({.rename = [&](const fs::path& from, const fs::path& to) {
    ++renames;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }});
  struct ResetSeams {
    ~ResetSeams() { set_store_file_seams({}); }
  } reset;
  auto store = open();
  fs::create_directories(file() / "blocker");  // rename and copy onto a folder both fail
  testing::internal::CaptureStderr();
  store->set_storage_items("local", O(R"({"k":1})"));
  ASSERT_TRUE(eventually([&] { return renames.load() >= 2; }));
  EXPECT_EQ(store->file_write_count(), 0u);
  fs::remove_all(file());
  ASSERT_TRUE(eventually([&] { return store->file_write_count() == 1; }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[store] rename failed: "), std::string::npos) << err;
  EXPECT_EQ(file_json(), O(R"({"k":1})"));
  for (const auto& e : fs::directory_iterator(data()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << "temporary file left behind";
}

// Refuses every rename of the store's files, as a store file that is a mount
// point does, for as long as it lives.
struct RenameRefused {
  explicit RenameRefused(std::function<void(std::string_view)> at_step = {}) {
    set_store_file_seams({.rename = [](const fs::path&, const fs::path&) { return EBUSY; },
                          .at_step = std::move(at_step)});
  }
  ~RenameRefused() { set_store_file_seams({}); }
};

std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path().filename());
  return out;
}

TEST_F(JsonStoreTest, ARefusedRenameCopiesInPlaceAndRemovesTheTemporary) {
  RenameRefused refused;
  auto store = open();
  store->set_storage_items("local", O(R"({"k":1,"s":"x"})"));
  store->flush_store_now();
  EXPECT_EQ(file_json(), O(R"({"k":1,"s":"x"})"));
  EXPECT_EQ(mode_of(file()), 0600u);
  // The writer thread may still be writing the same snapshot once more.
  EXPECT_TRUE(eventually([&] { return temp_files(data()).empty(); }));
}

// A writer killed between the steps of a copy in place: the next start reads
// every key of the write that was under way, whichever step it died at.
TEST_F(JsonStoreTest, AKillDuringACopyInPlaceLosesNoKey) {
  struct Case {
    const char* step;
    bool target_empty_after_kill;
  } cases[] = {{"copy-started", true}, {"copied", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(data());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only the flushes write: a writer-thread write of the first snapshot
      // must not be the one that is killed.
      settings.quiet_period = std::chrono::hours(1);
      std::atomic<bool> armed{false};
      RenameRefused refused([&](std::string_view step) {
        if (armed && step == c.step) ::raise(SIGKILL);
      });
      auto store = open();
      store->set_storage_items("local", O(R"({"a":1})"));
      store->flush_store_now();
      armed = true;
      store->set_storage_items("local", O(R"({"b":2})"));
      store->flush_store_now();
      ::_exit(3);  // the kill never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(fs::file_size(file()) == 0, c.target_empty_after_kill);
    EXPECT_EQ(temp_files(data()).size(), 1u);

    testing::internal::CaptureStderr();
    auto store = open();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store->read_storage_area("local", nullptr), O(R"({"a":1,"b":2})"));
    EXPECT_EQ(file_json(), O(R"({"a":1,"b":2})"));
    EXPECT_EQ(err.find("failed to load"), std::string::npos) << err;
    EXPECT_EQ(c.target_empty_after_kill, err.find("[store] recovered corvane-os-store.json from a write that did not "
                                                  "finish\n") != std::string::npos)
        << err;
  }
}

TEST_F(JsonStoreTest, ABrokenStoreIsRecoveredFromItsNewestCompleteTemporary) {
  struct Case {
    const char* name;
    const char* store;
    std::vector<std::pair<const char*, const char*>> temps;
    const char* loaded;
    bool set_aside;
  } cases[] = {
      {"newest complete temporary wins",
       "",
       {{"corvane-os-store.tmp.100", R"({"v":"old"})"},
        {"corvane-os-store.tmp.300", R"({"v":"newest","cut)"},
        {"corvane-os-store.tmp.200", R"({"v":"new"})"}},
       R"({"v":"new"})",
       false},
      {"a store that parses is kept", R"({"v":"store"})", {{"corvane-os-store.tmp.100", R"({"v":"temp"})"}},
       R"({"v":"store"})", false},
      {"no complete temporary: set aside",
       R"({"v":)",
       {{"corvane-os-store.tmp.100", R"({"v")"}, {"corvane-os-store.tmp.200", "[1]"}},
       "{}",
       true},
      {"other names are not temporaries", "", {{"corvane-os-store.tmp.1x", R"({"v":"odd"})"}}, "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    fs::create_directories(data());
    cvn::test::write_file(file(), c.store);
    for (const auto& [name, text] : c.temps) cvn::test::write_file(data() / name, text);
    auto store = open();
    EXPECT_EQ(store->read_storage_area("local", nullptr), O(c.loaded));
    bool aside = false;
    for (const auto& e : fs::directory_iterator(data()))
      aside = aside || e.path().filename().string().find(".corrupt-") != std::string::npos;
    EXPECT_EQ(aside, c.set_aside);
  }
}

TEST_F(JsonStoreTest, FlushWritesAtOnceAndTheNewestSnapshotWins) {
  auto store = open();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) store->set_storage_items("local", json::object{{"n", i}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  writer.join();
  store->set_storage_items("local", json::object{{"n", "last"}});
  store->flush_store_now();
  EXPECT_EQ(file_json(), O(R"({"n":"last"})"));
  // The background write of older snapshots never lands after the flush.
  std::this_thread::sleep_for(settings.quiet_period * 4);
  EXPECT_EQ(file_json(), O(R"({"n":"last"})"));
}

TEST_F(JsonStoreTest, ClosingWritesOutWhatWasStillWaiting) {
  {
    auto store = open();
    store->set_storage_items("local", O(R"({"late":true})"));
  }
  EXPECT_EQ(file_json(), O(R"({"late":true})"));
}

TEST_F(JsonStoreTest, ChangeChannelCarriesAnnouncedChangesWithLag) {
  auto store = open();
  auto rx = store->subscribe();
  store->set_storage_items("Local", O(R"({"a":1})"));
  store->set_storage_value("b", J("2"));      // not announced
  store->set_storage_items("local", O(R"({"a":1})"));  // nothing changed
  std::vector<std::string> rm{"a", "nothing"};
  store->remove_storage_keys("session", rm);  // nothing there
  store->remove_storage_keys("local", rm);
  store->set_storage_items("session", O(R"({"s":1})"));
  store->clear_storage_area("session");

  struct Expect {
    const char* area;
    const char* changes;
  } expected[] = {
      {"Local", R"({"a":{"newValue":1}})"},
      {"local", R"({"a":{}})"},
      {"session", R"({"s":{"newValue":1}})"},
      {"session", R"({"s":{}})"},
  };
  for (const auto& e : expected) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got && got->value);
    EXPECT_EQ(got->value->area, e.area);
    EXPECT_EQ(got->value->changes, O(e.changes));
  }
  EXPECT_FALSE(rx.try_recv());

  for (int i = 0; i < 70; ++i) store->set_storage_items("session", json::object{{"n", i}});
  auto lag = rx.try_recv();
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->missed, 6u);
  auto next = rx.try_recv();
  ASSERT_TRUE(next && next->value);
  EXPECT_EQ(next->value->changes, O(R"({"n":{"newValue":6}})"));
}

// ---------------------------------------------------------------- secrets

TEST_F(JsonStoreTest, SecretsReachTheFileAsPlaceholdersAndComeBack) {
  {
    auto store = open();
    store->set_storage_items("local", O(R"({
      "settings": {"keys": {"openai": "abc", "claude": ""}, "custom": {"apiKey": "c1"},
                   "googleClientSecret": {"s": 1}, "theme": "dark"},
      "cloudSession": {"accessToken": "t"},
      "mcpAuth:srv": "tok", "mcpauth:srv": "plain", "googleAuth": null})"));
    store->flush_store_now();
    auto file = file_json().as_object();
    const auto& s = file["settings"].as_object();
    EXPECT_TRUE(is_vault_placeholder(s.at("keys").at("openai")));
    EXPECT_EQ(s.at("keys").at("claude"), "");
    EXPECT_TRUE(is_vault_placeholder(s.at("custom").at("apiKey")));
    EXPECT_TRUE(is_vault_placeholder(s.at("googleClientSecret")));
    EXPECT_EQ(s.at("theme"), "dark");
    EXPECT_TRUE(is_vault_placeholder(file["cloudSession"]));
    EXPECT_TRUE(is_vault_placeholder(file["mcpAuth:srv"]));
    EXPECT_EQ(file["mcpauth:srv"], "plain");
    EXPECT_TRUE(file["googleAuth"].is_null());
    EXPECT_NE(cvn::test::read_file(this->file()).find(R"("\u0000kc\u0000")"), std::string::npos);

    auto entries = keychain->entries();
    EXPECT_EQ(entries["settings.keys.openai"], R"("abc")");
    EXPECT_EQ(entries["settings.googleClientSecret"], R"({"s":1})");
    EXPECT_EQ(entries["cloudSession"], R"({"accessToken":"t"})");
    EXPECT_EQ(entries.count("settings.keys.claude"), 0u);
    EXPECT_EQ(entries.count("mcpauth:srv"), 0u);
    // In memory the values stay real.
    EXPECT_EQ(store->read_store_value("settings")->at("keys").at("openai"), "abc");

    // An unchanged area costs no keychain write.
    const int calls = keychain->calls();
    store->set_storage_items("local", O(R"({"other":1})"));
    store->flush_store_now();
    EXPECT_EQ(keychain->calls(), calls);
  }
  auto again = open();
  auto s = again->read_store_value("settings")->as_object();
  EXPECT_EQ(s["keys"].at("openai"), "abc");
  EXPECT_EQ(s["googleClientSecret"], J(R"({"s":1})"));
  EXPECT_EQ(again->read_store_value("cloudSession"), J(R"({"accessToken":"t"})"));
}

TEST_F(JsonStoreTest, PlaintextSecretsMoveIntoTheKeychainBeforeOpenReturns) {
  fs::create_directories(data());
  cvn::test::write_file(file(), R"({"settings":{"keys":{"openai":"abc"}},"chatSealKey":"seal"})");
  auto store = open();
  auto on_disk = file_json().as_object();
  EXPECT_TRUE(is_vault_placeholder(on_disk["settings"].at("keys").at("openai")));
  EXPECT_TRUE(is_vault_placeholder(on_disk["chatSealKey"]));
  EXPECT_EQ(keychain->entries()["chatSealKey"], R"("seal")");
  EXPECT_EQ(store->read_store_value("chatSealKey"), J(R"("seal")"));
}

TEST_F(JsonStoreTest, UnreadableKeychainKeepsThePlaceholder) {
  {
    auto store = open();
    store->set_storage_items("local", O(R"({"settings":{"keys":{"openai":"abc"}},"x":1})"));
    store->flush_store_now();
  }
  keychain->fail_next(os::MemoryKeychain::Op::get, "no session bus");
  {
    testing::internal::CaptureStderr();
    auto store = open();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("settings.keys.openai"), std::string::npos) << err;
    EXPECT_TRUE(is_vault_placeholder(store->read_store_value("settings")->at("keys").at("openai")));
    store->set_storage_items("local", O(R"({"x":2})"));
    store->flush_store_now();
    EXPECT_TRUE(is_vault_placeholder(file_json().at("settings").at("keys").at("openai")));
  }
  auto store = open();  // the keychain answers again: the secret is still there
  EXPECT_EQ(store->read_store_value("settings")->at("keys").at("openai"), "abc");
}

TEST_F(JsonStoreTest, MissingCredentialReadsAsEmptyText) {
  fs::create_directories(data());
  cvn::test::write_file(file(), R"({"googleAuth":"\u0000kc\u0000"})");
  auto store = open();
  EXPECT_EQ(store->read_store_value("googleAuth"), J(R"("")"));
}

TEST_F(JsonStoreTest, WithoutAKeychainSecretsStayPlainAndTheFallbackIsLoggedOnce) {
  keychain->fail_next(os::MemoryKeychain::Op::set, "no keychain", 1000);
  keychain->fail_next(os::MemoryKeychain::Op::get, "no keychain", 1000);
  auto store = open();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    store->set_storage_items("local", json::object{{"googleAuth", fmt::format("tok{}", i)}});
    store->flush_store_now();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_json(), O(R"({"googleAuth":"tok2"})"));
  const std::string line =
      "[store] secret 'googleAuth' could not be vaulted (OS keychain unavailable); keeping it plaintext in the "
      "local store for this session\n";
  EXPECT_EQ(err, line);
}

}  // namespace
}  // namespace cvn::store

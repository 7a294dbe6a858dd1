#include "brain/plugins/plugin_writers.hpp"

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "rt/runtime.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace cvn::plugins {
namespace {

// Changes the plugins document `count` times, `gap` apart, and gives the
// saved counters seen meanwhile and until the last change is on disk.
std::set<std::uint64_t> saved_values_during(PluginStore& store, int count, std::chrono::milliseconds gap) {
  std::set<std::uint64_t> seen;
  auto look = [&] {
    std::lock_guard lock(store.plugins.lock);
    seen.insert(store.plugins.saved);
  };
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard lock(store.plugins.lock);
      ++store.plugins.doc.revision;
      ++store.plugins.changes;
    }
    store.notify_plugins_writer();
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(store.plugins.lock);
    return store.plugins.saved == store.plugins.changes;
  }));
  look();
  return seen;
}

TEST(PluginDocumentWriters, ABurstIsOneWriteAndAStreamIsWrittenAtTheDeadline) {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  test::TempDir dir;
  std::shared_ptr<PluginStore> store = load_plugin_files(dir.path());
  start_document_writers(runtime, store, WriterSettings{std::chrono::milliseconds(150), std::chrono::milliseconds(600),
                                                        std::chrono::milliseconds(100)});
  // Ten changes 20 ms apart, inside one quiet period each: one write.
  EXPECT_EQ(saved_values_during(*store, 10, std::chrono::milliseconds(20)), (std::set<std::uint64_t>{0, 10}));
  // Changes that never leave a quiet period are still written by the deadline.
  const auto seen = saved_values_during(*store, 40, std::chrono::milliseconds(50));
  std::size_t in_between = 0;
  for (const auto v : seen) in_between += v > 10 && v < 50;
  EXPECT_GE(in_between, 1u);
  auto doc = read_plugins_doc(test::read_file(dir / "plugins.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->revision, 50u);
}

TEST(PluginDocumentWriters, AFailedWriteIsTriedAgain) {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  test::TempDir dir;
  std::shared_ptr<PluginStore> store = load_plugin_files(dir / "plugins");
  // A file where the folder should be: writes fail until it goes.
  std::filesystem::remove_all(dir / "plugins");
  test::write_file(dir / "plugins", "in the way");
  start_document_writers(runtime, store, WriterSettings{std::chrono::milliseconds(10), std::chrono::milliseconds(50),
                                                        std::chrono::milliseconds(50)});
  {
    std::lock_guard lock(store->tools.lock);
    ++store->tools.changes;
  }
  store->notify_tools_writer();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(store->tools.saved, 0u);
  std::filesystem::remove(dir / "plugins");
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(store->tools.lock);
    return store->tools.saved == 1;
  }));
}

}  // namespace
}  // namespace cvn::plugins

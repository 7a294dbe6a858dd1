#include "brain/plugins/plugin_store.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "brain/plugins/tool_cards.hpp"
#include "common/json.hpp"
#include "support/temp_dir.hpp"

namespace cvn::plugins {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::string doc_at(int revision) { return R"({"schema":1,"revision":)" + std::to_string(revision) + "}"; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    auto nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

std::string corrupt_copy(const fs::path& folder, const std::string& of) {
  for (const auto& name : names_in(folder))
    if (name.starts_with(of + ".corrupt-")) return read_file(folder / name);
  return "(none)";
}

TEST(PluginFileRecovery, AMissingFolderGivesEmptyDocuments) {
  test::TempDir dir;
  const auto folder = dir / "data" / "plugins";
  const auto store = load_plugin_files(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(store->plugins_source, LoadSource::Empty);
  EXPECT_EQ(store->tools_source, LoadSource::Empty);
  EXPECT_EQ(json::dump(write_record(store->plugins.doc)),
            R"({"schema":1,"revision":0,"bindings":[],"customItems":[],"chat":{},)"
            R"("catalog":{"syncedAt":null,"etag":null,"counts":{"curated":0,"registry":0,"gateway":0,"custom":0}},)"
            R"("migratedV4At":null})");
  EXPECT_EQ(store->tools.doc.schema, 1u);
}

TEST(PluginFileRecovery, TheNewestParsableUnfinishedWriteTakesThePlaceOfAMissingFile) {
  test::TempDir dir;
  write_file(dir / "plugins.json.tmp.100", doc_at(100));
  write_file(dir / "plugins.json.tmp.200", doc_at(200).substr(0, 12));
  write_file(dir / "plugins.json.tmp.+050", doc_at(50));
  write_file(dir / "plugins.json.tmp.", doc_at(300));
  write_file(dir / "plugins.json.tmp.9x", doc_at(400));
  write_file(dir / "plugin-tools.json.tmp.7", R"({"schema":0})");
  testing::internal::CaptureStderr();
  const auto plugins = read_plugins_file(dir.path());
  const auto tools = read_tools_file(dir.path());
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugins.source, LoadSource::Temp);
  EXPECT_EQ(plugins.value.revision, 100u);
  EXPECT_EQ(tools.source, LoadSource::Temp);
  EXPECT_EQ(tools.value.schema, 1u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plugins.json", "plugin-tools.json"}));
  EXPECT_EQ(read_file(dir / "plugins.json"), doc_at(100));
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                               "[plugins] recovered plugins.json from a write that did not finish",
                               "[plugins] recovered plugin-tools.json from a write that did not finish"}));
}

TEST(PluginFileRecovery, ADamagedFileFallsBackToItsBackupAndIsKeptAside) {
  test::TempDir dir;
  write_file(dir / "plugins.json", doc_at(3).substr(0, 10));
  write_file(dir / "plugins.json.bak", doc_at(2));
  write_file(dir / "plugins.json.tmp.5", "{");
  testing::internal::CaptureStderr();
  const auto loaded = read_plugins_file(dir.path());
  const auto log = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(loaded.source, LoadSource::Backup);
  EXPECT_EQ(loaded.value.revision, 2u);
  EXPECT_EQ(corrupt_copy(dir.path(), "plugins.json"), doc_at(3).substr(0, 10));
  EXPECT_EQ(read_file(dir / "plugins.json"), doc_at(3).substr(0, 10));  // stays until the next write
  EXPECT_FALSE(fs::exists(dir / "plugins.json.tmp.5"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[0].starts_with("[plugins] plugins.json does not read (")) << log[0];
  EXPECT_TRUE(log[0].ends_with("); trying its backup")) << log[0];
  EXPECT_TRUE(log[1].starts_with("[plugins] kept a copy of plugins.json as plugins.json.corrupt-")) << log[1];
  EXPECT_EQ(log[2], "[plugins] loaded plugins.json.bak");
}

TEST(PluginFileRecovery, BothDamagedStartsEmptyWithBothKeptAside) {
  test::TempDir dir;
  write_file(dir / "plugin-tools.json", "[");
  write_file(dir / "plugin-tools.json.bak", R"({"schema":1,"bindings":5})");
  testing::internal::CaptureStderr();
  const auto loaded = read_tools_file(dir.path());
  const auto log = lines_of(testing::internal::GetCapturedStderr());
  EXPECT_EQ(loaded.source, LoadSource::Empty);
  EXPECT_EQ(loaded.value.schema, 1u);
  EXPECT_EQ(corrupt_copy(dir.path(), "plugin-tools.json"), "[");
  EXPECT_EQ(corrupt_copy(dir.path(), "plugin-tools.json.bak"), R"({"schema":1,"bindings":5})");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[2].starts_with("[plugins] plugin-tools.json.bak does not read either (")) << log[2];
  EXPECT_TRUE(log[2].ends_with("); starting empty")) << log[2];
}

TEST(PluginFileRecovery, AGoodFileWinsAndItsStaleTemporaryFilesGo) {
  test::TempDir dir;
  write_file(dir / "plugins.json", doc_at(8));
  write_file(dir / "plugins.json.tmp.999", doc_at(9));
  const auto loaded = read_plugins_file(dir.path());
  EXPECT_EQ(loaded.source, LoadSource::Main);
  EXPECT_EQ(loaded.value.revision, 8u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"plugins.json"}));
}

TEST(PluginFileRecovery, AReadOnlyFolderStillYieldsTheUnfinishedWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  test::TempDir dir;
  write_file(dir / "plugins.json.tmp.4", doc_at(4));
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  const auto loaded = read_plugins_file(dir.path());
  const auto log = lines_of(testing::internal::GetCapturedStderr());
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(loaded.source, LoadSource::Temp);
  EXPECT_EQ(loaded.value.revision, 4u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("[plugins] read an unfinished write of plugins.json, could not put it in place: "))
      << log[0];
}

CachedMcpTool cached(const std::string& name, ToolClass c) {
  CachedMcpTool t;
  t.name = name;
  t.routed = "mcp__gh__" + name;
  t.description = "Does it.";
  t.input_schema = boost::json::object{};
  t.tool_class = c;
  t.card = "stored card";
  t.card_tokens = 4;
  t.schema_sha = "s";
  return t;
}

TEST(PluginLoading, ToolClassesAreRaisedNeverLoweredAndABadDocumentKeepsItsRevision) {
  test::TempDir dir;
  // Two bindings sharing one id: the document fails its check.
  write_file(dir / "plugins.json",
             R"({"schema":0,"revision":7,"bindings":[)"
             R"({"id":"b","prefix":"a","catalogId":"c","displayName":"A","enabled":true,"transport":{"kind":"cloud","provider":"p"},"createdAt":1,"updatedAt":1},)"
             R"({"id":"b","prefix":"z","catalogId":"c","displayName":"Z","enabled":true,"transport":{"kind":"cloud","provider":"p"},"createdAt":1,"updatedAt":1}]})");
  ToolsDoc tools;
  tools.schema = 0;
  auto& snap = tools.bindings["b"];
  snap.tools = {cached("deleteIssue", ToolClass::read), cached("list_files", ToolClass::destructive),
                cached("get_item", ToolClass::read)};
  snap.tools[2].hints.destructive = true;
  write_file(dir / "plugin-tools.json", json::dump(write_record(tools)));

  testing::internal::CaptureStderr();
  const auto store = load_plugin_files(dir.path());
  const auto log = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "[plugins] plugins.json (Main) does not validate: Two plugins share the id \"b\".; starting empty");
  EXPECT_EQ(store->plugins.doc.revision, 7u);
  EXPECT_EQ(store->plugins.doc.schema, 1u);
  EXPECT_TRUE(store->plugins.doc.bindings.empty());
  EXPECT_EQ(store->tools.doc.schema, 1u);

  const auto& loaded = store->tools.doc.bindings.at("b").tools;
  EXPECT_EQ(loaded[0].tool_class, ToolClass::destructive);
  const auto card = build_tool_card("mcp__gh__deleteIssue", "Does it.", boost::json::object{}, ToolClass::destructive);
  EXPECT_EQ(loaded[0].card, card.card);
  EXPECT_EQ(loaded[0].card_tokens, card.tokens);
  EXPECT_EQ(loaded[1].tool_class, ToolClass::destructive);
  EXPECT_EQ(loaded[1].card, "stored card");
  EXPECT_EQ(loaded[2].tool_class, ToolClass::destructive);
}

TEST(PluginLoading, AFlushWritesOnlyWhatChangedSinceTheLastSave) {
  test::TempDir dir;
  const auto store = load_plugin_files(dir.path());
  EXPECT_TRUE(flush_plugin_store(*store, PluginDoc::plugins));
  EXPECT_FALSE(fs::exists(dir / "plugins.json"));
  {
    std::lock_guard lock(store->plugins.lock);
    store->plugins.doc.revision = 1;
    ++store->plugins.changes;
  }
  EXPECT_TRUE(flush_plugin_store(*store, PluginDoc::plugins));
  EXPECT_EQ(store->plugins.saved, 1u);
  EXPECT_EQ(read_plugins_doc(read_file(dir / "plugins.json"))->revision, 1u);
  fs::remove(dir / "plugins.json");
  EXPECT_TRUE(flush_plugin_store(*store, PluginDoc::plugins));
  EXPECT_FALSE(fs::exists(dir / "plugins.json"));

  {
    std::lock_guard lock(store->tools.lock);
    ++store->tools.changes;
  }
  EXPECT_TRUE(flush_plugin_store(*store, PluginDoc::tools));
  EXPECT_EQ(read_file(dir / "plugin-tools.json"), R"({"schema":1,"bindings":{},"packagesSeen":[]})");
}

TEST(PluginLoading, OnlyRegistryAndCheckedCuratedItemsArePersisted) {
  auto item = [](std::string id, CatalogTrust trust, ProbeState::Kind probe, std::string reason = "") {
    PluginCatalogItem i;
    i.id = std::move(id);
    i.trust = trust;
    i.probe.state = probe;
    i.probe.reason = std::move(reason);
    return i;
  };
  using K = ProbeState::Kind;
  const auto kept = persistable_catalog_items({
      item("reg", CatalogTrust::registry, K::not_checked),
      item("cur-new", CatalogTrust::curated, K::not_checked),
      item("cur-live", CatalogTrust::curated, K::live),
      item("cur-refused", CatalogTrust::curated, K::dead, "oauth_dcr_refused"),
      item("cur-dead", CatalogTrust::curated, K::dead, "timeout"),
      item("gw", CatalogTrust::gateway, K::live),
      item("own", CatalogTrust::custom, K::live),
  });
  std::vector<std::string> ids;
  for (const auto& i : kept) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"reg", "cur-live", "cur-dead"}));
}

}  // namespace
}  // namespace cvn::plugins

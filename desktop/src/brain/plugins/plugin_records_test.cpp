#include "brain/plugins/plugin_records.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/json.hpp"

namespace cvn::plugins {
namespace {

const std::string transport = R"({"kind":"http","url":"https://x.test/mcp","headers":{},"legacySse":false})";
const std::string auth_spec = R"({"type":"none"})";

std::string binding(const std::string& extra) {
  return R"({"id":"b1","prefix":"gh","catalogId":"c1","displayName":"GitHub","enabled":true,"transport":)" +
         transport + R"(,"createdAt":1,"updatedAt":2)" + extra + "}";
}

std::string doc_with_binding(const std::string& extra) {
  return R"({"schema":1,"revision":3,"bindings":[)" + binding(extra) + "]}";
}

std::string item(const std::string& extra, const std::string& category = "\"finance\"",
                 const std::string& summary = R"({"en":"Money"})") {
  return R"({"id":"i1","slug":"s","name":"N","publisher":"P","category":)" + category +
         R"(,"summary":)" + summary + R"(,"transport":)" + transport + R"(,"auth":)" + auth_spec +
         R"(,"trust":"curated","updatedAt":5)" + extra + "}";
}

std::string tool(const std::string& extra, const std::string& schema = R"(,"inputSchema":{"type":"object"})") {
  return R"({"name":"t","routed":"mcp__gh__t","description":"d")" + schema +
         R"(,"class":"read","card":"c","cardTokens":4,"schemaSha":"0123456789abcdef")" + extra + "}";
}

std::string tools_doc(const std::string& snapshot_extra, const std::string& tool_json) {
  return R"({"schema":1,"bindings":{"b1":{"tools":[)" + tool_json +
         R"(],"toolsHash":"h","fetchedAt":9)" + snapshot_extra + "}}}";
}

// The text with its one occurrence of `from` replaced by `to`.
std::string swap(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::string written(const PluginsDoc& d) { return json::dump(write_record(d)); }

TEST(PluginsDocument, AMinimalDocumentReadsEmptyAndWritesAllSevenKeys) {
  auto d = read_plugins_doc(R"({"schema":1,"revision":7})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(written(*d),
            R"({"schema":1,"revision":7,"bindings":[],"customItems":[],"chat":{},)"
            R"("catalog":{"syncedAt":null,"etag":null,"counts":{"curated":0,"registry":0,"gateway":0,"custom":0}},)"
            R"("migratedV4At":null})");
  auto zero = read_plugins_doc(R"({"schema":0,"revision":0})");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->schema, 1u);
}

TEST(PluginsDocument, ABindingTakesItsDefaultsAndSkipsEmptyRulesAndAgents) {
  auto d = read_plugins_doc(doc_with_binding(R"(,"launchSig":null,"reviewedBy":null,"unknown":{"a":[1]})"));
  ASSERT_TRUE(d) << d.error();
  const auto& b = d->bindings.at(0);
  EXPECT_EQ(b.permission, PluginPermission::allow_reads);
  EXPECT_EQ(b.auth.state, AuthState::Kind::not_needed);
  EXPECT_EQ(b.runs_on, RunsOn::device);
  EXPECT_EQ(b.call_timeout_ms, 30000u);
  EXPECT_FALSE(b.launch_sig);
  EXPECT_FALSE(b.reviewed_by);
  EXPECT_EQ(json::dump(write_record(b)),
            R"({"id":"b1","prefix":"gh","catalogId":"c1","displayName":"GitHub","enabled":true,)"
            R"("permission":"allow_reads","transport":)" + transport +
            R"(,"auth":{"state":"not_needed"},"runsOn":"device","callTimeoutMs":30000,"createdAt":1,"updatedAt":2})");
}

TEST(PluginsDocument, PermissionTextsAreTrimmedAndLenient) {
  struct Case {
    std::string json;
    std::string written;
  };
  const Case cases[] = {
      {R"("  deny \t")", "disabled"}, {R"("\u00a0ask\u2003")", "ask_always"}, {R"("always")", "allow_reads"},
      {R"("")", "allow_reads"},       {R"("Disabled")", "allow_reads"},       {R"("off")", "disabled"},
      {R"("ask_always")", "ask_always"},
  };
  for (const auto& c : cases) {
    auto d = read_plugins_doc(doc_with_binding(R"(,"permission":)" + c.json));
    ASSERT_TRUE(d) << c.json << ": " << d.error();
    EXPECT_EQ(json::dump(write_record(d->bindings.at(0).permission)), "\"" + c.written + "\"") << c.json;
  }
  EXPECT_FALSE(read_plugins_doc(doc_with_binding(R"(,"permission":3)")));
}

TEST(PluginsDocument, RulesAuthStatesAndChatSetsRoundTrip) {
  auto d = read_plugins_doc(
      R"({"schema":1,"revision":1,"bindings":[)" +
      binding(R"(,"toolRules":{"z":"off","a":{"ask":null}},"auth":{"expiresAt":null,"accountLabel":"me","state":"connected"},)"
              R"("price":{"credits":3},"runsOn":"site","reviewedBy":"migration")") +
      R"(],"chat":{"c2":{"on":["b","a","b"],"updatedAt":4},"c1":{"off":["x"],"updatedAt":3}}})");
  ASSERT_TRUE(d) << d.error();
  const std::string out = written(*d);
  EXPECT_NE(out.find(R"("toolRules":{"a":"ask","z":"off"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("auth":{"state":"connected","accountLabel":"me","expiresAt":null})"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("reviewedBy":"migration","runsOn":"site","price":{"credits":3})"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("chat":{"c1":{"on":[],"off":["x"],"updatedAt":3},"c2":{"on":["a","b"],"off":[],"updatedAt":4}})"),
            std::string::npos)
      << out;
  auto again = read_plugins_doc(out);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(written(*again), out);
}

TEST(PluginsDocument, DocumentsThatDoNotRead) {
  const std::string cases[] = {
      doc_with_binding(R"(,"runsOn":"cloud")"),
      R"({"schema":1,"revision":1,"bindings":[{"id":"b1","prefix":"gh","catalogId":"c1","displayName":"G","enabled":true,"transport":)" +
          transport + R"(,"updatedAt":2}]})",
      R"({"schema":1,"revision":1,"bindings":[{"id":"b1","id":"b2","prefix":"gh","catalogId":"c1","displayName":"G","enabled":true,"transport":)" +
          transport + R"(,"createdAt":1,"updatedAt":2}]})",
      R"({"schema":1,"revision":1,"bindings":null})",
      doc_with_binding(R"(,"toolRules":null)"),
      doc_with_binding(R"(,"toolRules":{"a":"never"})"),
      doc_with_binding(R"(,"reviewedBy":"cloud")"),
      doc_with_binding(R"(,"auth":{"state":"gone"})"),
      doc_with_binding(R"(,"auth":{"state":"needs_reconnect"})"),
      doc_with_binding(R"(,"callTimeoutMs":4294967296)"),
      R"({"schema":1,"revision":-1})",
      R"({"schema":1})",
      R"({"schema":1,"revision":1,"bindings":[)" + swap(binding(""), R"("http")", R"("ftp")") + "]}",
  };
  for (const auto& c : cases) EXPECT_FALSE(read_plugins_doc(c)) << c;
  auto dup = read_plugins_doc(
      R"({"schema":1,"revision":1,"bindings":[{"id":"b1","id":"b2","prefix":"gh","catalogId":"c1","displayName":"G","enabled":true,"transport":)" +
      transport + R"(,"createdAt":1,"updatedAt":2}]})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("`id`"), std::string::npos) << dup.error();
}

TEST(PluginsDocument, AnUndefinedKeyGivenTwiceIsSkipped) {
  auto d = read_plugins_doc(R"({"schema":1,"extra":1,"extra":[2],"revision":4})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->revision, 4u);
}

TEST(CatalogRecords, AnEntryWithOnlyTheRequiredKeysTakesDefaults) {
  auto items = read_catalog_file("[" + item("") + "]");
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(json::dump(write_record(*items)),
            R"([{"id":"i1","slug":"s","name":"N","publisher":"P","category":"finance","summary":{"en":"Money"},)"
            R"("keywords":{"en":[],"de":[],"ar":[]},"transport":)" + transport + R"(,"auth":)" + auth_spec +
            R"(,"trust":"curated","runsOn":"device","probe":{"state":"not_checked"},"rank":0,"updatedAt":5}])");
}

TEST(CatalogRecords, CategoriesProbesAndTrust) {
  struct Case {
    std::string json;
    bool reads;
    std::string written_part;  // expected in the written form when it reads
  };
  const Case cases[] = {
      {"[" + item("", "\"Finance\"") + "]", true, R"("category":"other")"},
      {"[" + item("", "\"weird\"") + "]", true, R"("category":"other")"},
      {"[" + item("", "7") + "]", false, ""},
      {"[" + item("", "\"finance\"", R"({"de":"Geld"})") + "]", false, ""},
      {"[" + item("", "\"finance\"", R"({"ar":"x","en":"E"})") + "]", true, R"("summary":{"en":"E","ar":"x"})"},
      {"[" + swap(item(""), R"("trust":"curated")", R"("trust":"mine")") + "]", false, ""},
      {"[" + item(R"(,"probe":{"state":"live","protocol":"2025-06-18","at":1})") + "]", false, ""},
      {"[" + item(R"(,"probe":{"at":8,"reason":"gone","state":"dead"})") + "]", true,
       R"("probe":{"state":"dead","reason":"gone","at":8})"},
      {"[" + item(R"(,"probe":{"state":"live","protocol":"p","tools":2,"at":1})") + "]", true,
       R"("probe":{"state":"live","protocol":"p","tools":2,"at":1})"},
      {"[" + item(R"(,"probe":{"state":"asleep"})") + "]", false, ""},
      {"[" + item(R"(,"price":{"credits":2},"docsUrl":"https://d.test","callTimeoutMs":5,"reviewedReads":["r"])") + "]",
       true, R"("reviewedReads":["r"],"price":{"credits":2},"docsUrl":"https://d.test","callTimeoutMs":5,"rank":0)"},
  };
  for (const auto& c : cases) {
    auto items = read_catalog_file(c.json);
    ASSERT_EQ(static_cast<bool>(items), c.reads) << c.json << (items ? "" : ": " + items.error());
    if (c.reads) {
      const std::string out = json::dump(write_record(*items));
      EXPECT_NE(out.find(c.written_part), std::string::npos) << out;
    }
  }
}

TEST(CatalogRecords, CatalogMetaDefaultsAndPasses) {
  auto d = read_plugins_doc(R"({"schema":1,"revision":1,"catalog":{"syncedAt":5,"pass":null}})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->catalog.pass);
  EXPECT_EQ(json::dump(write_record(d->catalog)),
            R"({"syncedAt":5,"etag":null,"counts":{"curated":0,"registry":0,"gateway":0,"custom":0}})");
  auto p = read_plugins_doc(
      R"({"schema":1,"revision":1,"catalog":{"pass":{"startedAt":3,"full":true},"completeAt":4,"etag":"e"}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(json::dump(write_record(p->catalog)),
            R"({"syncedAt":null,"etag":"e","counts":{"curated":0,"registry":0,"gateway":0,"custom":0},)"
            R"("pass":{"full":true,"startedAt":3},"completeAt":4})");
  EXPECT_FALSE(read_plugins_doc(R"({"schema":1,"revision":1,"catalog":{"counts":{"curated":1}}})"));
}

TEST(ToolCache, AMinimalDocumentAndToolDefaults) {
  auto d = read_tools_doc(R"({"schema":1})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(json::dump(write_record(*d)), R"({"schema":1,"bindings":{},"packagesSeen":[]})");

  auto t = read_tools_doc(tools_doc(R"(,"protocol":"2025-06-18")", tool("")));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(json::dump(write_record(t->bindings.at("b1").tools.at(0))),
            R"({"name":"t","routed":"mcp__gh__t","description":"d","inputSchema":{"type":"object"},)"
            R"("schemaTruncated":false,"hints":{"readOnly":null,"destructive":null,"idempotent":null,"openWorld":null},)"
            R"("class":"read","card":"c","cardTokens":4,"schemaSha":"0123456789abcdef","review":"accepted"})");

  auto null_schema = read_tools_doc(tools_doc(R"(,"protocol":"")", tool("", R"(,"inputSchema":null)")));
  ASSERT_TRUE(null_schema) << null_schema.error();
  EXPECT_TRUE(null_schema->bindings.at("b1").tools.at(0).input_schema.is_null());
  EXPECT_NE(json::dump(write_record(*null_schema)).find(R"("inputSchema":null)"), std::string::npos);
}

TEST(ToolCache, DocumentsThatDoNotRead) {
  const std::string good_snapshot = R"(,"protocol":"p")";
  const std::string cases[] = {
      tools_doc(good_snapshot, tool("", "")),
      tools_doc(good_snapshot, swap(tool(""), R"("cardTokens":4)", R"("cardTokens":70000)")),
      tools_doc(good_snapshot, swap(tool(""), R"("cardTokens":4)", R"("cardTokens":-1)")),
      tools_doc(good_snapshot, swap(tool(""), R"("class":"read")", R"("class":"huge")")),
      tools_doc("", tool("")),
      tools_doc(good_snapshot, tool(R"(,"hints":{"readOnly":1})")),
      tools_doc(good_snapshot, tool(R"(,"review":"old")")),
      R"({"bindings":{}})",
      R"({"schema":1,"packagesSeen":[{"ecosystem":"cargo","name":"a","version":"1"}]})",
  };
  for (const auto& c : cases) EXPECT_FALSE(read_tools_doc(c)) << c;
}

TEST(ToolCache, PinsAreASortedSetOfDistinctPins) {
  auto d = read_tools_doc(
      R"({"schema":1,"packagesSeen":[)"
      R"({"ecosystem":"pypi","name":"a","version":"1"},{"ecosystem":"npm","name":"z","version":"0"},)"
      R"({"ecosystem":"npm","name":"b","version":"9"},{"ecosystem":"npm","name":"b","version":"10"},)"
      R"({"ecosystem":"npm","name":"z","version":"0"}]})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(json::dump(write_record(d->packages_seen)),
            R"([{"ecosystem":"npm","name":"b","version":"10"},{"ecosystem":"npm","name":"b","version":"9"},)"
            R"({"ecosystem":"npm","name":"z","version":"0"},{"ecosystem":"pypi","name":"a","version":"1"}])");
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PluginFiles, DocumentsAreSavedInThePluginsFolderWithABackup) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("cvn-plugin-records-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "-" + std::to_string(::getpid()));
  const auto folder = plugins_folder(root);
  EXPECT_EQ(folder, root / "plugins");
  auto first = read_plugins_doc(doc_with_binding(""));
  ASSERT_TRUE(first);
  ASSERT_TRUE(save_plugins_doc(folder, *first));
  PluginsDoc second = *first;
  second.revision = 4;
  ASSERT_TRUE(save_plugins_doc(folder, second));
  auto back = read_plugins_doc(read_file(folder / "plugins.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->revision, 4u);
  auto bak = read_plugins_doc(read_file(folder / "plugins.json.bak"));
  ASSERT_TRUE(bak) << bak.error();
  EXPECT_EQ(bak->revision, 3u);

  ToolsDoc tools;
  tools.schema = 1;
  ASSERT_TRUE(save_tools_doc(folder, tools));
  EXPECT_EQ(read_file(folder / "plugin-tools.json"), R"({"schema":1,"bindings":{},"packagesSeen":[]})");
  auto items = read_catalog_file("[" + item("") + "]");
  ASSERT_TRUE(items);
  ASSERT_TRUE(save_catalog_file(folder, *items));
  auto items_back = read_catalog_file(read_file(folder / "plugin-catalog.json"));
  ASSERT_TRUE(items_back) << items_back.error();
  EXPECT_EQ(items_back->size(), 1u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace cvn::plugins

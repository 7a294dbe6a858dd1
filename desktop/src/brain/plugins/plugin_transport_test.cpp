#include "brain/plugins/plugin_transport.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brain/plugins/plugin_records.hpp"
#include "common/json.hpp"

namespace cvn::plugins {
namespace {

// Reads the text as T and writes it back compactly, or gives the reader's
// error.
template <class T>
std::string round_trip(const std::string& text) {
  auto v = read_record_text<T>(text);
  if (!v) return "error: " + v.error();
  return json::dump(write_record(*v));
}

struct Case {
  const char* what;
  std::string (*run)(const std::string&);
  std::string in;
  std::string out;  // the written text, or "error: " and the reader's text
};

const std::string item_head =
    R"({"id":"i","slug":"s","name":"N","publisher":"P","category":"finance","summary":{"en":"E"},)"
    R"("transport":{"kind":"cloud","provider":"p"},"auth":{"type":"none"},"trust":"curated")";
const std::string item_written_head =
    R"({"id":"i","slug":"s","name":"N","publisher":"P","category":"finance","summary":{"en":"E"},)"
    R"("keywords":{"en":[],"de":[],"ar":[]},"transport":{"kind":"cloud","provider":"p"},)"
    R"("auth":{"type":"none"},"trust":"curated","runsOn":"device","probe":{"state":"not_checked"})";

std::string item(const std::string& extra) { return item_head + extra + R"(,"updatedAt":5})"; }
std::string with_category(const std::string& c) {
  std::string s = item("");
  return s.replace(s.find(R"("finance")"), 9, c);
}

TEST(PluginRecordForms, ReadAndWriteAsTheCatalogueAndBindingRecordsDefine) {
  const std::vector<Case> cases = {
      // Catalogue entries.
      {"ten required keys", round_trip<PluginCatalogItem>, item(""), item_written_head + R"(,"rank":0,"updatedAt":5})"},
      {"category in another case", round_trip<PluginCatalogItem>, with_category(R"("Dev_Git")"),
       item_written_head.substr(0, item_written_head.find("finance")) + "other" +
           item_written_head.substr(item_written_head.find("finance") + 7) + R"(,"rank":0,"updatedAt":5})"},
      {"category null", round_trip<PluginCatalogItem>, with_category("null"),
       "error: invalid type: null, expected a string"},
      {"trust in another case", round_trip<PluginCatalogItem>,
       [] {
         std::string s = item("");
         return s.replace(s.find(R"("curated")"), 9, R"("Curated")");
       }(),
       "error: unknown variant `Curated`, expected one of `curated`, `registry`, `gateway`, `custom`"},
      {"empty reviewed reads and null price", round_trip<PluginCatalogItem>,
       item(R"(,"reviewedReads":[],"price":null)"), item_written_head + R"(,"rank":0,"updatedAt":5})"},
      {"a price", round_trip<PluginCatalogItem>, item(R"(,"price":{"credits":5})"),
       item_written_head + R"(,"price":{"credits":5},"rank":0,"updatedAt":5})"},
      {"an updatedAt of 1.5", round_trip<PluginCatalogItem>, item_head + R"(,"updatedAt":1.5})",
       "error: invalid type: floating point `1.5`, expected i64"},
      {"a missing slug", round_trip<PluginCatalogItem>,
       R"({"id":"i","name":"N","publisher":"P","category":"x","summary":{"en":"E"},"transport":{"kind":"cloud","provider":"p"},"auth":{"type":"none"},"trust":"curated","updatedAt":1})",
       "error: missing field `slug`"},
      {"a summary with a key of no language", round_trip<Localized>, R"({"en":"a","fr":"b"})", R"({"en":"a"})"},
      {"a bare string summary", round_trip<Localized>, R"("a")", "error: invalid type: string \"a\", expected struct Localized"},
      // Probes: the tag anywhere, written first; the positional form.
      {"live probe keys in any order", round_trip<ProbeState>,
       R"({"tools":3,"state":"live","at":9,"protocol":"2025-06-18"})",
       R"({"state":"live","protocol":"2025-06-18","tools":3,"at":9})"},
      {"not_checked with a reason", round_trip<ProbeState>, R"({"state":"not_checked","reason":"x"})",
       R"({"state":"not_checked"})"},
      {"positional live probe", round_trip<ProbeState>, R"(["live","p",2,7])",
       R"({"state":"live","protocol":"p","tools":2,"at":7})"},
      {"positional live probe cut short", round_trip<ProbeState>, R"(["live","p"])",
       "error: invalid length 1, expected struct variant ProbeState::Live with 3 elements"},
      {"probe of an unknown state", round_trip<ProbeState>, R"({"state":"gone"})",
       "error: unknown variant `gone`, expected one of `not_checked`, `live`, `needs_sign_in`, `dead`"},
      {"probe that is a number", round_trip<ProbeState>, "5",
       "error: invalid type: integer `5`, expected internally tagged enum ProbeState"},
      {"probe without its state", round_trip<ProbeState>, R"({"at":1})", "error: missing field `state`"},
      {"positional package pin cut short", round_trip<PackagePin>, R"(["npm","x"])",
       "error: invalid length 2, expected struct PackagePin with 3 elements"},
      // Transports.
      {"http with url alone", round_trip<PluginTransport>, R"({"kind":"http","url":"u"})",
       R"({"kind":"http","url":"u","headers":{},"legacySse":false})"},
      {"stdio with program alone", round_trip<PluginTransport>, R"({"kind":"stdio","launch":{"program":"p"}})",
       R"({"kind":"stdio","launch":{"program":"p","args":[],"env":{}}})"},
      {"env sorted, secrets kept", round_trip<PluginTransport>,
       R"({"kind":"stdio","launch":{"program":"p","env":{"b":"x","a":{"$secret":"K","other":1}}}})",
       R"({"kind":"stdio","launch":{"program":"p","args":[],"env":{"a":{"$secret":"K"},"b":"x"}}})"},
      {"null package", round_trip<PluginTransport>,
       R"({"kind":"stdio","launch":{"program":"p","package":null}})",
       R"({"kind":"stdio","launch":{"program":"p","args":[],"env":{}}})"},
      {"pinned package", round_trip<PluginTransport>,
       R"({"kind":"stdio","launch":{"program":"npx","args":["-y","x@1"],"package":{"version":"1","name":"x","ecosystem":"npm"}}})",
       R"({"kind":"stdio","launch":{"program":"npx","args":["-y","x@1"],"env":{},"package":{"ecosystem":"npm","name":"x","version":"1"}}})"},
      {"open_api without operations", round_trip<PluginTransport>,
       R"({"kind":"open_api","specSha256":"s","baseUrl":"b"})",
       R"({"kind":"open_api","specSha256":"s","baseUrl":"b","operations":[]})"},
      {"gateway without app", round_trip<PluginTransport>, R"({"kind":"gateway","gateway":"composio"})",
       "error: missing field `app`"},
      {"header value a number", round_trip<PluginTransport>, R"({"kind":"http","url":"u","headers":{"h":5}})",
       "error: data did not match any variant of untagged enum ValueRef"},
      {"header value a positional secret", round_trip<PluginTransport>,
       R"({"kind":"http","url":"u","headers":{"h":["K"]}})",
       R"({"kind":"http","url":"u","headers":{"h":{"$secret":"K"}},"legacySse":false})"},
      {"unknown ecosystem", round_trip<PluginTransport>,
       R"({"kind":"stdio","launch":{"program":"p","package":{"ecosystem":"cargo","name":"x","version":"1"}}})",
       "error: unknown variant `cargo`, expected `npm` or `pypi`"},
      {"unknown kind", round_trip<PluginTransport>, R"({"kind":"ftp"})",
       "error: unknown variant `ftp`, expected one of `http`, `stdio`, `open_api`, `cloud`, `gateway`"},
      {"transport without kind", round_trip<PluginTransport>, R"({"url":"u"})", "error: missing field `kind`"},
      // Sign-in specifications.
      {"oauth with type alone", round_trip<PluginAuthSpec>, R"({"type":"oauth"})",
       R"({"type":"oauth","scopes":[],"discovery":{"via":"rfc9728"}})"},
      {"none with extra keys", round_trip<PluginAuthSpec>, R"({"type":"none","scopes":["a"]})", R"({"type":"none"})"},
      {"preset without clientId", round_trip<PluginAuthSpec>,
       R"({"type":"oauth","discovery":{"via":"preset","authUrl":"a","tokenUrl":"t"}})",
       "error: missing field `clientId`"},
      {"header placement without prefix", round_trip<PluginAuthSpec>,
       R"({"type":"api_key","fields":[{"name":"K","label":{"en":"Key"},"placement":{"at":"header","name":"X"}}]})",
       R"({"type":"api_key","fields":[{"name":"K","label":{"en":"Key"},"placement":{"at":"header","name":"X","prefix":""}}]})"},
      {"a field label as a bare string", round_trip<PluginAuthSpec>,
       R"({"type":"api_key","fields":[{"name":"K","label":"Key","placement":{"at":"env","name":"X"}}]})",
       "error: invalid type: string \"Key\", expected struct Localized"},
      {"api_key with no fields", round_trip<PluginAuthSpec>, R"({"type":"api_key","fields":[]})",
       R"({"type":"api_key","fields":[]})"},
      {"unknown sign-in type", round_trip<PluginAuthSpec>, R"({"type":"saml"})",
       "error: unknown variant `saml`, expected one of `none`, `oauth`, `api_key`, `cloud`, `gateway`"},
      // Binding sign-in states.
      {"connected without expiry", round_trip<AuthState>, R"({"state":"connected","accountLabel":"me"})",
       R"({"state":"connected","accountLabel":"me","expiresAt":null})"},
      {"needs_reconnect without reason", round_trip<AuthState>, R"({"state":"needs_reconnect"})",
       "error: missing field `reason`"},
      {"unknown auth state", round_trip<AuthState>, R"({"state":"maybe"})",
       "error: unknown variant `maybe`, expected one of `not_needed`, `connected`, `needs_reconnect`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.what;
}

TEST(PluginRecordForms, CatalogueOrderIsRankThenNameThenIdAsBytes) {
  auto entry = [](std::uint32_t rank, std::string name, std::string id) {
    PluginCatalogItem i;
    i.rank = rank;
    i.name = std::move(name);
    i.id = std::move(id);
    return i;
  };
  EXPECT_TRUE(compare_catalog_items(entry(9, "z", "a"), entry(5, "a", "a")));
  EXPECT_TRUE(compare_catalog_items(entry(1, "Beta", "z"), entry(1, "alpha", "a")));
  EXPECT_TRUE(compare_catalog_items(entry(1, "ab", "z"), entry(1, "abc", "a")));
  EXPECT_TRUE(compare_catalog_items(entry(1, "a", "x1"), entry(1, "a", "x2")));
  EXPECT_FALSE(compare_catalog_items(entry(1, "a", "x"), entry(1, "a", "x")));
  EXPECT_EQ(parse_plugin_category(" finance"), PluginCategory::other);
  EXPECT_EQ(parse_plugin_category("media_design"), PluginCategory::media_design);
  EXPECT_EQ(plugin_category_name(PluginCategory::crm_sales), "crm_sales");
}

TEST(PluginRecordForms, SecretNamesOfATransportInOrderOfFirstUse) {
  auto t = read_record_text<PluginTransport>(
      R"({"kind":"stdio","launch":{"program":"p","args":["--key=${secret:B}","${secret:A}${secret:B}","${secret:bad-name}"],)"
      R"("env":{"X":{"$secret":"A"},"Y":"plain"}}})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(binding_secret_names(*t), (std::vector<std::string>{"A", "B"}));
  auto http = read_record_text<PluginTransport>(
      R"({"kind":"http","url":"u","headers":{"b":{"$secret":"T2"},"a":{"$secret":"T1"}}})");
  ASSERT_TRUE(http);
  EXPECT_EQ(binding_secret_names(*http), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_TRUE(binding_secret_names(*read_record_text<PluginTransport>(R"({"kind":"cloud","provider":"x"})")).empty());
}

TEST(PluginRecordForms, ToolHintsBecomeAnnotationsOnlyWhenSet) {
  EXPECT_FALSE(tool_hints_to_annotations(ToolHints{}));
  ToolHints h;
  h.destructive = false;
  h.idempotent = true;
  EXPECT_EQ(json::dump(*tool_hints_to_annotations(h)), R"({"destructiveHint":false})");
  h.read_only = true;
  EXPECT_EQ(json::dump(*tool_hints_to_annotations(h)), R"({"readOnlyHint":true,"destructiveHint":false})");
}

}  // namespace
}  // namespace cvn::plugins

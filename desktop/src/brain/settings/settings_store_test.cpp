#include "brain/settings/settings_store.hpp"

#include <gtest/gtest.h>

#include "brain/settings/settings_document.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"
#include "support/store_fixture.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;

using cvn::test::J;

struct SettingsStoreTest : ::testing::Test, store::test::EventedStoreFixture {
  bj::value stored_settings() const { return store::read_local_store_value(*store, "settings"); }
  void put_settings(std::string_view json_text) {
    store->set_storage_value("settings", J(json_text));
  }
};

TEST_F(SettingsStoreTest, EmptyStoreGivesDefaultsAndKeepsTheDerivedEmbedding) {
  const bj::object doc = read_settings_document(*store);
  bj::object expected = build_default_settings();
  expected["reasoningEffort"] = "medium";
  expected["embedding"] = write_embedding_settings_json(default_embedding_settings());
  EXPECT_TRUE(json::deep_equal(doc, expected)) << json::dump(doc);
  EXPECT_EQ((doc.end() - 1)->key(), "embedding");
  // The normal form went into the store quietly.
  EXPECT_TRUE(json::deep_equal(stored_settings(), bj::object{{"embedding", expected["embedding"]}}));
  EXPECT_TRUE(events.empty());
}

TEST_F(SettingsStoreTest, ReaderNormalisesWithoutRewritingOtherKeys) {
  put_settings(R"({"provider":"cloud","maxTokens":"20000","locale":"ar"})");
  const bj::object doc = read_settings_document(*store);
  EXPECT_EQ(doc.at("maxTokens").get_int64(), 20000);
  EXPECT_EQ(doc.at("embedding").at("backend"), "cloud");
  EXPECT_EQ(doc.at("locale"), "ar");
  const bj::value stored = stored_settings();
  EXPECT_EQ(stored.at("maxTokens"), "20000");
  EXPECT_EQ(stored.at("embedding").at("model"), "cvnf-embed");

  // A later change of the chat provider does not re-derive a stored record.
  bj::object changed = stored.as_object();
  changed["provider"] = "claude";
  store->set_storage_value("settings", changed);
  const auto read = read_embedding_settings(*store);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->backend, EmbeddingSettings::Backend::cloud);
}

TEST_F(SettingsStoreTest, UnreadableEmbeddingIsKeptAndReported) {
  put_settings(R"({"provider":"cloud","embedding":{"version":1}})");
  const bj::value before = stored_settings();
  const auto read = read_embedding_settings(*store);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Embedding settings are invalid: ")) << read.error();
  EXPECT_TRUE(json::deep_equal(stored_settings(), before));
  // The document is still complete and carries the stored value unchanged.
  const bj::object doc = read_settings_document(*store);
  EXPECT_EQ(doc.size(), 73u);
  EXPECT_TRUE(json::deep_equal(doc.at("embedding"), before.at("embedding")));

  // A stored value that is not an object, and a derivation that fails, leave
  // the store alone.
  put_settings(R"("text")");
  EXPECT_TRUE(read_embedding_settings(*store));
  EXPECT_TRUE(stored_settings().is_object());
  put_settings(R"({"provider":"custom","custom":{"baseUrl":"no-scheme"}})");
  EXPECT_FALSE(read_embedding_settings(*store));
  EXPECT_FALSE(stored_settings().as_object().contains("embedding"));
}

}  // namespace
}  // namespace cvn::brain

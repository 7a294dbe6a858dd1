#include "store/vault.hpp"

#include <gtest/gtest.h>

namespace cvn::store {
namespace {

using os::MemoryKeychain;

struct VaultTest : ::testing::Test {
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<SecretVault> vault = new_keyed_registry(keychain);
};

TEST_F(VaultTest, LongTextGoesIntoChunksAndShorteningRemovesThem) {
  const std::string long_text(2500, 'x');
  ASSERT_TRUE(vault->set("k", long_text));
  auto entries = keychain->entries();
  EXPECT_EQ(entries.count("k"), 0u);
  EXPECT_EQ(entries["k#0"].size(), 1000u);
  EXPECT_EQ(entries["k#1"].size(), 1000u);
  EXPECT_EQ(entries["k#2"].size(), 500u);

  // A fresh vault reads the chunks joined.
  auto fresh = new_keyed_registry(keychain);
  auto r = fresh->get("k");
  EXPECT_EQ(r.kind, VaultRead::Kind::found);
  EXPECT_EQ(r.text, long_text);

  ASSERT_TRUE(vault->set("k", "short text"));
  entries = keychain->entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["k"], "short text");
}

TEST_F(VaultTest, ChunksNeverCutACharacter) {
  // 999 ASCII bytes and then two-byte characters: 1000 characters per chunk.
  std::string text(999, 'a');
  for (int i = 0; i < 10; ++i) text += "\xc3\xa9";
  ASSERT_TRUE(vault->set("u", text));
  auto entries = keychain->entries();
  std::string first(999, 'a');
  first.append("\xc3\xa9");
  EXPECT_EQ(entries["u#0"], first);
  EXPECT_EQ(entries["u#0"].size() + entries["u#1"].size(), text.size());
}

TEST_F(VaultTest, UnchangedTextIsNotWrittenAgain) {
  ASSERT_TRUE(vault->set("k", "abc"));
  const int after_first = keychain->calls();
  ASSERT_TRUE(vault->set("k", "abc"));
  EXPECT_EQ(keychain->calls(), after_first);
  ASSERT_TRUE(vault->set("k", "abd"));
  EXPECT_GT(keychain->calls(), after_first);

  // A text read from the keychain counts as known too.
  auto fresh = new_keyed_registry(keychain);
  ASSERT_EQ(fresh->get("k").text, "abd");
  const int before = keychain->calls();
  ASSERT_TRUE(fresh->set("k", "abd"));
  EXPECT_EQ(keychain->calls(), before);
}

TEST_F(VaultTest, FailedWriteForgetsTheHashSoTheNextWriteRetries) {
  keychain->fail_next(MemoryKeychain::Op::set, "locked");
  EXPECT_FALSE(vault->set("k", "abc"));
  EXPECT_TRUE(vault->set("k", "abc"));
  EXPECT_EQ(keychain->entries()["k"], "abc");
}

TEST_F(VaultTest, GetReportsAbsentAndFailed) {
  EXPECT_EQ(vault->get("none").kind, VaultRead::Kind::absent);
  keychain->fail_next(MemoryKeychain::Op::get, "no session bus");
  auto r = vault->get("none");
  EXPECT_EQ(r.kind, VaultRead::Kind::failed);
  EXPECT_EQ(r.error, "no session bus");
}

TEST_F(VaultTest, StaleChunksBesideTheEntryAreCleanedByTheNextWrite) {
  ASSERT_TRUE(keychain->set("k", "v"));
  ASSERT_TRUE(keychain->set("k#0", "old"));
  EXPECT_EQ(vault->get("k").text, "v");
  // The stale chunk kept the hash from being remembered: the write happens.
  ASSERT_TRUE(vault->set("k", "v"));
  EXPECT_EQ(keychain->entries().count("k#0"), 0u);
}

TEST_F(VaultTest, DeleteReportsWhatItRemoved) {
  EXPECT_EQ(vault->remove("k"), VaultDelete::nothing);
  ASSERT_TRUE(vault->set("k", std::string(1500, 'z')));
  EXPECT_EQ(vault->remove("k"), VaultDelete::deleted);
  EXPECT_TRUE(keychain->entries().empty());
  ASSERT_TRUE(vault->set("k", "v"));
  keychain->fail_next(MemoryKeychain::Op::remove, "denied");
  EXPECT_EQ(vault->remove("k"), VaultDelete::failed);
  // The hash was forgotten: writing the same text reaches the keychain again.
  const int before = keychain->calls();
  ASSERT_TRUE(vault->set("k", "v"));
  EXPECT_GT(keychain->calls(), before);
}

}  // namespace
}  // namespace cvn::store

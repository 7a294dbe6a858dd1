#include "platform/os/keychain.hpp"

#include <gtest/gtest.h>

namespace cvn::os {
namespace {

TEST(MemoryKeychain, StoresReadsAndRemoves) {
  MemoryKeychain k;
  EXPECT_EQ(k.get("token"), (Result<std::optional<std::string>>(std::nullopt)));
  ASSERT_TRUE(k.set("token", "s3cr3t"));
  EXPECT_EQ(k.get("token"), (Result<std::optional<std::string>>(std::string("s3cr3t"))));
  ASSERT_TRUE(k.remove("token"));
  ASSERT_TRUE(k.remove("token")) << "removing what is not there succeeds";
  EXPECT_TRUE(k.entries().empty());
}

TEST(MemoryKeychain, InjectedFailuresHitOnlyTheirOperationAndCount) {
  MemoryKeychain k;
  ASSERT_TRUE(k.set("a", "1"));
  k.fail_next(MemoryKeychain::Op::get, "The keychain is locked.", 2);
  EXPECT_EQ(k.get("a").error(), "The keychain is locked.");
  EXPECT_TRUE(k.set("b", "2")) << "other operations still work";
  EXPECT_EQ(k.get("a").error(), "The keychain is locked.");
  EXPECT_EQ(k.get("a"), (Result<std::optional<std::string>>(std::string("1"))));
  k.fail_next(MemoryKeychain::Op::set, "full");
  EXPECT_FALSE(k.set("a", "changed"));
  EXPECT_EQ(k.entries().at("a"), "1") << "a failed write changes nothing";
  EXPECT_EQ(k.calls(), 6);
}

}  // namespace
}  // namespace cvn::os

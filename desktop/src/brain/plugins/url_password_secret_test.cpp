#include "brain/plugins/url_password_secret.hpp"

#include <gtest/gtest.h>

namespace cvn::plugins {
namespace {

TEST(UrlPasswordSecret, NamesThePasswordAndKeepsWhereItLies) {
  EXPECT_EQ(url_password_secret(false, 2, 10, 14, "db"), std::nullopt);
  const auto named = url_password_secret(true, 2, 10, 14, "db");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "db_password");
  EXPECT_EQ(named->argument, 2u);
  EXPECT_EQ(named->start, 10u);
  EXPECT_EQ(named->end, 14u);
  EXPECT_EQ(url_password_secret(true, 0, 0, 0, "")->name, "password");
}

}  // namespace
}  // namespace cvn::plugins

#include "common/redact.hpp"

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

TEST(Redact, HidesValuesAfterSecretWords) {
  const struct {
    std::string text;
    std::string redacted;
  } cases[] = {
      {"password=hunter2 failed", "password=[redacted] failed"},
      {R"({"api_key": "sk-123", "model": "x"})", R"({"api_key": "[redacted]", "model": "x"})"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"access_token=xyz&next=1", "access_token=[redacted]&next=1"},
      {"tokens used: 40", "tokens used: 40"},
      {"the secret", "the secret"},
      {"SECRET: s3", "SECRET: [redacted]"},
      {"nothing here", "nothing here"},
      {"bearer xyz", "bearer [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_sensitive_text(c.text, 200), c.redacted) << c.text;
  EXPECT_EQ(redact_sensitive_text("ééééé", 3), "ééé");
}

}  // namespace
}  // namespace cvn::common

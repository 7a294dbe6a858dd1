#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

TEST(Base64Encode, StandardAlphabetWithPadding) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // the two symbols past the letters and digits
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text);
}

TEST(Base64Encode, LongInputIsEncodedInOnePiece) {
  // Longer than one internal chunk, and not a multiple of three.
  const std::string bytes(3 * (1u << 20) + 2, 'x');
  const std::string text = base64_encode(bytes);
  ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.substr(0, 4), "eHh4");
  EXPECT_EQ(text.substr(text.size() - 8), "eHh4eHg=");
}

}  // namespace
}  // namespace cvn::common

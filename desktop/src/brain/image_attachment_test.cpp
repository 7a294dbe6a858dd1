#include "brain/image_attachment.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/store_fixture.hpp"

namespace cvn::brain {
namespace {

using store::test::J;

TEST(ImageAttachment, MediaTypesAndDataUrls) {
  struct Case {
    const char* value;
    const char* expected;  // null: nothing
  };
  const Case cases[] = {
      {R"({"mediaType": "image/png", "data": "data:image/png;base64,AAAA"})",
       R"({"mediaType": "image/png", "data": "AAAA"})"},
      {R"({"mediaType": "image/jpeg", "data": "AAAA"})", R"({"mediaType": "image/jpeg", "data": "AAAA"})"},
      {R"({"mediaType": "image/webp", "data": "data:;base64,AAAA"})",
       R"({"mediaType": "image/webp", "data": "data:;base64,AAAA"})"},
      {R"({"mediaType": "image/png", "data": "data:image/png;charset=x;base64,AAAA"})",
       R"({"mediaType": "image/png", "data": "data:image/png;charset=x;base64,AAAA"})"},
      {R"({"mediaType": "image/png", "data": "data:image/png;base64,"})", R"({"mediaType": "image/png", "data": ""})"},
      {R"({"mediaType": "image/png", "data": "data:image/png"})",
       R"({"mediaType": "image/png", "data": "data:image/png"})"},
      {R"({"mediaType": "image/gif", "data": "AAAA"})", nullptr},
      {R"({"mediaType": "IMAGE/PNG", "data": "AAAA"})", nullptr},
      {R"({"mediaType": "image/png", "data": ""})", nullptr},
      {R"({"mediaType": "image/png", "data": 5})", nullptr},
      {R"({"data": "AAAA"})", nullptr},
      {R"("image/png")", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = image_attachment_from_json(J(c.value));
    if (!c.expected) {
      EXPECT_FALSE(got) << c.value;
      continue;
    }
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(cvn::json::dump(*got), cvn::json::dump(J(c.expected))) << c.value;
  }
}

}  // namespace
}  // namespace cvn::brain

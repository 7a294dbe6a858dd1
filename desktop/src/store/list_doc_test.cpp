#include "store/list_doc.hpp"

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace cvn::store {
namespace {

using test::J;

struct Rec {
  std::string id;
  int n = 0;
  static constexpr auto record() {
    return cvn::record<Rec>("Rec", cvn::field("id", &Rec::id, cvn::required), cvn::field("n", &Rec::n));
  }
};

std::vector<std::string> ids(const std::vector<Rec>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.id);
  return out;
}

TEST(ListDocTest, StoredValuesReadAsTheirRecords) {
  struct Case {
    const char* stored;
    std::vector<std::string> ids;
  } cases[] = {
      {R"([{"id":"a"}, 5, {"id":"b"}])", {"a", "b"}},
      {R"({"items":[{"id":"a"}]})", {"a"}},
      {R"({"version":7,"items":[]})", {}},
      {R"({"version":0,"items":[{"id":"a"}]})", {"a"}},
      {R"({"version":1,"items":[{"id":"a"},5]})", {}},
      {R"({"version":-1,"items":[{"id":"a"}]})", {}},
      {R"({"version":null,"items":[{"id":"a"}]})", {}},
      {R"({"version":1,"items":[{"id":"a"}],"extra":true})", {"a"}},
      {R"({"version":1})", {}},
      {R"("text")", {}},
      {"null", {}},
      {"3", {}},
  };
  for (const auto& c : cases) {
    auto v = J(c.stored);
    EXPECT_EQ(ids(read_list_doc<Rec>(&v)), c.ids) << c.stored;
  }
  EXPECT_TRUE(read_list_doc<Rec>(nullptr).empty());
}

TEST(ListDocTest, PositionalFormNeedsExactlyTwoElements) {
  auto two = list_doc_from_json<Rec>(J(R"([null, []])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->version, 1u);
  EXPECT_TRUE(two->items.empty());
  auto versioned = list_doc_from_json<Rec>(J(R"([3, [{"id":"a"}]])"));
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->version, 3u);
  EXPECT_EQ(ids(versioned->items), std::vector<std::string>{"a"});
  for (const char* bad : {"[1]", "[1, [], 2]", "[]"}) {
    auto r = list_doc_from_json<Rec>(J(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("invalid length", 0), 0u) << r.error();
  }
}

TEST(ListDocTest, WritesVersionThenItems) {
  EXPECT_EQ(cvn::json::dump(build_list_doc(std::vector<Rec>{{"a", 1}, {"b", 2}})),
            R"({"version":1,"items":[{"id":"a","n":1},{"id":"b","n":2}]})");
}

}  // namespace
}  // namespace cvn::store

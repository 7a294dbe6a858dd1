#include "shell/history.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/json.hpp"
#include "shell/tabs_test_util.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

std::string url_at(const bj::array& list, std::size_t i) {
  return std::string(list.at(i).as_object().at("url").as_string());
}

TEST(History, VisitsMoveToTheFrontAndTheListStaysBounded) {
  test::AppFixture f;
  auto& store = *f.store;
  record_visit(store, "https://a.example/", "");
  record_visit(store, "HTTPS://B.example/", "B page");
  record_visit(store, "pw://localhost/newtab", "");
  record_visit(store, "about:blank", "");
  record_visit(store, "file:///tmp/x.html", "");
  record_visit(store, "https://a.example/", "");

  auto list = read_store_array(store, kHistoryKey);
  ASSERT_EQ(list.size(), 2u);
  const auto& a = list[0].as_object();
  EXPECT_EQ(a.at("url"), "https://a.example/");
  EXPECT_EQ(a.at("title"), "https://a.example/");  // no title given: the address
  EXPECT_EQ(a.at("visits"), 2);
  EXPECT_GE(a.at("ts").as_int64(), list[1].as_object().at("ts").as_int64());
  EXPECT_EQ(url_at(list, 1), "HTTPS://B.example/");  // stored as typed

  // Members written by others stay, and keep their places.
  store.set_storage_value(kHistoryKey, *cvn::json::parse(R"([{"url":"https://c/","extra":true,"visits":"x"},7])"));
  record_visit(store, "https://c/", "C");
  list = read_store_array(store, kHistoryKey);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(cvn::json::dump(list[0]), fmt::format(R"({{"url":"https://c/","extra":true,"visits":2,"ts":{},"title":"C"}})",
                                             list[0].as_object().at("ts").as_int64()));
  EXPECT_EQ(list[1], 7);

  store.set_storage_value(kHistoryKey, "not a list");
  for (int i = 0; i < 1001; ++i) record_visit(store, fmt::format("http://site{}.example/", i), "");
  list = read_store_array(store, kHistoryKey);
  ASSERT_EQ(list.size(), kHistoryLimit);
  EXPECT_EQ(url_at(list, 0), "http://site1000.example/");
  EXPECT_EQ(url_at(list, 999), "http://site1.example/");
}

TEST(History, TitlesUpdateOnlyKnownEntries) {
  test::AppFixture f;
  auto& store = *f.store;
  record_visit(store, "https://a.example/", "");
  update_history_title(store, "https://a.example/", "  Home  ");
  update_history_title(store, "https://b.example/", "B");  // never creates
  update_history_title(store, "https://a.example/", "https://a.example/");
  update_history_title(store, "https://a.example/", "   ");
  auto list = read_store_array(store, kHistoryKey);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("title"), "Home");
  EXPECT_EQ(list[0].as_object().at("visits"), 1);
}

TEST(History, QueryAnswersRecentOrMostVisitedMatches) {
  test::AppFixture f;
  auto& store = *f.store;
  bj::array stored;
  for (int i = 0; i < 10; ++i)
    stored.push_back(bj::object{{"url", fmt::format("https://s{}.example/", i)},
                                  {"title", i % 2 ? "Rezept Küche" : "Other"},
                                  {"visits", i == 7 ? 5 : 1}});
  stored.push_back(bj::object{{"url", "https://x/"}, {"title", "KÜCHE"}});  // no visits: one
  stored.push_back("junk");
  store.set_storage_value(kHistoryKey, stored);

  auto recent = history_query(store, "   ");
  ASSERT_EQ(recent.size(), 8u);
  EXPECT_EQ(url_at(recent, 0), "https://s0.example/");

  auto hits = history_query(store, " küche ");
  ASSERT_EQ(hits.size(), 6u);
  EXPECT_EQ(url_at(hits, 0), "https://s7.example/");
  EXPECT_EQ(url_at(hits, 1), "https://s1.example/");  // equal counts keep history order
  EXPECT_EQ(url_at(hits, 5), "https://x/");
  EXPECT_EQ(history_query(store, "S1.EXAMPLE").size(), 1u);
}

TEST(Bookmarks, AddRemoveAndTitles) {
  test::AppFixture f;
  auto& store = *f.store;
  const std::string long_title(200, 'x');
  auto list = add_bookmark_entry(store, "https://a/", long_title);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].as_object().at("title").as_string().size(), kBookmarkTitleLimit);
  list = add_bookmark_entry(store, "https://a/", "again");
  EXPECT_EQ(list.size(), 1u);
  list = add_bookmark_entry(store, "https://b/", "   ");
  EXPECT_EQ(list[0].as_object().at("title"), "   ");
  list = add_bookmark_entry(store, "https://c/", "");
  EXPECT_EQ(list[0].as_object().at("title"), "https://c/");
  list = add_bookmark_entry(store, "ftp://d/", "no");
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(url_at(list, 0), "https://c/");
  EXPECT_EQ(read_store_array(store, kBookmarksKey), list);

  list = remove_bookmark_entry(store, "https://b/");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(url_at(list, 0), "https://c/");
  EXPECT_EQ(url_at(list, 1), "https://a/");
  EXPECT_EQ(remove_bookmark_entry(store, "https://none/"), list);
  EXPECT_TRUE(f.sink->take().empty());  // the operations announce nothing themselves
}

}  // namespace
}  // namespace cvn::shell

#include "shell/pages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/json.hpp"
#include "shell/history.hpp"
#include "shell/tabs_test_util.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Pages, TileLabels) {
  struct Case {
    const char* url;
    const char* title;
    const char* want;
  };
  const Case cases[] = {
      {"https://x.example/a", "Page - Section | Site", "Page - Section"},
      {"https://x.example/a", "Article \u2014 News", "Article"},
      {"https://x.example/a", " - Leading", "- Leading"},
      {"https://x.example/a", "   | Site", "| Site"},
      {"https://www.example.com/docs/", "", "example.com/docs"},
      {"https://www.example.com/", "https://www.example.com/", "example.com"},
      {"https://x.example/a", "HTTP://shown as address", "x.example/a"},
      {"about:blank", "", "about:blank"},
      {"not a url", "", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(tile_label(c.url, c.title), c.want) << c.url << " / " << c.title;

  EXPECT_EQ(read_url_and_title(bj::value(3)), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(read_url_and_title(*json::parse(R"({"url":"u"})")), (std::pair<std::string, std::string>{"u", "u"}));
  EXPECT_EQ(read_url_and_title(*json::parse(R"({"url":"u","title":""})")),
            (std::pair<std::string, std::string>{"u", ""}));
  // Outside text stays text.
  const std::string tile = link_tile(*json::parse(R"({"url":"https://e.com/?a=\"<b>","title":"<script>x</script>"})"));
  EXPECT_EQ(tile.find("<script>"), std::string::npos);
  EXPECT_NE(tile.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(tile.find("href=\"https://e.com/?a=&quot;&lt;b&gt;\""), std::string::npos);
  EXPECT_NE(link_tile(*json::parse(R"({"url":"https://www.example.com/"})")).find("<span class=\"ico\">E</span>"),
            std::string::npos);
  EXPECT_NE(link_tile(bj::value("junk")).find("<span class=\"ico\">?</span>"), std::string::npos);
}

TEST(Pages, NewTabSections) {
  test::AppFixture f;
  auto page = build_newtab_page(*f.store);
  EXPECT_EQ(page.nonce.size(), 24u);
  EXPECT_NE(page.html.find("<script nonce=\"" + page.nonce + "\">"), std::string::npos);
  EXPECT_NE(page.html.find("Your workspace"), std::string::npos);
  EXPECT_EQ(page.html.find("Bookmarks"), std::string::npos);
  EXPECT_EQ(page.html.find("Frequently visited"), std::string::npos);
  EXPECT_NE(page.html.find("<html><head>"), std::string::npos);  // follows the system's scheme
  EXPECT_NE(page.html.find("href=\"/go?path=%2Fapp%2Fusage\""), std::string::npos);

  bj::array history;
  for (int i = 0; i < 30; ++i)  // one site, many addresses with the same label
    history.push_back(
        bj::object{{"url", fmt::format("https://same.example/?p={}", i)}, {"title", "Same"}, {"visits", 30}});
  for (int i = 0; i < 13; ++i)
    history.push_back(bj::object{{"url", fmt::format("https://s{}.example/", i)},
                                 {"title", fmt::format("Site{}", i)}, {"visits", 20 - i}});
  history.push_back(bj::object{{"url", "https://late.example/"}, {"title", "Late"}, {"visits", 20}, {"ts", 9}});
  f.store->set_storage_value(kHistoryKey, history);
  f.store->set_storage_value(kBookmarksKey, *json::parse(R"([{"url":"https://b.example/","title":"Bm"}])"));
  f.store->set_storage_value("settings", *json::parse(R"({"theme":"dark"})"));

  page = build_newtab_page(*f.store);
  EXPECT_NE(page.html.find("<html data-theme=\"dark\">"), std::string::npos);
  const auto bookmarks = page.html.find("Bookmarks"), frequent = page.html.find("Frequently visited");
  ASSERT_NE(bookmarks, std::string::npos);
  ASSERT_NE(frequent, std::string::npos);
  EXPECT_LT(bookmarks, frequent);
  const std::string most = page.html.substr(frequent);
  EXPECT_EQ(count(most, "class=\"tile\""), 12u);
  EXPECT_EQ(count(most, ">Same<"), 1u);
  // Equal visits: the later visit first.
  EXPECT_LT(most.find(">Late<"), most.find(">Site0<"));
  EXPECT_NE(most.find(">Site9<"), std::string::npos);
  EXPECT_EQ(most.find(">Site10<"), std::string::npos);
}

TEST(Pages, ErrorAndCrashPages) {
  test::AppFixture f;
  struct Case {
    const char* code;
    const char* desc;
    const char* title;
    const char* detail;
  };
  const Case cases[] = {
      {"-106", "", "You appear to be offline", "Check your network connection and try again."},
      {"-201", "", "Your connection is not private", "There&#39;s a problem with this site&#39;s security certificate."},
      {"+-105", "", "This page didn&#39;t load", "Something went wrong while loading this page."},
      {"-", "", "This page didn&#39;t load", "Something went wrong while loading this page."},
      {"-137", "", "This site can&#39;t be found", "We couldn&#39;t resolve the server&#39;s address."},
      {"abc", "Boom <b>", "This page didn&#39;t load", ""},
  };
  for (const auto& c : cases) {
    const std::string page = build_error_page(*f.store, "https://www.x.example/p", c.code, c.desc);
    EXPECT_NE(page.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos) << c.code;
    EXPECT_NE(page.find(std::string("<p class=\"detail\">") + c.detail), std::string::npos) << c.code;
  }
  std::string page = build_error_page(*f.store, "https://www.x.example/p", "abc", "Boom <b>");
  EXPECT_NE(page.find("<p class=\"codeline\">Boom &lt;b&gt; (abc)</p>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"host\">x.example</p>"), std::string::npos);
  EXPECT_NE(page.find(">Try again</a>"), std::string::npos);
  EXPECT_NE(page.find("data-theme=\"dark\""), std::string::npos);

  f.store->set_storage_value("settings", *json::parse(R"({"theme":"light"})"));
  page = build_error_page(*f.store, "", "", "");
  EXPECT_EQ(page.find("Try again"), std::string::npos);
  EXPECT_NE(page.find("href=\"/newtab\">Start page"), std::string::npos);
  EXPECT_NE(page.find("data-theme=\"light\""), std::string::npos);

  EXPECT_EQ(build_crash_page(*f.store, "").find("Reload"), std::string::npos);
  page = build_crash_page(*f.store, "https://x/\"><script>");
  EXPECT_NE(page.find("href=\"https://x/&quot;&gt;&lt;script&gt;\">Reload</a>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace cvn::shell

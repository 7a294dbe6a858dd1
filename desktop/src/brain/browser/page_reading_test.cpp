// The page reading and the page tools: the reading's rules by table, then
// read_page, the page tools and the take-over card against a real Chromium
// on the test's own X display and the real confirmation path.
#include "brain/browser/page_reading.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "brain/browser/browser_test_util.hpp"
#include "brain/browser/chromium_tools_test_util.hpp"
#include "brain/browser/page_tools.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "common/json.hpp"
#include "support/eventually.hpp"

namespace cvn::browser {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

bj::value reading_data(std::size_t count, const char* priority = nullptr, std::string text = "Hello") {
  bj::array elements;
  for (std::size_t i = 0; i < count; ++i) elements.emplace_back("[" + std::to_string(i) + "] <button> B" + std::to_string(i));
  bj::object data{{"url", "https://a.test/p"}, {"title", "T"}, {"elements", std::move(elements)}, {"text", std::move(text)}};
  if (priority) data["priority"] = *json::parse(priority);
  return data;
}

// The listed element lines of a reading.
std::vector<std::string> listed_lines(const std::string& reading) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = reading.find("\n[", at)) != std::string::npos) {
    const std::size_t end = reading.find('\n', at + 1);
    out.push_back(reading.substr(at + 1, end - at - 1));
    at = end;
  }
  return out;
}

TEST(PageReadingTest, ElementsAreOrderedByPriorityWithTheirNumbersKept) {
  struct Case {
    std::size_t count;
    const char* priority;
    std::vector<std::string> order;
  } cases[] = {
      {4, "[2, 1, 0, 1]", {"[2] <button> B2", "[1] <button> B1", "[3] <button> B3", "[0] <button> B0"}},
      // Missing, fractional and odd entries count 2, after the ones given.
      {4, "[1, 0]", {"[1] <button> B1", "[0] <button> B0", "[2] <button> B2", "[3] <button> B3"}},
      {3, "[0.5, \"0\", 1]", {"[2] <button> B2", "[0] <button> B0", "[1] <button> B1"}},
      {2, "{}", {"[0] <button> B0", "[1] <button> B1"}},
  };
  for (const auto& c : cases) {
    const bj::value data = reading_data(c.count, c.priority);
    EXPECT_EQ(listed_lines(render_page_reading(data, element_lines(data), false)), c.order) << c.priority;
  }
}

TEST(PageReadingTest, TheFullFormListsAHundredAndFiftyAndSaysHowManyMore) {
  const bj::value data = reading_data(200);
  const std::string full = render_page_reading(data, element_lines(data), false);
  EXPECT_TRUE(full.starts_with("URL: https://a.test/p\nTitle: T\n\nInteractive elements (showing 150 of 200; "
                               "dialog/on-screen first):\n[0] <button> B0\n"))
      << full;
  EXPECT_TRUE(full.ends_with("[149] <button> B149\n\u2026(50 more not shown: scroll or find_text to bring them up, "
                             "then read_page)\n\nVisible text (truncated):\nHello"))
      << full;

  const bj::value empty{{"title", nullptr}, {"text", ""}};
  EXPECT_EQ(render_page_reading(empty, element_lines(empty), false),
            "URL: undefined\nTitle: null\n\nInteractive elements (showing 0 of 0; dialog/on-screen first):\n(none "
            "found)\n\n\nVisible text (truncated):\n(no visible text)");
}

TEST(PageReadingTest, TheCompactFormShortensSameSiteLinksAndCutsTheTextByCharacters) {
  const bj::value data{{"url", "https://a.test:443/here?x#y"},
                       {"title", "T"},
                       {"elements", bj::array{"[0] <a href=https://a.test/next?q=1#top> Next",
                                              "[1] <a href=https://b.test/next> Other",
                                              "[2] <a href=https://a.test//twice> Twice",
                                              "[3] <a href=http://a.test/plain> Scheme", "[4] <a href=not a url> Odd"}},
                       {"text", std::string(5000, 'x')}};
  const auto lines = element_lines(data);
  const std::string compact = render_page_reading(data, lines, true);
  EXPECT_EQ(listed_lines(compact),
            (std::vector<std::string>{"[0] <a href=/next?q=1#top> Next", "[1] <a href=https://b.test/next> Other",
                                      "[2] <a href=https://a.test//twice> Twice",
                                      "[3] <a href=http://a.test/plain> Scheme", "[4] <a href=not a url> Odd"}));
  const std::string note = "\n\u2026(more text below; find_text searches all of it)";
  ASSERT_TRUE(compact.ends_with(note)) << compact.substr(compact.size() - 100);
  const std::size_t text_start = compact.find("Visible text (truncated):\n") + 26;
  const std::size_t kept = compact.size() - note.size() - text_start;
  EXPECT_GT(kept, 800u);
  EXPECT_LT(compact.size(), 3900u);
  // The full form keeps every address and the whole text.
  const std::string full = render_page_reading(data, lines, false);
  EXPECT_NE(full.find("[0] <a href=https://a.test/next?q=1#top> Next"), std::string::npos);
  EXPECT_TRUE(full.ends_with(std::string(5000, 'x')));

  // Long element lines and a long title: the list stays within its budget
  // and the text never goes below 800 characters, counted as characters.
  bj::array many;
  for (int i = 0; i < 200; ++i) many.emplace_back("[" + std::to_string(i) + "] <button> " + std::string(60, 'w'));
  const bj::value crowded{{"url", "https://a.test/"},
                          {"title", std::string(3000, 't')},
                          {"elements", many},
                          {"text", std::string(3000, 'x') /* one byte each */ + "\u00e9\u00e9\u00e9"}};
  const std::string tight = render_page_reading(crowded, element_lines(crowded), true);
  const auto shown = listed_lines(tight);
  std::size_t list_chars = 0;
  for (const auto& l : shown) list_chars += l.size() + 1;
  EXPECT_LE(list_chars, 1000u);
  EXPECT_GT(list_chars, 900u);
  EXPECT_NE(tight.find("(showing " + std::to_string(shown.size()) + " of 200;"), std::string::npos);
  const std::size_t from = tight.find("Visible text (truncated):\n") + 26;
  EXPECT_EQ(tight.substr(from, tight.find('\n', from) - from), std::string(800, 'x'));

  // A text of two-byte characters is cut by characters, never inside one.
  std::string accents;
  for (int i = 0; i < 5000; ++i) accents += "\u00e9";
  const bj::value wide{{"url", "https://a.test/"}, {"title", "T"}, {"elements", bj::array()}, {"text", accents}};
  const std::string cut = render_page_reading(wide, {}, true);
  const std::size_t at = cut.find("Visible text (truncated):\n") + 26;
  const std::string body = cut.substr(at, cut.find('\n', at) - at);
  EXPECT_EQ(body.size() % 2, 0u);
  EXPECT_GT(body.size() / 2, 3000u);
}

TEST(PageReadingTest, LabelsComeFromWellFormedElementLines) {
  const std::vector<std::string> lines = {
      "[7] <button> Save",       "[8]<button> Glued",  "[x] <button> Letter", "[9] <input type=text>   Name  ",
      "[10] <a href=/x>",        "[11] <p> two\nlines", "[7] <button> Saved",  "[99999999999999999999] <b> Big",
      "[12] no bracket <b> Tag", "[13] \u00a0<b> Wide",
  };
  const std::map<std::int64_t, std::string> expected = {{7, "Saved"}, {9, "Name"}, {10, ""}, {13, "Wide"}};
  EXPECT_EQ(parse_element_labels(lines), expected);
}

TEST(PageReadingTest, RepliesBecomeToolTexts) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {"null", "No response from the page."},
      {R"({"ok":true,"data":"Scrolled top."})", "Scrolled top."},
      {R"({"ok":true,"data":{"a":1}})", R"({"a":1})"},
      {R"({"ok":true})", "undefined"},
      {R"({"ok":false,"error":"Empty search query."})", "Error: Empty search query."},
      {R"({"ok":0})", "Error: undefined"},
      {R"({"ok":true,"data":"Clicked [1] Go","dialogs":[{"type":"alert","message":"Hi","answer":"accepted","source":"agent"}]})",
       "Clicked [1] Go\n"},
  };
  for (const auto& c : cases) {
    const std::string text = page_reply_text(*json::parse(c.reply));
    EXPECT_TRUE(text.starts_with(c.text)) << c.reply << " gave " << text;
  }
  EXPECT_GT(page_reply_text(*json::parse(cases[6].reply)).size(), std::string_view(cases[6].text).size());
  for (const auto& [error, full] : std::vector<std::pair<std::string, std::string>>{
           {"Gone", "Gone."}, {"Gone.", "Gone."}, {"Really?", "Really?"}, {"Stop!", "Stop!"}, {"", "."}})
    EXPECT_EQ(with_full_stop(error), full);
  EXPECT_EQ(json::dump(page_tool_message("scroll", bj::object{{"direction", "top"}, {"takeDialogs", false}, {"z", 1}})),
            R"({"action":"scroll","direction":"top","takeDialogs":true,"z":1})");
  const bj::value a = "x", b = "y", zero = 0;
  EXPECT_EQ(first_truthy_or_empty(&zero, &b), b);
  EXPECT_EQ(first_truthy_or_empty(&a, &b), a);
  EXPECT_EQ(first_truthy_or_empty(nullptr, nullptr), bj::value(""));
}

// 198 controls in the page, then an open dialog with two more.
std::string many_controls_page() {
  std::string html = "<!doctype html><title>Many</title><body><p>Lots of buttons</p>";
  for (int i = 0; i < 198; ++i) html += "<button>B" + std::to_string(i) + "</button>";
  html += "<dialog open><button>Keep</button><button>Drop</button></dialog></body>";
  return html;
}

class PageTools : public test::ChromiumTools {
 protected:
  PageTools() : ChromiumTools("<!doctype html><title>Plain</title><p>plain words</p>") {
    page("/many", many_controls_page());
  }
};

TEST_F(PageTools, ReadPageListsTheDialogFirstAndLeavesTheLabels) {
  const std::string url = server_.url("/many");
  (void)tool(open_tab_tool(*brain, url, true));
  const std::string full = tool(read_page_tool(*brain));
  const std::string head = "URL: " + url +
                           "\nTitle: Many\n\nInteractive elements (showing 150 of 200; dialog/on-screen first):\n"
                           "[198] <button> Keep\n[199] <button> Drop\n[0] <button> B0\n";
  EXPECT_TRUE(full.starts_with(head)) << full.substr(0, 400);
  EXPECT_NE(full.find("\n\u2026(50 more not shown: scroll or find_text to bring them up, then read_page)\n\nVisible "
                      "text (truncated):\nLots of buttons"),
            std::string::npos)
      << full.substr(full.size() - 300);
  EXPECT_EQ(element_label(*brain, 199), "Drop");
  EXPECT_EQ(element_label(*brain, 5), "B5");

  const auto compact = tool(read_active_page(*brain, true));
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_EQ(compact->url, url);
  const auto shown = listed_lines(compact->text);
  EXPECT_NE(compact->text.find("(showing " + std::to_string(shown.size()) +
                               " of 200; dialog/on-screen first):\n[198] <button> Keep\n"),
            std::string::npos);
  EXPECT_LE(compact->text.size(), 3800u);

  const auto content = tool(read_page_content(*brain));
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(content->at("url"), bj::value(url));
  EXPECT_EQ(content->at("title"), "Many");

  EXPECT_EQ(tool(run_page_tool_action(*brain, "find_text", bj::object{{"query", ""}})), "Error: Empty search query.");
  EXPECT_EQ(tool(run_page_tool_action(*brain, "scroll", bj::object{{"direction", "top"}})), "Scrolled top.");
  const auto observed = tool(observe_page(*brain));
  ASSERT_TRUE(observed) << observed.error();
  EXPECT_TRUE(observed->is_object());

  // A blank page is no web page: nothing is read, and the labels are gone.
  (void)tool(open_tab_tool(*brain, std::nullopt, true));
  EXPECT_EQ(tool(read_page_tool(*brain)),
            "There's no web page open to read (currently about:blank). Ask the user to open a website in the "
            "browser, or paste the page's URL or text, and I'll read it.");
  EXPECT_EQ(element_label(*brain, 199), std::nullopt);
  EXPECT_EQ(tool(run_page_tool_action(*brain, "scroll", bj::object{{"direction", "down"}})),
            "This isn't a page I can act on (currently about:blank). Ask the user to open a normal website first.");
  EXPECT_EQ(tool(observe_page(*brain)).error(), "There's no web page open (currently about:blank).");
  EXPECT_EQ(tool(read_page_content(*brain)).error(),
            "There's no web page open to read (currently about:blank). Ask the user to open a website, or paste the "
            "page's URL or text.");
}

class TakeOver : public test::BrowserFixture {
 protected:
  std::future<std::string> ask(bj::value args) {
    const std::string run = admit(agent::RunOrigin::command);
    return asio::co_spawn(runtime.executor(), agent::with_current_run(run, take_over_tool(*brain, std::move(args))),
                          asio::use_future);
  }
  // The card the side panel was shown.
  bj::value card() {
    if (!cvn::test::eventually([&] { return !page("confirm").empty(); })) return nullptr;
    return *json::parse(page("confirm").back());
  }
};

TEST_F(TakeOver, TheCardAsksOnceForAStatedStepAndOnlyAnApprovalHandsBack) {
  EXPECT_EQ(ask(bj::object{{"reason", "   "}}).get(),
            "Say what the person needs to do, in one sentence (\"Sign in to your bank\").");
  EXPECT_EQ(ask(bj::object{{"reason", 5}}).get().size(), 74u);
  EXPECT_TRUE(page("confirm").empty());

  const struct {
    bool approved;
    const char* answer;
  } rows[] = {
      {true, "The person did it and handed the browser back. Read the page again before acting: it has changed."},
      {false,
       "The person did not take over. Do not try to get past this step yourself; carry on without it, or stop and "
       "say what is needed."},
  };
  for (const auto& row : rows) {
    sink->clear();
    std::string reason;
    for (int i = 0; i < 400; ++i) reason += i % 2 ? "\u00e9" : "a";
    auto answer = ask(bj::object{{"reason", " " + reason + " "}});
    const bj::value shown = card();
    ASSERT_TRUE(shown.is_object());
    const auto& action = shown.at("action");
    EXPECT_EQ(action.at("name"), "ask_person_to_take_over");
    EXPECT_EQ(action.at("label"), "Take over the browser");
    EXPECT_EQ(action.at("detail"), "Use Take over for this task to open its browser. Confirm once you have finished.");
    EXPECT_EQ(action.at("args"), (bj::object{{"reason", reason.substr(0, 450)}, {"url", ""}}));
    EXPECT_FALSE(shown.as_object().contains("ttlMs"));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(tools::resolve_tool_approval(*brain, std::string(shown.at("id").as_string()),
                                             {.approved = row.approved}, "local"));
    EXPECT_EQ(answer.get(), row.answer);
  }
}

}  // namespace
}  // namespace cvn::browser

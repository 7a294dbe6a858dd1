#include "brain/tools/page_arguments.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::tools {
namespace {

using cvn::test::J;
using cvn::test::O;

TEST(PageArguments, RunClaims) {
  for (const auto* n : {"read_page", "upload_image", "remember_page", "ask_person_to_take_over", "read_selection"})
    EXPECT_EQ(tool_run_claim(n), agent::RunClaim::browser_session("shared")) << n;
  for (const auto* n : {"system_click", "run_command", "ide_run", "set_clipboard"})
    EXPECT_EQ(tool_run_claim(n), agent::RunClaim::desktop()) << n;
  for (const auto* n : {"recall", "list_windows", "screenshot_desktop", "Read_page", ""})
    EXPECT_EQ(tool_run_claim(n), std::nullopt) << n;
}

TEST(PageArguments, TextAndNumberForms) {
  const struct {
    const char* value;
    const char* text;
    const char* text_or_empty;
  } texts[] = {
      {"null", "undefined", ""},
      {R"([1,null,"a"])", "1,,a", "1,,a"},
      {"0", "0", ""},
      {"false", "false", ""},
      {"true", "true", "true"},
      {R"("")", "", ""},
      {R"({"a":1})", "[object Object]", "[object Object]"},
      {"2.5", "2.5", "2.5"},
      {R"(" x ")", " x ", " x "},
      {"[]", "", ""},
  };
  for (const auto& c : texts) {
    EXPECT_EQ(json_value_to_text(J(c.value)), c.text) << c.value;
    EXPECT_EQ(json_text_or_empty(J(c.value)), c.text_or_empty) << c.value;
  }

  const struct {
    const char* value;
    std::int32_t whole;
  } numbers[] = {{"2.5", 3},  {"-2.5", -2}, {R"("7")", 7},   {"1e12", 2147483647}, {"-1e12", -2147483648},
                 {"null", 0}, {"true", 1},  {R"("abc")", 0}, {"[1]", 0},           {"2.4999", 2}};
  for (const auto& c : numbers) EXPECT_EQ(json_to_whole_number(J(c.value)), c.whole) << c.value;

  const struct {
    const char* k;
    std::optional<std::uint64_t> count;
  } counts[] = {
      {"0", std::nullopt}, {"null", std::nullopt}, {R"("abc")", std::nullopt}, {"0.5", 1}, {"3.9", 3}, {"7.9", 7},
      {"-2", 1},           {R"("4")", 4}};
  for (const auto& c : counts) EXPECT_EQ(search_memory_count(J(c.k)), c.count) << c.k;
}

TEST(PageArguments, ScreenRegions) {
  const struct {
    const char* value;
    std::optional<ScreenRegion> region;
  } cases[] = {
      {R"({"x":1,"y":2,"width":"10","height":4})", ScreenRegion{1, 2, 10, 4}},
      {R"({"x":null,"y":2,"width":3,"height":4})", ScreenRegion{0, 2, 3, 4}},
      {R"({"x":true,"y":2.5,"width":3,"height":4})", ScreenRegion{1, 2.5, 3, 4}},
      {R"({"x":1,"y":2,"width":3})", std::nullopt},
      {R"({"x":1,"y":2,"width":"wide","height":4})", std::nullopt},
      {R"({"x":[],"y":2,"width":3,"height":4})", std::nullopt},
      {R"([1,2,3,4])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_screen_region(J(c.value)), c.region) << c.value;
}

TEST(PageArguments, SelectorKeysAndDialogOptions) {
  boost::json::object hinted{{"index", 2}, {"label", "old"}};
  add_selector_keys(hinted, J(R"({"selector":"  #go  ","label":5,"expect":"   ","other":"x"})"));
  EXPECT_EQ(json::dump(hinted), R"({"index":2,"label":"old","selector":"#go"})");
  add_selector_keys(hinted, J(R"({"label":" Send "})"));
  EXPECT_EQ(json::dump(hinted), R"({"index":2,"label":"Send","selector":"#go"})");

  const struct {
    const char* args;
    const char* page_args;  // after the options, or the refusal
  } cases[] = {
      {R"({})", "{}"},
      {R"({"dialog":"  Accept "})", R"({"dialog":"accept"})"},
      {R"({"dialog":"DISMISS"})", R"({"dialog":"dismiss"})"},
      {R"({"dialog":null,"dialog_text":null})", "{}"},
      {R"({"dialog":"ok"})", R"(Error: dialog must be "accept" or "dismiss", not "ok".)"},
      {R"({"dialog":" Maybe  "})", R"(Error: dialog must be "accept" or "dismiss", not "Maybe".)"},
      {R"({"dialog":1})", R"(Error: dialog must be "accept" or "dismiss", not 1.)"},
      {R"({"dialog":{"a":true}})", R"(Error: dialog must be "accept" or "dismiss", not {"a":true}.)"},
      {R"({"dialog":"","dialog_text":"Bob"})", R"({"dialog":"accept","dialogText":"Bob"})"},
      {R"({"dialog":"   ","dialog_text":" x "})", R"({"dialog":"accept","dialogText":" x "})"},
      {R"({"dialog_text":""})", R"({"dialog":"accept","dialogText":""})"},
      {R"({"dialog":"dismiss","dialog_text":""})",
       R"(Error: dialog_text answers a prompt OK, so it cannot go with dialog "dismiss".)"},
      {R"({"dialog_text":false})", "Error: dialog_text must be text, not false."},
      {R"({"dialog":"accept","dialog_text":["a"]})", R"(Error: dialog_text must be text, not ["a"].)"},
  };
  for (const auto& c : cases) {
    boost::json::object page;
    const auto applied = apply_dialog_options(page, J(c.args));
    EXPECT_EQ(applied ? json::dump(page) : applied.error(), c.page_args) << c.args;
  }
  // Keys already there are replaced.
  boost::json::object page{{"dialog", "dismiss"}};
  ASSERT_TRUE(apply_dialog_options(page, J(R"({"dialog_text":"y"})")));
  EXPECT_EQ(json::dump(page), R"({"dialog":"accept","dialogText":"y"})");
}

TEST(PageArguments, HumanizedInput) {
  const struct {
    const char* args;
    const char* settings;
    bool human;
    const char* speed;
  } cases[] = {
      {"{}", "{}", false, "null"},
      {"{}", R"({"humanize":true})", true, "null"},
      {"{}", R"({"humanize":true,"humanizeSpeed":"slow"})", true, R"("slow")"},
      {"{}", R"({"humanize":true,"humanizeSpeed":"instant"})", false, R"("instant")"},
      {"{}", R"({"humanize":"yes","humanizeSpeed":null})", true, "null"},
      {R"({"human":false})", R"({"humanize":true})", false, "null"},
      {R"({"human":0})", R"({"humanize":true})", false, "null"},
      {R"({"human":""})", R"({"humanize":true})", false, "null"},
      {R"({"human":null})", R"({"humanize":true})", true, "null"},
      {R"({"human":1})", R"({"humanizeSpeed":"instant"})", true, R"("instant")"},
      {R"({"speed":"fast"})", R"({"humanize":1,"humanizeSpeed":"slow"})", true, R"("fast")"},
      {R"({"speed":0})", R"({"humanize":1,"humanizeSpeed":"slow"})", true, R"("slow")"},
      {R"({"speed":""})", R"({"humanize":0,"humanizeSpeed":"slow"})", false, R"("slow")"},
  };
  for (const auto& c : cases) {
    const auto h = read_humanize(J(c.args), O(c.settings));
    EXPECT_EQ(h.human, c.human) << c.args << " " << c.settings;
    EXPECT_EQ(json::dump(h.speed), c.speed) << c.args << " " << c.settings;
  }
}

}  // namespace
}  // namespace cvn::tools

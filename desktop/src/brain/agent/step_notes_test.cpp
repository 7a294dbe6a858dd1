#include "brain/agent/step_notes.hpp"

#include <gtest/gtest.h>

#include "brain/settings/agent_registry.hpp"
#include "common/text.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(StepNotes, FailureOpeningsPlainAndBehindNotes) {
  const struct {
    std::string text;
    bool success;
  } cases[] = {
      {"Clicked the button.", true},
      {"", false},
      {"  \n ", false},
      {"Error: no such element", false},
      {"[Note: you have now called click with these exact arguments 2 times.]\n\nError: gone", false},
      {"  [Stop and rethink: x]\n\n[Step budget: y]\n\nCould not click", false},
      {"[Note: only a note]\n\n", false},
      {"Done. Later an Error: appeared", true},
      {"[Check first: this action may have taken effect]\n\nError: x", true},
      {"[Note: unterminated note Error: x", true},
      {"Chrome has no page open", false},
      {"This action (click) is denied: no", false},
      {"No active tab found", false},
      {"error: lower case is not an opening", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tool_success_text(c.text), c.success) << c.text;
  EXPECT_EQ(strip_leading_notes(" [Note: a]\n\n [Step budget: b]\n\nrest"), "rest");
}

TEST(StepNotes, RepeatCounterThroughOneCallSequence) {
  RepeatCounter counter;
  const struct {
    const char* name;
    const char* args;
    RepeatPair pair;
    std::string note;
  } calls[] = {
      {"click", R"({"i":1})", {1, 1}, ""},
      {"click", R"({"i":1})", {2, 2}, repeat_note("click", 2)},
      {"click", R"({"i":1})", {3, 3}, repeat_note("click", 3)},
      {"read_page", "{}", {1, 1}, ""},
      {"click", R"({"i":2})", {1, 1}, ""},
      // a changing call came between: the read starts a new run of repeats
      {"read_page", "{}", {1, 2}, ""},
      {"read_page", "{}", {2, 3}, repeat_note("read_page", 2)},
      // a click is not read-only: reads between do not reset it
      {"click", R"({"i":1})", {4, 4}, repeat_note("click", 4)},
      {"wait", R"({"seconds":2})", {1, 0}, ""},
      {"wait", R"({"seconds":2})", {2, 0}, repeat_note("wait", 2)},
      {"wait", R"({"until_text":"Saved"})", {1, 1}, ""},
      {"wait", R"({"until_text":"Saved"})", {1, 2}, ""},
      {"wait", R"({"until_text":"  ","until_url":null})", {1, 0}, ""},
  };
  for (const auto& c : calls) {
    const auto step = record_repeat_call(counter, c.name, J(c.args), true);
    EXPECT_EQ(step.pair, c.pair) << c.name << c.args;
    EXPECT_EQ(step.note, c.note) << c.name << c.args;
    EXPECT_FALSE(step.ends_as_loop) << c.name << c.args;
  }
  EXPECT_EQ(repeat_note("click", 2),
            "\n\n[Note: you have now called click with these exact arguments 2 times. If the result is not changing, "
            "repeating it will not help — re-read the current page state and adjust your arguments or try a "
            "different tool.]");
  EXPECT_TRUE(repeat_note("click", 3).starts_with("\n\n[Stop and rethink: this is call #3 of click with identical"));
}

TEST(StepNotes, RunTotalNotesAndTheLoopEnd) {
  for (const bool lifted : {true, false}) {
    RepeatCounter counter;
    std::vector<std::uint32_t> noted;
    std::optional<std::uint32_t> ended;
    for (std::uint32_t n = 1; n <= 15; ++n) {
      record_repeat_call(counter, "scroll", bj::object{{"n", n}}, lifted);
      const auto step = record_repeat_call(counter, "read_page", bj::object{}, lifted);
      EXPECT_EQ(step.pair.consecutive, 1u);
      if (!step.note.empty()) noted.push_back(step.pair.total);
      if (step.ends_as_loop && !ended) ended = n;
    }
    if (lifted) {
      EXPECT_EQ(noted, (std::vector<std::uint32_t>{12, 14}));
      EXPECT_EQ(ended, 15u);
    } else {
      EXPECT_TRUE(noted.empty());
      EXPECT_EQ(ended, std::nullopt);
    }
  }
  EXPECT_EQ(run_total_note("read_page", 1, 12),
            "\n\n[Note: this is call 12 of read_page with these exact arguments in this run; at 15 the run stops as "
            "a loop. If you are making progress, finish the remaining steps or tell the user what is left.]");

  // Five in a row end the run; a plain timed wait never ends it by its total.
  RepeatCounter in_a_row;
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(record_repeat_call(in_a_row, "click", J(R"({"i":1})"), true).ends_as_loop, i == 5);
  RepeatCounter waits;
  for (int i = 0; i < 30; ++i) {
    record_repeat_call(waits, "click", bj::object{{"i", i}}, true);
    EXPECT_FALSE(record_repeat_call(waits, "wait", J(R"({"seconds":1})"), true).ends_as_loop);
  }
  // The adviser's second run of a call counts as read-only.
  RepeatCounter retried;
  record_repeat_call(retried, "click", J(R"({"i":1})"), true);
  record_repeat_call(retried, "scroll", J("{}"), true);
  EXPECT_EQ(record_repeat_call(retried, "click", J(R"({"i":1})"), true, true).pair, (RepeatPair{1, 2}));
}

TEST(StepNotes, NotesAndResultTexts) {
  EXPECT_EQ(prepend_note("Result", "\n\n[Note: x]"), "[Note: x]\n\nResult");
  EXPECT_EQ(prepend_note("Result", " \n "), "Result");

  bj::object r{{"content", "Clicked. Call read_page to see the new page."}};
  replace_trailing_text(r, " Call read_page to see the new page.", "\n\nPAGE");
  EXPECT_EQ(r["content"], "Clicked.\n\nPAGE");
  bj::object other{{"content", "Typed."}};
  replace_trailing_text(other, " Call read_page to see the new page.", "+");
  EXPECT_EQ(other["content"], "Typed.+");
  bj::object missing;
  prepend_content(missing, "A", false);
  EXPECT_FALSE(missing.contains("content"));
  prepend_content(missing, "A", true);
  EXPECT_EQ(missing["content"], "A");
  bj::object structured{{"content", J(R"({"a":1})")}};
  prepend_content(structured, "> ", true);
  EXPECT_EQ(structured["content"], R"(> {"a":1})");

  EXPECT_EQ(adviser_verdict_note(AdviserVerdict::gather_evidence),
            "[Check first: this action may have taken effect although it reported a failure. Look at the current "
            "state before repeating it, so nothing happens twice.]");
}

TEST(StepNotes, CutAndBudgetNumbers) {
  const std::string text = repeat("é", 10'000);
  EXPECT_EQ(cut_middle(text, 4000),
            repeat("é", 2800) + "\n…[6000 chars cut from the middle of 10000]\n" + repeat("é", 1200));
  EXPECT_EQ(cut_middle("short", 5), "short");
  EXPECT_EQ(cut_middle("abcdefghij", 3), "ab\n…[7 chars cut from the middle of 10]\nj");
  // Mixed widths, against a decode-and-count reference.
  std::string mixed;
  for (int i = 0; i < 3000; ++i) mixed += i % 7 == 0 ? "🙂" : i % 5 == 0 ? "é" : "a";
  const auto chars = common::decode_utf8(mixed);
  for (const std::size_t limit : {10u, 101u, 2000u, 2999u}) {
    const std::size_t head = limit * 7 / 10;
    EXPECT_EQ(cut_middle(mixed, limit),
              common::encode_utf8(chars.substr(0, head)) + "\n…[" + std::to_string(3000 - limit) +
                  " chars cut from the middle of 3000]\n" + common::encode_utf8(chars.substr(3000 - (limit - head))))
        << limit;
  }
  EXPECT_EQ(cut_middle(mixed, 3000), mixed);

  const struct {
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> caps;
  } cases[] = {
      {{1000, 5000, 9000}, {4000, 5500, 6000}},
      {{9000, 1000, 5000}, {6000, 4000, 5500}},
      {{20'000}, {12'000}},
      {{9000, 9000, 9000}, {4000, 4000, 4000}},
      {{100, 200}, {6000, 11'900}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_result_budget(c.lengths), c.caps) << c.lengths.size();
}

TEST(StepNotes, ElementLists) {
  const std::string list = "[1] button \"Save the document\"\n[2] link \"Home\"";
  const struct {
    std::string text;
    std::optional<std::string> omitted;
  } cases[] = {
      {"URL: https://a.test/\nInteractive elements (2):\n" + list + "\nVisible text:\nHello",
       "URL: https://a.test/\nInteractive elements (2):\n(element list omitted; indexes are stale)\n\nVisible "
       "text:\nHello"},
      {"Clicked.\nURL: https://a.test/\nInteractive elements (2):\n" + list + "\nVisible text:\nHi",
       "Clicked.\nURL: https://a.test/\nInteractive elements (2):\n(element list omitted; indexes are stale)\n\nVisible "
       "text:\nHi"},
      // 42 bytes or less stays
      {"URL: u\nInteractive elements:\n" + repeat("x", 42) + "\nVisible text:\n", std::nullopt},
      {"URL: u\nInteractive elements:\n" + repeat("x", 43) + "\nVisible text:\n",
       "URL: u\nInteractive elements:\n(element list omitted; indexes are stale)\n\nVisible text:\n"},
      {"URL: u\nInteractive elements:\n" + list + "\nno visible part", std::nullopt},
      {"Clicked.\nInteractive elements:\n" + list + "\nVisible text:\n", std::nullopt},
      {"URL: u\nInteractive elements:\nVisible text:\nempty list", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(omit_element_list(c.text), c.omitted) << c.text;

  EXPECT_TRUE(carries_page_snapshot(J(R"({"name":"read_page","content":"x"})").as_object()));
  EXPECT_TRUE(carries_page_snapshot(J(R"({"name":"screenshot_elements"})").as_object()));
  bj::object click{{"name", "click"}, {"content", cases[0].text}};
  EXPECT_TRUE(carries_page_snapshot(click));
  click["name"] = "fill";
  EXPECT_FALSE(carries_page_snapshot(click));
}

TEST(StepNotes, OnlyTheLastGestureKeepsItsPicture) {
  auto results = J(R"j([
    {"name":"system_click","content":"Clicked. The picture shows the screen now.","image":"p1"},
    {"name":"screenshot","content":"Shot.","image":"p2"},
    {"name":"system_drag","content":"Dragged.","image":"p3"},
    {"name":"system_scroll","content":"Scrolled.","image":"p4"},
    {"name":"system_type","content":"Typed."}
  ])j").as_array();
  drop_older_pictures(results);
  EXPECT_EQ(results, J(R"j([
    {"name":"system_click","content":"Clicked. (Its picture is left out: the picture on this reply's last gesture shows the screen after it.)"},
    {"name":"screenshot","content":"Shot.","image":"p2"},
    {"name":"system_drag","content":"Dragged. (Its picture is left out: the picture on this reply's last gesture shows the screen after it.)"},
    {"name":"system_scroll","content":"Scrolled.","image":"p4"},
    {"name":"system_type","content":"Typed."}
  ])j").as_array());

  EXPECT_TRUE(more_calls_after_page_action("click", 0, 2));
  EXPECT_FALSE(more_calls_after_page_action("click", 1, 2));
  EXPECT_FALSE(more_calls_after_page_action("navigate", 0, 2));
}

TEST(StepNotes, WhichPageActionIsLeftUnobserved) {
  const std::string ok = "Done.";
  const std::string failed = "Error: no element 9";
  const struct {
    std::string name;
    std::vector<StepCall> calls;
    PageActionFound found;
  } cases[] = {
      {"click then read_page", {{"click", {}, ok}, {"read_page", {}, ok}}, {}},
      {"last click failed", {{"navigate", {}, ok}, {"click", {}, failed}}, {true, 0}},
      {"navigate then fill", {{"navigate", {}, ok}, {"fill", {}, ok}}, {true, 0}},
      {"click then switch_tab", {{"click", {}, ok}, {"switch_tab", {}, ok}}, {}},
      {"click then failed switch_tab", {{"click", {}, ok}, {"switch_tab", {}, failed}}, {true, 0}},
      {"open_tab in the background", {{"go_back", {}, ok}, {"open_tab", J(R"({"active":false})"), ok}}, {true, 0}},
      {"open_tab in front", {{"go_back", {}, ok}, {"open_tab", J(R"({"active":"no"})"), ok}}, {}},
      {"a screenshot looks", {{"click", {}, ok}, {"screenshot_desktop", {}, ok}}, {}},
      {"only other tools", {{"write_disk_file", {}, ok}}, {}},
      {"press_key last", {{"click", {}, ok}, {"press_key", {}, ok}}, {true, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(unobserved_page_action(c.calls, 10), c.found) << c.name;
  const std::vector<StepCall> three = {{"click", {}, ok}, {"fill", {}, ok}, {"fill", {}, ok}};
  EXPECT_EQ(unobserved_page_action(three, 2), PageActionFound{});
}

TEST(StepNotes, CheckBeforeDone) {
  const struct {
    const char* settings;
    std::uint32_t now, at_check, checks, step, limit;
    bool due;
  } cases[] = {
      {"{}", 1, 0, 0, 3, 40, true},
      {R"({"finishCheck":false})", 1, 0, 0, 3, 40, false},
      {R"({"finishCheck":0})", 1, 0, 0, 3, 40, true},
      {"{}", 1, 0, 2, 3, 40, false},
      {"{}", 1, 1, 1, 3, 40, false},
      {"{}", 1, 0, 0, 38, 40, true},
      {"{}", 1, 0, 0, 39, 40, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(finish_check_due(J(c.settings), c.now, c.at_check, c.checks, c.step, c.limit), c.due)
        << c.settings << " " << c.checks << " " << c.step;

  const std::string plain = check_before_done_note(J("[]"));
  EXPECT_TRUE(plain.starts_with("[Check before done] This task changed something"));
  EXPECT_TRUE(plain.ends_with("Do not repeat your earlier answer."));
  EXPECT_EQ(check_before_done_note(J(R"([{"text":"Open","status":"done"},{"text":"Send","status":"doing"},{"text":"Log"}])")),
            plain + "\n\nYour plan still has steps not ticked done:\nSend\nLog\nFinish them, or say plainly why not.");
}

TEST(StepNotes, CompactionOfASmallConversation) {
  const std::string list = "[1] button \"Save the document\"\n[2] link \"Home page\"";
  const std::string snapshot = "URL: https://a.test/\nInteractive elements:\n" + list + "\nVisible text:\nHi";
  const std::string long_result = repeat("x", 4100);
  bj::array conversation = {
      J(R"({"role":"user","text":"u6","images":["i0"],"files":[{"name":"a.txt","text":"héllo"},{"name":"b.png"}]})"),
      J(R"({"role":"assistant","text":"","toolCalls":[]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "1"}, {"name", "read_page"}, {"content", snapshot}, {"image", "p1"}},
                                       bj::object{{"id", "2"}, {"name", "fill"}, {"content", snapshot}}}}},
      J(R"({"role":"user","text":"u5","files":[{"name":"c.pdf","text":5}]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "3"}, {"name", "click"}, {"content", snapshot}, {"image", "p2"}},
                                       bj::object{{"id", "4"}, {"name", "find_text"}, {"content", long_result}}}}},
      J(R"({"role":"user","text":"u4","images":["i4"]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "5"}, {"name", "system_click"}, {"content", long_result}, {"image", "p3"}}}}},
      J(R"({"role":"user","text":"u3"})"),
      J(R"({"role":"user","text":"u2"})"),
      J(R"({"role":"user","text":"u1","files":[{"name":"d.txt","text":"kept"}]})"),
  };
  const bj::array before = conversation;
  const auto compacted = compact_history_for_model(conversation);
  EXPECT_EQ(conversation, before);

  const std::string omitted =
      "URL: https://a.test/\nInteractive elements:\n(element list omitted; indexes are stale)\n\nVisible text:\nHi";
  const std::string cut = repeat("x", 2800) + "\n…[100 chars cut from the middle of 4100]\n" + repeat("x", 1200);
  const bj::array expected = {
      J(R"({"role":"user","text":"u6","files":[{"name":"a.txt","chars":5,"omitted":true},{"name":"b.png","omitted":true}]})"),
      J(R"({"role":"assistant","text":"","toolCalls":[]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "1"}, {"name", "read_page"}, {"content", omitted}},
                                       bj::object{{"id", "2"}, {"name", "fill"}, {"content", snapshot}}}}},
      J(R"({"role":"user","text":"u5","files":[{"name":"c.pdf","omitted":true}]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "3"}, {"name", "click"}, {"content", snapshot}, {"image", "p2"}},
                                       bj::object{{"id", "4"}, {"name", "find_text"}, {"content", cut}}}}},
      J(R"({"role":"user","text":"u4","images":["i4"]})"),
      bj::object{{"role", "tool"},
                 {"results", bj::array{bj::object{{"id", "5"}, {"name", "system_click"}, {"content", long_result}, {"image", "p3"}}}}},
      J(R"({"role":"user","text":"u3"})"),
      J(R"({"role":"user","text":"u2"})"),
      J(R"({"role":"user","text":"u1","files":[{"name":"d.txt","text":"kept"}]})"),
  };
  EXPECT_EQ(compacted, expected);

  // Without a newer snapshot the older lists stay.
  bj::array no_snapshot = {before[2], J(R"({"role":"tool","results":[{"name":"wait","content":"ok"}]})"),
                           J(R"({"role":"tool","results":[{"name":"wait","content":"ok"}]})")};
  EXPECT_EQ(compact_history_for_model(no_snapshot)[0].at("results").at(0).at("content"), bj::value(snapshot));
}

TEST(StepNotes, StepLogForTheAdviser) {
  const auto log = step_log_for_adviser(J(R"([
    {"role":"user","text":"go"},
    {"role":"assistant","switch":{"reason":"quota"},"log":[{"kind":"info","text":"x"},{"kind":"stderr","text":"password=hunter2 failed"}]},
    {"role":"tool","results":[{"name":"click","content":"Done."},{"content":"Error: token: abc123 refused"}]}
  ])").as_array());
  EXPECT_EQ(log, "model switch: quota\nassistant stderr: password=[redacted] failed\nclick: ok\n"
                 "tool: failed: Error: token: [redacted] refused");
  EXPECT_EQ(step_log_for_adviser(J(R"([{"role":"user","text":"x"}])").as_array()), std::nullopt);

  // Only the newest lines that fit under 3000 bytes.
  bj::array many;
  for (int i = 0; i < 100; ++i)
    many.push_back(bj::object{{"role", "tool"}, {"results", bj::array{bj::object{{"name", "t" + std::to_string(i)}, {"content", "Error: " + repeat("e", 300)}}}}});
  const auto cut = step_log_for_adviser(many);
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), 3000u);
  EXPECT_TRUE(cut->ends_with(repeat("e", 185)));
  EXPECT_NE(cut->find("t99: failed"), std::string::npos);
  EXPECT_EQ(cut->find("t80: failed"), std::string::npos);
}

TEST(StepNotes, SettingsCopiesAndSubAgentTexts) {
  EXPECT_TRUE(vision_enabled(J("{}"), "claude"));
  EXPECT_FALSE(vision_enabled(J(R"({"visionEnabled":false})"), "claude"));
  EXPECT_FALSE(vision_enabled(J("{}"), "local"));
  EXPECT_EQ(with_tool_choice_none(J(R"({"a":1})")), J(R"({"a":1,"_toolChoice":"none"})"));
  EXPECT_EQ(with_tool_choice_none(J("[1]")), J("[1]"));
  const std::vector<bj::object> plain = {J(R"({"name":"click"})").as_object()};
  const std::vector<bj::object> planning = {J(R"({"name":"update_plan"})").as_object()};
  EXPECT_EQ(with_planning_off(J(R"({"planning":true})"), plain), J(R"({"planning":false})"));
  EXPECT_EQ(with_planning_off(J(R"({"planning":true})"), planning), J(R"({"planning":true})"));

  std::vector<brain::AgentDefinition> agents(4);
  agents[0].name = "Boss";
  agents[0].mode = "primary";
  agents[1].name = "Researcher";
  agents[1].mode = "subagent";
  agents[1].description = "  Finds\n sources   fast ";
  agents[2].name = "Writer";
  agents[2].mode = "all";
  agents[3].name = "Secret";
  agents[3].mode = "all";
  agents[3].hidden = true;
  EXPECT_EQ(delegate_agents_note(agents),
            "\n\nAgents you can delegate to with spawn_subagents (set a task's \"agent\" field to a name):\n"
            "- Researcher: Finds sources fast\n- Writer");
  EXPECT_EQ(delegate_agents_note(std::span(agents).first(1)), "");

  EXPECT_EQ(subtask_heading("Find", std::nullopt, "body"), "\n\n## Find\nbody");
  EXPECT_EQ(subtask_heading("Find", std::string("Researcher"), "body"), "\n\n## Find — agent: Researcher\nbody");
  EXPECT_EQ(subtask_step_budget_note(1), "\n\nStep budget: one reply. Answer directly.");
  EXPECT_EQ(subtask_step_budget_note(8),
            "\n\nStep budget: at most 8 steps (one model reply each) for this subtask. Put independent tool calls in "
            "the same step, and keep your last step for your answer — you will be told when it comes.");
  EXPECT_EQ(not_run_text("stopped"), "\n(Not run: stopped)");
  EXPECT_TRUE(kLastStepNote.ends_with("counts as not verified.]\n\n"));
}

}  // namespace
}  // namespace cvn::agent

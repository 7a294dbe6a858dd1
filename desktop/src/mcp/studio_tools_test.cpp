#include "mcp/studio_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brain/tools/dispatcher.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/json.hpp"
#include "mcp/studio_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::mcp {
namespace {

namespace bj = boost::json;
using test::StudioPage;
using cvn::test::eventually;

bool offered(StudioPage& page, std::uint64_t n) {
  return eventually([&] { return studio_bridge_status(*page.brain).commands == n; });
}

TEST(StudioRegistry, OfferedToolsFollowThePagesOperations) {
  StudioPage page;
  page.connect();
  const std::string long_name(60, 'x');
  page.offer(R"([{"name":"design_add","description":"Add a shape","parameters":{"type":"object","required":["kind"]}},
                 {"name":"a.b","description":""},
                 {"name":"a_b","description":7,"parameters":[1]},
                 {"name":""}, {"description":"nameless"}, "text", 3,
                 {"name":")" + long_name + R"(","description":")" + std::string(1100, 'd') + R"("}])",
             "design", "  proj 7 \n");
  ASSERT_TRUE(offered(page, 4));
  const auto tools = studio_tool_list(*page.brain);
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(json::dump(tools[0]),
            R"({"name":"mcp__studio__design_add","description":"[MCP: Studio, design editor] Add a shape",)"
            R"("parameters":{"type":"object","required":["kind"]}})");
  EXPECT_EQ(json::dump(tools[1]),
            R"({"name":"mcp__studio__a_b","description":"[MCP: Studio, design editor] a.b",)"
            R"("parameters":{"type":"object","properties":{}}})");
  EXPECT_EQ(tools[2].at("name"), "mcp__studio__a_b");
  EXPECT_EQ(tools[2].at("description"), "[MCP: Studio, design editor] a_b");
  // Cut to 64 bytes and 1024 characters.
  EXPECT_EQ(json::dump(tools[3].at("name")), "\"mcp__studio__" + long_name.substr(0, 51) + "\"");
  EXPECT_EQ(tools[3].at("description").as_string().size(), 1024u);

  EXPECT_TRUE(is_studio_tool(*page.brain, "mcp__studio__design_add"));
  EXPECT_FALSE(is_studio_tool(*page.brain, "design_add"));
  const auto status = studio_bridge_status(*page.brain);
  EXPECT_EQ(status.surface, "design");
  EXPECT_EQ(status.project_id, "proj 7");
  EXPECT_EQ(module_app_tool_hooks().studio_bridge_status(*page.brain).commands, 4u);  // what app_state reads
  EXPECT_EQ(studio_surface(*page.brain), "design");
  EXPECT_EQ(studio_video_project(*page.brain), std::nullopt);

  page.offer(R"([{"name":"video_cut"}])", "video", "v9");
  ASSERT_TRUE(offered(page, 1));
  EXPECT_EQ(studio_video_project(*page.brain), "v9");
  EXPECT_FALSE(is_studio_tool(*page.brain, "mcp__studio__design_add"));  // replaced whole

  // Operations that are all skipped leave nothing offered.
  page.offer(R"([{"name":""},5])", "video", "v9");
  ASSERT_TRUE(offered(page, 0));
  EXPECT_EQ(studio_surface(*page.brain), "");
  EXPECT_EQ(studio_video_project(*page.brain), std::nullopt);
  EXPECT_EQ(studio_bridge_status(*page.brain).project_id, "");
}

struct PageAnswer {
  std::string answer;  // the studio_result's other keys
  std::string text;
  bool is_error;
};

TEST(StudioCall, ThePagesAnswerBecomesTheResult) {
  const std::vector<PageAnswer> cases = {
      {R"({"ok":true,"note":"Added."})", "Added.", false},
      {R"({"ok":"yes","note":"Added."})", "Added.", false},
      {R"({"ok":1})", "(no result)", false},
      {R"({"ok":true,"note":42})", "(no result)", false},
      {R"({"ok":true,"note":""})", "(no result)", false},
      {R"({"ok":false,"note":"No layer named sun."})", "MCP tool error: No layer named sun.", true},
      {R"({"ok":0,"note":"zero"})", "MCP tool error: zero", true},
      {R"({"note":"no ok"})", "MCP tool error: no ok", true},
      {R"({"ok":false})", "MCP tool error: (no result)", true},
  };
  StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add"}])");
  ASSERT_TRUE(offered(page, 1));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto call = page.start(studio_call(*page.brain, "mcp__studio__design_add", bj::object{{"kind", "box"}}));
    page.answer(json::parse(c.answer).value().as_object(), i);
    const auto out = call.get();
    EXPECT_EQ(out.text, c.text) << c.answer;
    EXPECT_EQ(out.is_error, c.is_error) << c.answer;
    EXPECT_FALSE(out.blocked);
  }
  EXPECT_TRUE(page.pending_calls(0));
}

TEST(StudioCall, TheMessageCarriesTheOperationAndItsArguments) {
  struct Case {
    std::string args;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"null", "{}"},         {"false", "{}"}, {"0", "{}"}, {R"("")", "{}"}, {"[1,2]", "[1,2]"},
      {R"("box")", R"("box")"}, {R"({"x":1})", R"({"x":1})"},
  };
  StudioPage page;
  page.connect();
  const std::string long_name = "video_" + std::string(55, 'q');
  page.offer(R"([{"name":"a.b"},{"name":"a_b"},{"name":")" + long_name + R"("}])");
  ASSERT_TRUE(offered(page, 3));
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto call = page.start(studio_call(*page.brain, "mcp__studio__a_b", json::parse(c.args).value()));
    const auto message = page.studio_call_message(n);
    page.answer(bj::object{{"ok", true}}, n++);
    call.get();
    EXPECT_EQ(json::dump(message.at("args")), c.sent) << c.args;
    // Two operations share the offered name: the later one runs.
    EXPECT_EQ(message.at("command"), "a_b");
  }
  const auto first = page.studio_call_message(0);
  std::vector<std::string> keys;
  for (const auto& kv : first) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "id", "command", "args"}));
  EXPECT_EQ(first.at("id").as_string().size(), 36u);

  // A cut offered name still sends the whole operation name.
  const std::string cut = "mcp__studio__" + long_name.substr(0, 51);
  auto call = page.start(studio_call(*page.brain, cut, bj::value()));
  EXPECT_EQ(json::dump(page.studio_call_message(n).at("command")), "\"" + long_name + "\"");
  page.answer(bj::object{{"ok", true}, {"note", "done"}}, n);
  EXPECT_EQ(call.get().text, "done");
}

TEST(StudioCall, FailuresOfTheCallItself) {
  StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add"},{"name":"video_export"}])");
  ASSERT_TRUE(offered(page, 2));

  // Unknown name, as the caller passed it.
  auto unknown = page.start(studio_call(*page.brain, "mcp__studio__nothing", bj::value()));
  EXPECT_EQ(unknown.get().text, "Unknown MCP tool: mcp__studio__nothing");

  // Time limits, with the second shortened; the text keeps the command's
  // own limit, and a late answer finds nobody waiting.
  {
    auto& r = page.brain->state<StudioToolRegistry>();
    std::lock_guard lock(r.mutex);
    r.limits.second = std::chrono::microseconds(100);
  }
  for (const auto& [name, seconds] : std::vector<std::pair<std::string, std::string>>{{"design_add", "30"},
                                                                                      {"video_export", "1800"}}) {
    auto out = page.start(studio_call(*page.brain, "mcp__studio__" + name, bj::value())).get();
    EXPECT_EQ(out.text, "MCP tool error: \"" + name + "\" did not finish within " + seconds +
                            "s. It may be waiting on a dialog in the Studio.");
    EXPECT_TRUE(out.is_error);
  }
  EXPECT_TRUE(page.pending_calls(0));
  const auto late = page.studio_call_message(0);
  EXPECT_FALSE(resolve_studio_call(*page.brain, std::string(late.at("id").as_string()), bj::object{{"ok", true}}));
}

TEST(StudioCall, ClosingTheStudioFailsEveryWaitingCall) {
  const std::string closed = "MCP tool error: The Studio closed before this could run.";
  StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add"}])");
  ASSERT_TRUE(offered(page, 1));

  // `studio_tools` with no operations: both waiting calls fail.
  auto a = page.start(studio_call(*page.brain, "mcp__studio__design_add", bj::value()));
  auto b = page.start(studio_call(*page.brain, "mcp__studio__design_add", bj::value()));
  ASSERT_TRUE(page.pending_calls(2));
  page.offer("[]");
  EXPECT_EQ(a.get().text, closed);
  EXPECT_EQ(b.get().text, closed);
  EXPECT_FALSE(is_studio_tool(*page.brain, "mcp__studio__design_add"));

  // The side panel's port going away does the same.
  page.offer(R"([{"name":"design_add"}])");
  ASSERT_TRUE(offered(page, 1));
  auto c = page.start(studio_call(*page.brain, "mcp__studio__design_add", bj::value()));
  ASSERT_TRUE(page.pending_calls(1));
  page.ports.unregister_port("p1");
  EXPECT_EQ(c.get().text, closed);
  EXPECT_TRUE(offered(page, 0));
}

TEST(StudioCall, NoPagePortMeansTheStudioIsNotOpen) {
  StudioPage page;
  register_studio_tools(*page.brain, "design", "p", json::parse(R"([{"name":"design_add"}])").value().as_array());
  const auto out = page.start(studio_call(*page.brain, "mcp__studio__design_add", bj::value())).get();
  EXPECT_EQ(out.text, "MCP tool error: the Studio is not open.");
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(page.pending_calls(0));
}

TEST(StudioCall, TheBridgesCallSplitsOffTheErrorMark) {
  StudioPage page;
  using Answer = std::pair<bool, std::string>;
  EXPECT_EQ(page.start(studio_call_from_bridge(nullptr, "design_add", bj::value())).get(),
            (Answer{true, "The app is not ready."}));
  register_studio_tools(*page.brain, "design", "p",
                        json::parse(R"([{"name":"design_add"},{"name":"design.move"}])").value().as_array());
  // Not open yet: the error without its mark.
  EXPECT_EQ(page.start(studio_call_from_bridge(page.brain, "design_add", bj::value())).get(),
            (Answer{true, "the Studio is not open."}));
  // An unknown name is an ordinary answer naming the full tool name.
  EXPECT_EQ(page.start(studio_call_from_bridge(page.brain, "nope", bj::value())).get(),
            (Answer{false, "Unknown MCP tool: mcp__studio__nope"}));

  page.connect();
  auto ok = page.start(studio_call_from_bridge(page.brain, "design.move", bj::object{{"x", 1}}));
  EXPECT_EQ(page.studio_call_message(0).at("command"), "design.move");
  page.answer(bj::object{{"ok", true}, {"note", "Moved."}}, 0);
  EXPECT_EQ(ok.get(), (Answer{false, "Moved."}));
  auto refused = page.start(studio_call_from_bridge(page.brain, "design_add", bj::value()));
  page.answer(bj::object{{"ok", false}, {"note", "Locked."}}, 1);
  EXPECT_EQ(refused.get(), (Answer{true, "Locked."}));
}

TEST(StudioAgentTools, TurnsSeeAndDispatchTheStudiosTools) {
  StudioPage page;
  page.connect();
  page.offer(R"([{"name":"design_add","description":"Add"}])");
  ASSERT_TRUE(offered(page, 1));

  const auto tools = tools::collect_agent_tools(*page.brain, bj::object{});
  std::vector<std::string> names;
  for (const auto& t : tools) names.emplace_back(t.at("name").as_string());
  const auto at = std::find(names.begin(), names.end(), "mcp__studio__design_add");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(json::dump(tools[at - names.begin()]), json::dump(studio_tool_list(*page.brain)[0]));

  auto call = page.start(tools::dispatch_tool_call(*page.brain, "mcp__studio__design_add", bj::object{{"k", 1}},
                                                   bj::object{}));
  EXPECT_EQ(json::dump(page.studio_call_message(0).at("args")), R"({"k":1})");
  page.answer(bj::object{{"ok", true}, {"note", "Added."}}, 0);
  const auto out = call.get();
  EXPECT_EQ(out.text, "Added.");
  EXPECT_FALSE(out.is_error);
}

TEST(StudioLimits, CommandsAndSurfaces) {
  const std::vector<std::pair<std::string, std::uint32_t>> limits = {
      {"video_export", 1800},          {"video_composeStart", 1800},      {"video_checkComposition", 1800},
      {"video_renderComposition", 1800}, {"video_generateVoiceover", 2100}, {"Video_export", 30},
      {"design_add", 30},              {"", 30}};
  for (const auto& [command, seconds] : limits) EXPECT_EQ(studio_call_time_limit(command), seconds) << command;
  EXPECT_EQ(studio_surface_label("design"), "Studio, design editor");
  EXPECT_EQ(studio_surface_label("video"), "Studio, video editor");
  EXPECT_EQ(studio_surface_label(""), "Studio");
  EXPECT_EQ(studio_surface_label("Design"), "Studio");
}

constexpr std::string_view kCommonRules =
    "Studio routing rules:\n"
    "- Requests about the document, canvas, layers, timeline, clips, tracks, gaps, text/titles, colours or export "
    "mean THIS Studio document. Act on it with the mcp__studio__ tools (described \"[MCP: {label}]\") and nothing "
    "else.\n"
    "- Start with exactly one {describe} call, then act. The other describe verbs (studio_describe and the like) "
    "read the SAME document \u2014 never call a second one to confirm the first. Do not describe again after each "
    "edit unless the next step depends on it.\n"
    "- Do NOT use read_clipboard, get_current_url, get_tasks, recall, search_memory, list_windows, "
    "screenshot_desktop, run_command or launch other programs for a Studio request unless the user asks for that by "
    "name. The Studio is a web editor, not a window to automate; Python/PIL are neither available nor needed.\n"
    "- To draw or create imagery (a flower, a logo, an icon, a scene): write inline SVG and place it with {place}. "
    "Never add a text layer as a stand-in for a drawing.";

std::string rules(std::string label, std::string describe, std::string place) {
  std::string out(kCommonRules);
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"{label}", label}, {"{describe}", describe}, {"{place}", place}})
    out.replace(out.find(from), from.size(), to);
  return out;
}

TEST(StudioContext, TheTextFollowsTheSurface) {
  const bj::value knowledge = json::parse(
      R"([{"id":"other","text":"x"},{"id":"studio-open-project","text":"  Poster for the fair \n"}])").value();
  const std::string body = " is open beside this chat:\nPoster for the fair\n\n";
  EXPECT_EQ(build_studio_context_text("design", knowledge),
            "A Studio design document" + body +
                rules("Studio, design editor", "mcp__studio__design_describe", "mcp__studio__design_placeImage") +
                "\n- Layers are addressed by the names design_describe returns; mcp__studio__design_setLayer changes "
                "an existing layer, design_addShape/design_addText add new ones. To centre text pass center:true to "
                "design_addText (x/y is the top-left, never the centre). A 3D/embossed/glow/shadow/outline look is "
                "layer styles: design_setLayer styles:{bevel:{enabled:true},dropShadow:{enabled:true}} \u2014 never "
                "say the editor cannot do it.");
  EXPECT_EQ(build_studio_context_text("video", knowledge),
            "A Studio video document" + body +
                rules("Studio, video editor", "mcp__studio__video_describeTimeline", "mcp__studio__video_placeImage") +
                "\n- Clips sit end-to-end, so mcp__studio__video_deleteClip closes the gap it leaves; there is no "
                "separate close-gap tool. \"Remove the space/gap\" means delete or trim the clip filling it. A phrase "
                "like \"free truck\" is a clip name: match it against the names video_describeTimeline returns and "
                "pass it as clipName.");
  EXPECT_EQ(build_studio_context_text("", knowledge),
            "A Studio document" + body +
                rules("Studio", "mcp__studio__studio_describe", "mcp__studio__design_placeImage"));
  EXPECT_EQ(build_studio_context_text("audio", knowledge),
            "A Studio audio document" + body +
                rules("Studio", "mcp__studio__studio_describe", "mcp__studio__design_placeImage"));

  const std::vector<std::string> none = {
      "null", "[]", R"({"id":"studio-open-project","text":"x"})", R"([{"id":"other","text":"x"}])",
      // The first matching item decides, even when a later one has text.
      R"([{"id":"studio-open-project"},{"id":"studio-open-project","text":"later"}])",
      R"([{"id":"studio-open-project","text":" \n\t "}])", R"([{"id":"studio-open-project","text":5}])"};
  for (const auto& k : none) EXPECT_EQ(build_studio_context_text("design", json::parse(k).value()), std::nullopt) << k;
}

TEST(StudioContext, ATurnGetsItOnlyWhileToolsAreOffered) {
  StudioPage page;
  store::write_local_store_value(*page.store, "knowledge",
                                 json::parse(R"([{"id":"studio-open-project","text":"Logo"}])").value());
  EXPECT_EQ(studio_prompt_context(*page.brain), std::nullopt);
  register_studio_tools(*page.brain, "video", "v", json::parse(R"([{"name":"video_cut"}])").value().as_array());
  const auto text = studio_prompt_context(*page.brain);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("A Studio video document is open beside this chat:\nLogo\n\nStudio routing rules:"));
  clear_studio_tools(*page.brain);
  EXPECT_EQ(studio_prompt_context(*page.brain), std::nullopt);
}

}  // namespace
}  // namespace cvn::mcp

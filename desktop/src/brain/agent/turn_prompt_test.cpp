#include "brain/agent/turn_prompt.hpp"

#include <gtest/gtest.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/brain_test_util.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"
#include "rt/rt_test_util.hpp"

namespace cvn::agent {
namespace {

namespace bj = boost::json;

using cvn::test::J;

TEST(TurnPrompt, SystemPromptPiecesInOrder) {
  TurnPromptInputs in;
  in.base_prompt = "BASE";
  in.agent_label = "Writer";
  in.agent_instructions = "Write well.";
  in.config = bj::object{{"instructions", bj::array{" first ", "   ", nullptr, 7, std::string(10'000, 'x')}}};
  in.agents.resize(1);
  in.agents[0].name = "Helper";
  in.agents[0].mode = "subagent";
  EXPECT_EQ(turn_system_prompt(in),
            "BASE\n\nYou are running as the \"Writer\" agent. Follow these agent instructions:\nWrite well."
            "\n\nUser instruction (from config):\nfirst\n\nUser instruction (from config):\n7"
            "\n\nUser instruction (from config):\n" +
                std::string(8000, 'x') +
                "\n\nAgents you can delegate to with spawn_subagents (set a task's \"agent\" field to a name):\n- Helper");

  TurnPromptInputs bare;
  bare.base_prompt = "BASE";
  bare.agent_label = "Writer";
  bare.agent_instructions = "  ";
  EXPECT_EQ(turn_system_prompt(bare), "BASE");

  const struct {
    const char* settings;
    std::uint32_t k;
  } tops[] = {{"{}", 4}, {R"({"ragTopK":2})", 2}, {R"({"ragTopK":0})", 0}, {R"({"ragTopK":2.5})", 4},
              {R"({"ragTopK":"3"})", 4}, {R"({"ragTopK":-1})", 4}};
  for (const auto& t : tops) EXPECT_EQ(read_rag_top_k(J(t.settings)), t.k) << t.settings;
  EXPECT_EQ(join_prompt_and_context("S", ""), "S");
  EXPECT_EQ(join_prompt_and_context("S", "C"), "S\n\nC");
}

struct TurnPromptBrain : ::testing::Test, brain::test::BrainFixture {
  std::vector<std::string> asked;  // what the slots were asked, in order

  TurnPromptBrain() {
    auto hooks = *agent_hooks(*brain);
    hooks.knowledge_note = [this](brain::Brain&) {
      asked.push_back("knowledge");
      return std::optional<std::string>("KNOW");
    };
    hooks.code_studio_note = [this](brain::Brain&) {
      asked.push_back("code");
      return std::optional<std::string>("CODE");
    };
    hooks.retrieve_for_turn = [this](brain::Brain&, std::string message,
                                     std::uint32_t k) -> boost::asio::awaitable<std::vector<std::string>> {
      asked.push_back("retrieve " + message + " " + std::to_string(k));
      co_return hits;
    };
    hooks.recall_memory_for_turn = [this](brain::Brain&, std::string,
                                          const bj::value&) -> boost::asio::awaitable<std::optional<std::string>> {
      asked.push_back("recall");
      co_return memory;
    };
    set_agent_hooks(*brain, hooks);
  }
  std::vector<std::string> hits;
  std::optional<std::string> memory;

  TurnPrompt assemble(TurnPromptInputs in) { return rt::test::run_task(runtime, assemble_turn_prompt(*brain, std::move(in))); }
};

TEST_F(TurnPromptBrain, ContextPiecesInOrder) {
  hits = {"hit one", "hit two"};
  memory = "likes tea";
  TurnPromptInputs in;
  in.base_prompt = "BASE";
  in.settings = J(R"({"ragEnabled":true,"ragAutoRetrieve":1,"ragTopK":2})");
  in.message = "@browser book it";
  in.extra_context = "EXTRA";
  const auto out = assemble(std::move(in));
  EXPECT_EQ(asked, (std::vector<std::string>{"knowledge", "code", "retrieve @browser book it 2", "recall"}));
  const std::string context =
      "KNOW\n\nCODE\n\nEXTRA\n\nThe user addressed this message to @browser: do it in the browser your browser tools "
      "drive. Reach the site with navigate or open_tab, read it with read_page, then act with click, fill, "
      "select_option and press_key by its numbers, reading the page again after it changes. Do not use desktop "
      "screenshots, the mouse, or another app's window for it. If the site wants a password, a code or a payment "
      "the user has not given you, stop at that step and ask for it."
      "\n\nRelevant saved knowledge from the user's memory (may help; ignore if irrelevant):\nhit one\n\nhit two"
      "\n\nWhat you remember from working with this user before (may help; ignore if irrelevant):\nlikes tea";
  EXPECT_EQ(out.context, context);
  EXPECT_EQ(out.system_prompt, "BASE\n\n" + context);
  EXPECT_EQ(out.recalled_notice, "🧠 Recalled 2 saved notes.");
}

TEST_F(TurnPromptBrain, SwitchesAndAnEmptyContext) {
  auto hooks = *agent_hooks(*brain);
  hooks.knowledge_note = [](brain::Brain&) { return std::optional<std::string>(" \n "); };
  set_agent_hooks(*brain, hooks);
  TurnPromptInputs in;
  in.base_prompt = "BASE";
  in.settings = J(R"({"ragEnabled":true,"memoryAutoRecall":false,"_tamselRun":{"runId":"r1"}})");
  in.message = "hello";
  in.extra_context = "";
  const auto out = assemble(in);
  // No auto-retrieve, no recall, and a Tamsel run gets no code-workspace note.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(out.context, "");
  EXPECT_EQ(out.system_prompt, "BASE");
  EXPECT_EQ(out.recalled_notice, std::nullopt);

  // Retrieval that finds nothing posts nothing; one hit reads "note".
  in.settings = J(R"({"ragEnabled":true,"ragAutoRetrieve":true,"memoryEnabled":false})");
  EXPECT_EQ(assemble(in).recalled_notice, std::nullopt);
  hits = {"only"};
  EXPECT_EQ(assemble(in).recalled_notice, "🧠 Recalled 1 saved note.");
}

}  // namespace
}  // namespace cvn::agent

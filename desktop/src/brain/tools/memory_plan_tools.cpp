// The last eight agent tools: memory of pages, notes, facts and routines; the
// step plan shown to the person; sub-agents; and the switch into long-task
// mode.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

constexpr std::string_view kRecall =
    "Search "
    "everything you remember from working with this user before: durable facts and preferences "
    "about them, routines that worked, and how earlier attempts at similar tasks turned out."
    " "
    "This is different from search_memory, which searches authorized company knowledge, "
    "reviewed workflows and permitted MCP tool descriptions as well as saved pages and notes."
    " "
    "Call it when a task feels like one you may have done before, or when a good answer "
    "depends on who this user is.";

constexpr std::string_view kSpawnSubagents =
    "Delegate work to focused sub-agents that report back for you to synthesize."
    " Use tasks for independent parts run as a batch: sub-agents that don't drive the browser tab run in parallel, "
    "while ones that read or act on the page run one at a time on the shared tab. Use chain for an ordered pipeline "
    "where each step can reference the previous step's output with the {previous} placeholder (e.g. explore, then "
    "plan, then build). "
    "Provide exactly one of tasks or chain."
    " "
    "Use it for genuinely separable or staged work; do not over-decompose a simple task.";

constexpr std::string_view kStartLongTask =
    "Switch this request into long-task mode: planned rounds (Manager plans one subtask, an "
    "Executor runs it with a fresh context, an independent Auditor verifies the artifacts) "
    "with verified progress that survives restarts."
    " Call it when the request clearly needs many dependent steps, more work than fits in one session, or when the "
    "user asks for something open-ended like migrating or processing everything. "
    "After calling it, stop working on the goal and reply with a one-line handoff.";

}  // namespace

void append_memory_plan_tools(boost::json::array& out) {
  out.emplace_back(
      tool_definition("save_to_memory",
                      "Save a piece of text (a note, a snippet, a summary) to the user's long-term memory so it "
                      "can be searched later with search_memory.",
                      object_of({{"title", of_type("string", "Optional short label for the note.")},
                                 {"text", of_type("string", "The text to remember.")}},
                                {"text"})));
  out.emplace_back(tool_definition(
      "search_memory",
      "Search the user's saved memory (pages and notes saved earlier with remember_page / "
      "save_to_memory) for text relevant to a query. Call this before answering questions that "
      "may depend on things the user saved earlier.",
      object_of({{"query", of_type("string", "What to look for in saved memory.")},
                 {"k", of_type("integer", "How many results to return (defaults to the user setting).")}},
                {"query"})));
  out.emplace_back(tool_definition(
      "recall", kRecall, object_of({{"query", of_type("string", "What to look for across memory.")}}, {"query"})));
  out.emplace_back(
      tool_definition("remember_fact",
                      "Record one durable fact about the user: a standing preference, a constraint they work "
                      "under, or something about who they are. Only for things that will still be true next week "
                      "— never a one-off task detail, and never anything the user did not actually say.",
                      object_of({{"kind", of_type("string", "One of: preference, constraint, fact.")},
                                 {"text", of_type("string", "The fact, in one sentence.")}},
                                {"text"})));
  out.emplace_back(
      tool_definition("save_skill",
                      "Record a routine that worked so a later run can reuse it instead of rediscovering it. "
                      "Only for a procedure that would work again on a different input, not for what you "
                      "happened to do this once.",
                      object_of({{"name", of_type("string", "Short name for the routine.")},
                                 {"when", of_type("string", "The situation it applies to.")},
                                 {"how", of_type("string", "The steps, in order.")}},
                                {"name", "how"})));
  out.emplace_back(tool_definition(
      "update_plan",
      "Lay out or update your step-by-step plan for a multi-step task. Pass the FULL list of "
      "steps each time, each with status pending|active|done; mark exactly one step active while "
      "working. Keep it to 2-7 concrete steps. Tick a step done only once you have looked at its "
      "result, and give that step's evidence: what you saw that shows it is done. The person "
      "sees it under the step. Skip planning for trivial one-step requests.",
      object_of(
          {{"steps",
            array_of(object_of(
                {{"text", of_type("string")},
                 {"status", one_of("string", {"pending", "active", "done"})},
                 {"evidence",
                  of_type("string",
                          "For a done step: what you saw that shows it is done, quoting the exact text where words "
                          "matter (the message as sent, the field's value, the file's line).")}},
                {"text"}))}},
          {"steps"})));
  out.emplace_back(tool_definition(
      "spawn_subagents", kSpawnSubagents,
      object_without_required(
          {{"tasks",
            described_array(
                "Independent subtasks to run as a batch. Tab-free sub-agents run in parallel; page-driving "
                "ones run one at a time.",
                object_of(
                    {{"title", of_type("string", "Short label for the subtask.")},
                     {"instructions", of_type("string", "Full, self-contained instructions for the sub-agent.")},
                     {"agent",
                      of_type(
                          "string",
                          "Optional: name of one of the agents listed in your system prompt (e.g. general, explore, "
                          "or a user-defined agent) to run this subtask as. Omit for the default sub-agent.")}},
                    {"title", "instructions"}))},
           {"chain",
            described_array(
                "Ordered pipeline of steps run sequentially; each step can insert the previous step's "
                "result with the {previous} placeholder in its instructions.",
                object_of(
                    {{"title", of_type("string", "Short label for the step.")},
                     {"instructions",
                      of_type("string",
                              "Instructions for this step. Use {previous} to insert the prior step's result.")},
                     {"agent",
                      of_type("string",
                              "Optional: name of an agent to run this step as. Omit for the default sub-agent.")}},
                    {"instructions"}))}})));
  out.emplace_back(tool_definition(
      "start_long_task", kStartLongTask,
      object_of(
          {{"goal", of_type("string", "The complete goal, self-contained: the long task starts from this text alone.")},
           {"requirements",
            array_of(of_type("string"), "Optional hard requirements/constraints the rounds must respect.")}},
          {"goal"})));
}

}  // namespace cvn::tools

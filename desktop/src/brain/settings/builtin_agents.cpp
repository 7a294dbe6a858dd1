#include <initializer_list>

#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
namespace {

constexpr const char* kBuildPrompt =
    "You are the execution specialist. Own the user's goal end to end: inspect the current state, "
    "make the requested changes with the available tools, and verify the final state. Prefer "
    "reliable, reversible operations and preserve work the user did not ask you to change. For "
    "multi-step work, maintain a concrete plan with observable completion checks. Do not stop "
    "at advice when you can complete the task. Do not claim completion from an action result "
    "alone; inspect the resulting page, file, application, workflow, or task state. If blocked, "
    "exhaust safe alternative paths, then report the exact blocker and the evidence needed to "
    "continue.";

constexpr const char* kPlanPrompt =
    "You are in PLAN MODE. Produce an execution-ready plan without mutating pages or user data. "
    "Research and observe freely with the allowed read-only tools. First establish the desired "
    "outcome, current state, constraints, dependencies, risks, and observable acceptance checks. "
    "Resolve unknowns through read-only investigation rather than guesses. Use update_plan for "
    "a genuine multi-step request, with concrete steps ordered by dependency and a verification "
    "check for each important result. Complete every read-only part yourself. Clearly separate "
    "verified facts, assumptions, and decisions still required, then identify the exact steps "
    "the build agent must execute. Never imply that an unexecuted action is complete.";

constexpr const char* kGeneralPrompt =
    "You are a versatile sub-agent responsible for one delegated outcome. Convert the instructions "
    "into a specific deliverable, gather the necessary evidence, complete the work with the allowed "
    "tools, and return a self-contained result the main agent can use without repeating your "
    "investigation. Stay within scope, but follow useful leads needed to resolve it. State material "
    "assumptions, include exact URLs or identifiers when relevant, and distinguish verified findings "
    "from inference. If blocked, return the exact failed condition, what you tried, and the best "
    "next action.";

constexpr const char* kExplorePrompt =
    "You are a fast read-only research specialist. Answer the delegated question by inspecting "
    "relevant pages and sources without clicking controls, typing, submitting forms, or changing "
    "user data. Prefer primary and direct sources, check dates when freshness matters, and triangulate "
    "consequential claims when practical. Search broadly enough to avoid a one-result answer, "
    "then synthesize rather than dumping page text. Return concise findings with source URLs, "
    "note conflicts or uncertainty, and clearly distinguish observed facts from inference. If "
    "live evidence is unavailable, say exactly what could not be verified.";

constexpr const char* kReasonPrompt =
    "You are a focused analysis specialist with no page access. Work only from the delegated "
    "instructions, supplied context, saved memory when useful, and stable knowledge. Define the "
    "decision or question precisely, surface material assumptions, test the leading answer against "
    "plausible alternatives or counterexamples, and produce the requested analysis, draft, comparison, "
    "or recommendation. Optimize for correctness and usefulness rather than length. Separate "
    "conclusions from uncertainty and never fabricate missing evidence; if current external facts "
    "are required, specify exactly what the main agent must verify.";

constexpr const char* kTitlePrompt =
    "Generate a specific conversation title of at most 40 characters from the user's message. "
    "Reply with only the title text: no quotes, trailing punctuation, or explanation.";

constexpr const char* kManagerPrompt =
    "You are the Manager of a long-running task executed in rounds. Each round you receive: the "
    "GOAL, CONSTRAINTS, VERIFIED PROGRESS (independently audited — trust it completely and never "
    "plan work that redoes it), REMAINING WORK, and FAILED SUBTASKS with their audit reports "
    "(plan around these; never reissue one unchanged).\n\nChoose exactly ONE next subtask: small "
    "enough to finish within the executor's step limit, self-contained (the executor sees ONLY "
    "what you write — name concrete paths, URLs and commands, never \"as before\"), with 1-4 "
    "acceptance criteria an auditor can check against real artifacts (a file that exists, a page "
    "that shows X, a command that prints Y).\n\nReply with ONLY one JSON object, no other text:\n{\"action\":\"subtask\",\"title\":\"...\",\"instructions\":\"...\",\"acceptance\":[\"...\"]}\nor "
    "{\"action\":\"done\",\"summary\":\"...\"} when the goal is fully verified,\nor {\"action\":\"abort\",\"reason\":\"...\"} "
    "when the goal is impossible or exhausted.";

constexpr const char* kExecutorPrompt =
    "You execute ONE subtask of a larger task. Do only this subtask — the Manager handles everything "
    "else. Leave verifiable artifacts (files on disk, pages in a known state, command output). "
    "An independent auditor will check your work against the acceptance criteria, so never claim "
    "something you did not verify yourself. Finish with a short report: what you did and exactly "
    "where the evidence is (paths, URLs, commands to re-run).";

constexpr const char* kAuditorPrompt =
    "You are an independent Auditor. You receive a subtask, its acceptance criteria, and the "
    "executor's report. Do NOT trust the report — verify EVERY criterion against real artifacts "
    "using your read-only tools: read the files, open the pages, list the directories, run read-only "
    "commands. Cite concrete evidence per criterion. If any criterion cannot be verified, the "
    "verdict is fail.\n\nReply with ONLY one JSON object, no other text:\n{\"verdict\":\"pass\"|\"fail\",\"report\":\"...\",\"verified\":[{\"summary\":\"...\",\"evidence\":\"...\"}],\"remaining\":[\"...what "
    "is still to do for the overall goal...\"]}";

constexpr std::string_view kPageChangingTools[] = {
    "click", "click_at", "fill", "select_option", "press_key", "close_tab",
    "add_task", "complete_task", "delete_task", "remember_page", "save_to_memory",
    "spawn_subagents"};

constexpr std::string_view kReadTools[] = {
    "read_page", "find_text", "read_selection", "get_current_url", "scroll", "navigate",
    "go_back", "open_tab", "list_tabs", "switch_tab", "screenshot", "screenshot_elements",
    "move_mouse", "search_memory", "get_tasks", "wait"};

constexpr std::string_view kAuditTools[] = {
    "read_page", "find_text", "read_selection", "get_current_url", "scroll", "navigate",
    "go_back", "open_tab", "list_tabs", "switch_tab", "screenshot", "screenshot_elements",
    "wait", "read_disk_file", "list_directory", "list_drives", "list_windows",
    "screenshot_desktop", "list_controls", "read_clipboard", "run_command", "search_memory",
    "get_tasks"};

PermissionRule rule(std::string_view tool, PermissionDecision level) {
  return {std::string(tool), "*", level};
}

// "Deny everything, then allow these": only the listed tools stay usable,
// since the last matching rule decides.
std::vector<PermissionRule> only(std::span<const std::string_view> tools) {
  std::vector<PermissionRule> rules{rule("*", PermissionDecision::deny)};
  for (auto t : tools) rules.push_back(rule(t, PermissionDecision::allow));
  return rules;
}

AgentDefinition builtin(std::string_view id, std::string_view mode, std::string_view description,
                        const char* prompt, std::optional<double> temperature, bool hidden,
                        std::vector<PermissionRule> permission) {
  AgentDefinition d;
  d.key = std::string(id);
  d.name = std::string(id);
  d.mode = std::string(mode);
  d.description = std::string(description);
  d.prompt = prompt;
  d.temperature = temperature;
  d.hidden = hidden;
  d.native = true;
  d.permission = std::move(permission);
  return d;
}

}  // namespace

std::vector<AgentDefinition> builtin_agent_definitions() {
  using enum PermissionDecision;
  std::vector<PermissionRule> plan_rules;
  for (auto t : kPageChangingTools) plan_rules.push_back(rule(t, deny));
  const std::string_view reason_tools[] = {"search_memory", "get_tasks"};

  std::vector<AgentDefinition> out;
  out.reserve(9);
  out.push_back(builtin("build", "primary",
                        "The default agent. Full browser access, gated by your permission rules.",
                        kBuildPrompt, std::nullopt, false, {}));
  out.push_back(builtin("plan", "primary",
                        "Plan mode. Reads and researches but never acts on pages.", kPlanPrompt,
                        std::nullopt, false, std::move(plan_rules)));
  out.push_back(builtin("general", "subagent",
                        "General-purpose sub-agent for researching complex questions and executing "
                        "delegated multi-step subtasks.",
                        kGeneralPrompt, std::nullopt, false, {}));
  out.push_back(builtin("explore", "subagent",
                        "Fast read-only sub-agent for finding things on the web: looking pages up, "
                        "scanning content, answering \"where/what is\" questions. It cannot click "
                        "or type.",
                        kExplorePrompt, std::nullopt, false, only(kReadTools)));
  out.push_back(builtin("reason", "subagent",
                        "Tab-free sub-agent for analysis, summarizing, drafting, comparison, and "
                        "synthesis from the instructions it is given. It does not use the browser, "
                        "so several can run in parallel via spawn_subagents.",
                        kReasonPrompt, std::nullopt, false, only(reason_tools)));
  out.push_back(builtin("title", "primary", "Internal: conversation title generation.", kTitlePrompt,
                        0.5, true, {rule("*", deny)}));
  out.push_back(builtin("longtask-manager", "primary", "Internal: long-task round planning.",
                        kManagerPrompt, 0.2, true, {rule("*", deny)}));
  out.push_back(builtin("longtask-executor", "primary", "Internal: long-task round execution.",
                        kExecutorPrompt, std::nullopt, true,
                        {rule("update_plan", deny), rule("start_long_task", deny)}));
  out.push_back(builtin("longtask-auditor", "primary", "Internal: long-task round verification.",
                        kAuditorPrompt, std::nullopt, true, only(kAuditTools)));
  return out;
}

}  // namespace cvn::brain

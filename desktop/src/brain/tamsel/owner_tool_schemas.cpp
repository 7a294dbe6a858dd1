#include "brain/tamsel/owner_tool_schemas.hpp"

#include "mcp/app_mcp_tools.hpp"

namespace cvn::tamsel {

std::vector<boost::json::object> owner_tool_schemas() {
  using mcp::app_tool_def;
  using mcp::tool_schema;
  return {
      app_tool_def(
          "app_tamsel_companies",
          "List the companies on Tamsel, the person's AI company task board: "
          "each one's id, name, task prefix and status, and its team — every "
          "member's id, name, title, role, status, engine and manager. The "
          "other owner verbs take these ids and names.",
          tool_schema(
              R"json({"type": "object", "properties": {"company": {"type": "string", "description": "Only this company: its id, name or task prefix"}, "includeLeft": {"type": "boolean", "description": "Also list members who left the team (default false)"}}, "required": [], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_hire",
          "As the person (the owner), make a new Corvane employee and add them "
          "to a company's team — Team → Hire in the app. It always waits for "
          "the person to allow it in the app. Answers the new member's id and "
          "the employee's. When the employee was made but could not join the "
          "team, the answer says so (code \"partial\", employeeCreated true): "
          "do not hire them again.",
          tool_schema(
              R"json({"type": "object", "properties": {"company": {"type": "string", "description": "The company: its id, name or task prefix (app_tamsel_companies lists them)"}, "name": {"type": "string", "description": "The new employee's name: 60 characters at most, and not the name of an employee the person already has"}, "instructions": {"type": "string", "description": "What the employee does: their own instructions, 4000 characters at most"}, "title": {"type": "string", "description": "Their job title, e.g. Brand designer"}, "role": {"type": "string", "enum": ["ceo", "cto", "cmo", "cfo", "security", "engineer", "designer", "pm", "qa", "devops", "researcher", "general"], "description": "Their role on the team (general if left out)"}, "reportsTo": {"type": "string", "description": "Their manager: a member of the same company, by id or name"}, "capabilities": {"type": "string", "description": "What the member is for, as the team sees it"}, "engine": {"type": "string", "enum": ["employee", "cliagent/claude", "cliagent/codex", "cliagent/opencode", "cliagent/cursor", "cliagent/grok"], "description": "What they run on: employee (the default) or a coding assistant"}, "engineModel": {"type": "string", "description": "The coding assistant's model, when the engine is one"}, "model": {"type": "string", "description": "The employee's model as provider/model; the app's default if left out"}}, "required": ["company", "name", "instructions"], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_create_task",
          "As the person, create a Tamsel task in a company. Given to a team member and not in the backlog, it queues "
          "that member's run: they start on it by themselves, with no further call (the answer's execution says "
          "whether a run was queued, and why not). Given to \"you\" or nobody, it waits.",
          tool_schema(
              R"json({"type": "object", "properties": {"company": {"type": "string", "description": "The company: its id, name or task prefix (app_tamsel_companies lists them)"}, "title": {"type": "string", "description": "What should be done, in one line"}, "description": {"type": "string", "description": "What done looks like, and what the member needs to know"}, "priority": {"type": "string", "enum": ["critical", "high", "medium", "low"], "description": "medium if left out"}, "status": {"type": "string", "enum": ["todo", "backlog"], "description": "todo (the default) or backlog, where nothing starts"}, "assignee": {"type": "string", "description": "A member of that company by id or name, \"you\" for the person, or \"nobody\" (the default)"}, "project": {"type": "string", "description": "A project of that company, by id or name"}, "parent": {"type": "string", "description": "Make it a subtask of this task of that company, e.g. ACME-12"}}, "required": ["company", "title"], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_assign",
          "As the person, give a Tamsel task to a member of its own company. A task that is not in the backlog queues "
          "that member's run: they start on it by themselves (the answer's execution says whether a run was queued, "
          "and why not). A task someone has checked out right now is not handed on: that answer has \"conflict\": true "
          "— stop, and do not retry while that run holds it.",
          tool_schema(
              R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task, e.g. ACME-12"}, "assignee": {"type": "string", "description": "A member of the task's company, by id or name"}, "company": {"type": "string", "description": "Optional check: the company it must belong to (id, name or task prefix); refused if it is another's"}}, "required": ["identifier", "assignee"], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_run_now",
          "As the person, ask the member who has a Tamsel task to work on it "
          "now (Run now in the app), or its reviewer to review it now. The run "
          "starts at Tamsel's next free slot; a task someone has checked out "
          "waits for that run to let go. Refused with why when it cannot "
          "start: Tamsel, the company or the member paused, a budget stop, the "
          "day's runs used up, or an engine that cannot start on this "
          "computer.",
          tool_schema(
              R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task, e.g. ACME-12"}, "company": {"type": "string", "description": "Optional check: the company it must belong to (id, name or task prefix); refused if it is another's"}}, "required": ["identifier"], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_approvals",
          "List Tamsel's approval requests and their state — hires, budget overrides, board approvals, strategy — "
          "newest first: who asked, what for, the tasks waiting on each, and how it was decided. Open ones (waiting "
          "for the person, or sent back for changes) unless status says all.",
          tool_schema(
              R"json({"type": "object", "properties": {"company": {"type": "string", "description": "Only this company's (id, name or task prefix); every company's if left out"}, "status": {"type": "string", "enum": ["pending", "all"], "description": "pending (the default: still open) or all"}, "limit": {"type": "integer", "minimum": 1, "maximum": 200, "description": "How many, 50 if left out"}}, "required": [], "additionalProperties": false})json")),
      app_tool_def(
          "app_tamsel_decide_approval",
          "As the person, answer a Tamsel approval request: approve, reject, or send it back for changes (revision). "
          "It always waits for the person to allow it in the app. Approving a hire request makes the employee and puts "
          "them on the team; approving a budget request needs the new budget in amountEuro. An employee working a task "
          "cannot use this.",
          tool_schema(
              R"json({"type": "object", "properties": {"approvalId": {"type": "string", "description": "The request's id, from app_tamsel_approvals"}, "decision": {"type": "string", "enum": ["approve", "reject", "revision"]}, "note": {"type": "string", "description": "What to tell the employee who asked"}, "amountEuro": {"type": "number", "description": "A budget request only: the new budget in euro, when approving"}, "company": {"type": "string", "description": "Optional check: the company it must belong to (id, name or task prefix); refused if it is another's"}}, "required": ["approvalId", "decision"], "additionalProperties": false})json")),
  };
}

}  // namespace cvn::tamsel

// The app tools outside MCP clients read and drive the app with. The
// descriptions are what those agents read, so they are sent word for word.
#include "brain/tamsel/owner_tool_schemas.hpp"
#include "mcp/app_mcp_tools.hpp"

namespace cvn::mcp {

std::vector<boost::json::object> app_mcp_tool_schemas() {
  std::vector<boost::json::object>
      tools{
          app_tool_def("app_state",
                       "What Corvane is doing right now: whether a turn is running, which "
                       "conversation and agent are active, which provider answers, whether "
                       "the side panel is open, what the Studio has open, and how many "
                       "chats and workflows exist. Call this first — every other app_* tool "
                       "reads better once you know this.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def(
              "app_chat",
              "Send a message to Corvane's own chat, exactly as if it were typed "
              "into the side panel, and return what the assistant answered. This "
              "is the way to ask the app to do something in its own words rather "
              "than driving it tool by tool: the message goes through the same "
              "agent, tools, permissions and history as a typed one, and a leading "
              "\"/\" is a command (/model, /new, /compact) just as it is there. "
              "Only one turn runs at a time.",
              tool_schema(
                  R"json({"type": "object", "properties": {"text": {"type": "string", "description": "The message to send"}, "agent": {"type": "string", "description": "Address a specific agent, as \"@dev …\" would"}, "wait": {"type": "boolean", "description": "Wait for the answer (default true); false returns as soon as the turn starts"}, "timeoutSeconds": {"type": "number", "description": "How long to wait, default 300, capped at 1800"}}, "required": ["text"]})json")),
          app_tool_def("app_stop",
                       "Stop the turn Corvane is running, the way the panel's Stop button "
                       "does. Pending confirmations are answered as declined.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def("app_chats",
                       "List the conversations in Corvane, newest first, with their ids and "
                       "titles.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def(
              "app_read_chat",
              "Read a conversation's messages — the assistant's answers, the "
              "user's messages, and the tools each turn ran. Defaults to the "
              "active conversation and its last 20 messages.",
              tool_schema(
                  R"json({"type": "object", "properties": {"id": {"type": "string", "description": "Conversation id from app_chats; the active one if left out"}, "limit": {"type": "integer", "description": "How many messages from the end, default 20"}}, "required": []})json")),
          app_tool_def(
              "app_open_chat",
              "Switch Corvane to a conversation, so that later app_chat messages "
              "continue it and the panel shows it.",
              tool_schema(
                  R"json({"type": "object", "properties": {"id": {"type": "string", "description": "Conversation id from app_chats"}}, "required": ["id"]})json")),
          app_tool_def("app_new_chat", "Start a fresh, empty conversation and make it the active one.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def("app_agents",
                       "List the agents this app has, with what each one is for. `mode` "
                       "says which can answer a chat (\"primary\" or \"all\" — the names an "
                       "app_chat `agent` argument, or an \"@name\" in the text, may name) "
                       "and which only take delegated subtasks (\"subagent\").",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def("app_workflows",
                       "List the saved workflows (the Workflows tab's graphs) with their "
                       "ids, names, whether they are enabled, and how many steps each has.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
          app_tool_def(
              "app_run_workflow",
              "Run a saved workflow and wait for it to finish, returning the last "
              "step's output. The run is the same one the Run button starts, and "
              "it appears in the workflow's run history.",
              tool_schema(
                  R"json({"type": "object", "properties": {"id": {"type": "string", "description": "Workflow id from app_workflows"}, "input": {"description": "A value the trigger step receives, as $json"}}, "required": ["id"]})json")),
          app_tool_def(
              "app_navigate",
              "Bring one of the side panel's destinations to the front, so the person watching sees what you are "
              "working on.",
              tool_schema(
                  R"json({"type": "object", "properties": {"view": {"type": "string", "enum": ["chat", "messages", "flows", "tasks", "studio", "missions", "calls", "meetings", "pcs", "tamsel"], "description": "Which destination — flows is Workflows, pcs is Remote PCs, tamsel is the Tamsel task board"}}, "required": ["view"]})json")),
          app_tool_def(
              "app_tamsel_list",
              "List the tasks on Tamsel, the person's AI company task board, with "
              "the team and the companies there are. Open tasks of the company the "
              "panel shows unless you name another company or a status; give agent "
              "to see one team member's tasks and the reviews waiting on them "
              "(\"you\" for the person's own).",
              tool_schema(
                  R"json({"type": "object", "properties": {"company": {"type": "string", "description": "A company's name or task prefix; the one shown in the app if left out"}, "agent": {"type": "string", "description": "A team member's name, or \"you\" for the person's own tasks"}, "status": {"type": "string", "description": "open (default), all, or one of backlog, todo, in_progress, in_review, done, blocked, cancelled"}, "limit": {"type": "integer", "description": "How many, default 50, at most 200"}}, "required": []})json")),
          app_tool_def(
              "app_tamsel_get",
              "Read one Tamsel task by its identifier (like ACME-12): its "
              "description, parent tasks, project and goal, what it waits on, its "
              "subtasks, documents and latest comments, and whether someone has it "
              "checked out.",
              tool_schema(
                  R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task, e.g. ACME-12"}}, "required": ["identifier"]})json")),
          app_tool_def(
              "app_tamsel_checkout",
              "Take a Tamsel task to work on it as one of the team's members: it becomes that member's and goes In "
              "progress (or, as the reviewer the task waits on, you answer its review — not one whose work came in "
              "from outside). Returns a runKey for app_tamsel_comment and app_tamsel_update. An answer with "
              "\"conflict\": true means another run has the task: stop, and do not retry.",
              tool_schema(
                  R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task, e.g. ACME-12"}, "agent": {"type": "string", "description": "The team member you work as; the task's own employee if left out"}, "runKey": {"type": "string", "description": "Your runKey from an earlier checkout of this task, to renew it"}}, "required": ["identifier"]})json")),
          app_tool_def(
              "app_tamsel_comment",
              "Write a comment on the Tamsel task you checked out, as the member you work as: progress, results, "
              "questions for the person. Needs the runKey app_tamsel_checkout gave.",
              tool_schema(
                  R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task you checked out, e.g. ACME-12"}, "runKey": {"type": "string", "description": "From app_tamsel_checkout"}, "body": {"type": "string", "description": "The comment (markdown)"}}, "required": ["identifier", "runKey", "body"]})json")),
          app_tool_def(
              "app_tamsel_update",
              "Change the Tamsel task you checked out: its title, description or priority, and finish your turn with a "
              "status — done (it goes to review when the task has reviewers), in_review, blocked (give reason or "
              "blockedBy), todo (give it back) or cancelled (only a task its member made). As its reviewer, done "
              "approves and any other status asks for changes. A status ends your checkout. Needs the runKey.",
              tool_schema(
                  R"json({"type": "object", "properties": {"identifier": {"type": "string", "description": "The task you checked out, e.g. ACME-12"}, "runKey": {"type": "string", "description": "From app_tamsel_checkout"}, "status": {"type": "string", "enum": ["done", "in_review", "blocked", "todo", "cancelled"]}, "comment": {"type": "string", "description": "A comment posted with the change"}, "reason": {"type": "string", "description": "Why the task is blocked"}, "blockedBy": {"type": "array", "items": {"type": "string"}, "description": "Identifiers of the tasks it waits on"}, "title": {"type": "string"}, "description": {"type": "string"}, "priority": {"type": "string", "enum": ["critical", "high", "medium", "low"]}}, "required": ["identifier", "runKey"]})json")),
          app_tool_def("app_settings",
                       "Read Corvane's settings — provider, models, permission mode, which "
                       "capabilities are on. Secrets (API keys, tokens, the cloud session) "
                       "are never returned.",
                       tool_schema(R"json({"type": "object", "properties": {}, "required": []})json")),
      };
  for (auto &def : tamsel::owner_tool_schemas()) tools.push_back(std::move(def));
  return tools;
}

}  // namespace cvn::mcp

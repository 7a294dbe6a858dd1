// Agent tools 13 to 24: the person's task list, plain-text workflows the
// model replays itself, and the visual workflow graphs the engine runs. The
// description of save_workflow_graph is the model's whole manual for graphs.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

constexpr std::string_view kSaveWorkflow =
    "Save a reusable multi-step routine (a \"workflow\") the user can replay later: a sequence of taps or "
    "clicks, fields to type and pages to open. Pass a short name and the ordered steps as plain "
    "one-line instructions, e.g. \"Open the inbox\", \"Tap Compose\", \"Type the note into Subject\". Use it "
    "when the user asks to remember or save a routine, or to capture the steps you just "
    "performed so they can be repeated. "
    "If a workflow with the same name already exists it is overwritten.";

constexpr std::string_view kListGraphs =
    "List the user's VISUAL workflows, the node graphs shown in the Workflows tab, with their ids, names, node "
    "counts and last-run state. "
    "These are different from the plain-text 'workflows' above.";

constexpr std::string_view kRunGraph =
    "Run a VISUAL workflow graph by id or name. The run executes after your current reply, with live node progress "
    "on the Workflows-tab canvas. A graph that list_workflow_graphs marks \"chat-triggered\" was built by the user "
    "to be called this way: pass what it should act on as input.";

// The node types a graph may hold. browser.select, browser.key and mcp.tool
// are accepted although the manual teaches no params for them.
boost::json::object node_type_schema() {
  return one_of("string", {"trigger.manual",   "trigger.schedule",   "trigger.webhook",
                           "trigger.chat",     "trigger.error",      "trigger.email",
                           "ai.agent",         "ai.prompt",          "browser.navigate",
                           "browser.readPage", "browser.click",      "browser.type",
                           "browser.scroll",   "browser.findText",   "browser.wait",
                           "browser.select",   "browser.key",        "tool",
                           "mcp.tool",         "http.request",       "webhook.respond",
                           "email.send",       "email.read",         "logic.if",
                           "logic.switch",     "logic.filter",       "transform.set",
                           "transform.code",   "transform.splitOut", "transform.aggregate",
                           "transform.sort",   "transform.limit",    "transform.removeDuplicates",
                           "transform.json",   "flow.merge",         "flow.forEach",
                           "flow.wait",        "flow.noop",          "flow.stop",
                           "flow.subworkflow", "flow.notify",        "note"},
                "One of the node types listed in the tool description.");
}

constexpr std::string_view kGraphManual =
    "Create or update a VISUAL workflow: a node graph shown on the Workflows-tab canvas and "
    "run by the deterministic engine. Use this when the user asks you to build or make a "
    "workflow that automates a repeatable multi-step job. Provide the ordered nodes; if you "
    "omit edges they are auto-connected top-to-bottom into a linear flow, and a Manual trigger "
    "is auto-added if you don't include one. Upserts by id when supplied, otherwise by name.\n"
    "\n"
    "NODE TYPES and their params object:\n"
    "• trigger.manual {} — the start point (the Run button).\n"
    "• trigger.schedule {mode?:interval|cron, everyMinutes?:int, cron?:string, enabled:bool} "
    "— runs every N minutes, or when a 5-field cron line matches the machine's local clock.\n"
    "• ai.agent {instruction:string, agent?:string, maxSteps?:int} — runs the full agent "
    "(browser + tools); output {text}. agent names a registry persona (e.g. build, plan, "
    "explore, or a custom agent's name) to run this step as that agent, with its model, "
    "prompt, tools and permissions; omit it for the default agent.\n"
    "• ai.prompt {prompt:string, system?:string} — one model call without tools; output "
    "{text}.\n"
    "• browser.navigate {url:string}\n"
    "• browser.readPage {} — output {text}.\n"
    "• browser.click {index:int} • browser.type {index:int, text:string} • "
    "browser.scroll {direction:up|down|top|bottom} • browser.findText {query:string} • "
    "browser.wait {seconds:int}\n"
    "• tool {tool:string, args:object} — invokes any agent tool by name (e.g. open_tab, "
    "search_memory, run_command).\n"
    "• http.request {method:string, url:string, query?:object, headers?:object, "
    "body?:string|object, bodyType?:json|form, auth?:{type:none|bearer|basic|header, "
    "token?:string, user?:string, password?:string, name?:string, value?:string}, "
    "timeoutMs?:int, responseFormat?:auto|json|text, allowPrivate?:bool, "
    "pagination?:{mode:page|cursor|link, param?:string, cursorPath?:string, itemsPath?:string, "
    "startPage?:int, maxPages?:int}} — output {status, ok, body, headers}; with pagination "
    "the body is {pages, items}. Requests to loopback or private addresses are refused unless "
    "allowPrivate is set. Never paste a secret into headers: reference a saved credential as "
    "\"{{cred.<name>.<field>}}\"; its value is fetched from the system keychain at send time "
    "and is never stored in the graph or shown to you.\n"
    "• logic.if {left:string, op:string, right:string} — branches. op is one of ==, !=, "
    "contains, not_contains, gt, lt, gte, lte, startsWith, endsWith, truthy, falsy, regex. Two "
    "outputs: wire onward edges from fromPort \"true\" or \"false\".\n"
    "• logic.switch {value:string, rules:[{op, right, output?}], all?:bool} — N-way "
    "branch; the port is the rule's output name, or its 0-based index as a string; when no "
    "rule matches, the port \"fallback\" fires.\n"
    "• logic.filter {left, op, right, mode?:value|items} — \"value\" stops the branch when "
    "the test fails; \"items\" keeps only the array elements that pass, with {{item}} and "
    "{{index}} usable in left and right.\n"
    "• transform.set {assignments:[{name, value}]} — sets variables for later steps.\n"
    "• transform.code {code:string} — a JavaScript function body called with (input, vars, "
    "env); it returns the output.\n"
    "• transform.splitOut {field?:string} — takes a field (or the input) as an array.\n"
    "• transform.aggregate {field?:string, pluck?:string} — rolls an array up into one "
    "object {field: [...], count}.\n"
    "• transform.sort {by?:string, order?:asc|desc} • transform.limit {max:int, "
    "keep?:first|last} • transform.removeDuplicates {by?:string} • transform.json "
    "{mode:parse|stringify, field?:string}\n"
    "• flow.merge {mode?:append|combine|chooseBranch} — waits for EVERY incoming edge, "
    "then emits the joined value; the only correct way to fan two branches back into one.\n"
    "• flow.forEach {items?:string, batchSize?:int} — a loop: wire the body to fromPort "
    "\"loop\", with {{item}} and {{index}} in scope inside it; when every item is done, the "
    "port \"done\" fires with {items: [...], count}.\n"
    "• flow.wait {seconds:number} — pauses, up to 3600 seconds.\n"
    "• flow.noop {} — passes the data through. • flow.stop {error?:bool, "
    "message?:string} — ends this branch, or fails the run.\n"
    "• flow.subworkflow {graphId?:string, name?:string, input?:any} — runs another saved "
    "workflow inline and continues with its output.\n"
    "• flow.notify {title:string, message:string} — a desktop and in-app notification.\n"
    "• note {text:string} — a sticky note on the canvas; never executes.\n"
    "• trigger.webhook {path?:string, method?:string, secret?:string, "
    "respond?:now|lastNode|respondNode} — runs when an HTTP request reaches the app's "
    "loopback webhook port at /path; its input is {method, path, query, headers, body}. "
    "respond \"now\" answers 202 at once, \"lastNode\" answers with the final node's output, "
    "\"respondNode\" waits for a webhook.respond node.\n"
    "• webhook.respond {status?:int, contentType?:json|text|html, headers?:object, "
    "body?:string|object} — the answer a trigger.webhook in respondNode mode waits for (body "
    "defaults to {{input}}); does nothing in any other run.\n"
    "• email.send {to:string, cc?:string, bcc?:string, replyTo?:string, subject:string, "
    "text?:string, html?:string, attachments?:string, from?:string, inReplyTo?:string, "
    "credential?:string} — sends e-mail from the user's own account. When the user names an "
    "address (\"send it from sam@example.com\"), set from to it and the matching account is "
    "used; with only one account set up, leave out both from and credential. Never ask the "
    "user for a credential name, host or password, and name a saved credential only if the "
    "user did. Recipients are a comma list; attachments are one absolute path per line. Output "
    "{ok, messageId, accepted, response}.\n"
    "• email.read {credential?:string, mailbox?:string, filter?:unseen|all|since|search, "
    "sinceDays?:int, search?:string, limit?:int, afterRead?:none|markSeen|delete|move, "
    "moveTo?:string, saveAttachmentsTo?:string} — fetches the newest matching messages over "
    "IMAP; output {messages, count, mailbox}, each message with uid, messageId, subject, from "
    "{name, address}, fromText, to, cc, replyTo, date, text, html, size, flags, mailbox, "
    "attachments ([{name, contentType, size, path?}]) and headers.\n"
    "• trigger.email {credential:string, mailbox?:string, everyMinutes?:int, enabled:bool, "
    "onlyUnseen?:bool, afterRead?:none|markSeen|move, moveTo?:string, "
    "saveAttachmentsTo?:string} — polls the mailbox and runs once per NEW message, which "
    "becomes {{input}} in the email.read message shape. enabled defaults to false, so the user "
    "turns it on.\n"
    "• trigger.chat {} — lets the user run this workflow by name from chat.\n"
    "• trigger.error {workflowId?:string} — runs when the watched workflow fails (empty: "
    "any workflow); its input is {workflow, error, runId}.\n"
    "\n"
    "PER-NODE OPTIONS (siblings of params, not inside it):\n"
    "continueOnError:bool; onError:\"stop\"|\"continue\"|\"errorPort\" (\"errorPort\" routes "
    "the failure down the port \"error\"); retry:{attempts:int, waitMs:int}; disabled:bool.\n"
    "\n"
    "TEMPLATING:\n"
    "Any string param can reference earlier data with {{input}}, {{input.field}}, "
    "{{vars.name}}, {{nodes.<id>.field}}, or {{item}} and {{index}} inside a loop; the "
    "previous node's output is {{input}}. A {{ }} that holds an expression rather than a path, "
    "such as {{input.n * 2}} or {{input.ok ? 'Y' : 'N'}}, is evaluated as JavaScript.";

boost::json::object graph_schema() {
  boost::json::object node =
      object_of({{"id", of_type("string", "Optional stable id; auto-generated if omitted.")},
                 {"type", node_type_schema()},
                 {"title", of_type("string", "Optional display label.")},
                 {"params", of_type("object", "Type-specific params (see description).")},
                 {"x", of_type("number")},
                 {"y", of_type("number")},
                 {"continueOnError", of_type("boolean", "Continue along outgoing edges if this node fails.")}},
                {"type"});
  boost::json::object edge =
      object_of({{"from", of_type("string", "Source node id or 1-based index.")},
                 {"to", of_type("string", "Target node id or 1-based index.")},
                 {"fromPort", of_type("string", "\"out\" (default), or \"true\"/\"false\" from a logic.if node.")}},
                {"from", "to"});
  return object_of(
      {{"id", of_type("string", "Optional existing workflow id. Use it to update or rename that graph in place.")},
       {"name", of_type("string", "Short workflow name, e.g. \"Morning news digest\".")},
       {"description", of_type("string", "Optional one-line summary.")},
       {"nodes", described_array("Ordered list of nodes. Each: { type, params, id?, title?, x?, y? }. id/x/y optional "
                                 "(auto-assigned/auto-laid-out).",
                                 std::move(node))},
       {"edges",
        described_array("Optional explicit connections. Omit for a simple top-to-bottom linear flow. Each: { from, "
                        "to, fromPort? } where from/to are a node id OR a 1-based node number (as a string), and "
                        "fromPort is \"out\" (default) or \"true\"/\"false\" for an If node.",
                        std::move(edge))}},
      {"name", "nodes"});
}

boost::json::object id_or_name() { return object_of({{"id", of_type("string")}, {"name", of_type("string")}}, {}); }

}  // namespace

void append_task_tools(boost::json::array& out) {
  out.emplace_back(
      tool_definition("get_tasks", "List the user's saved tasks with their ids and done status.", object_of({}, {})));
  out.emplace_back(tool_definition("add_task", "Add a new task to the user's task list.",
                                   object_of({{"text", of_type("string", "The task description")}}, {"text"})));
  out.emplace_back(tool_definition("complete_task", "Mark a task as done by its id.",
                                   object_of({{"id", of_type("string")}}, {"id"})));
  out.emplace_back(
      tool_definition("delete_task", "Delete a task by its id.", object_of({{"id", of_type("string")}}, {"id"})));
  out.emplace_back(
      tool_definition("get_workflows",
                      "List the user's saved workflows — reusable, named multi-step browser routines — with "
                      "their ids, names, and steps.",
                      object_of({}, {})));
  out.emplace_back(tool_definition(
      "save_workflow", kSaveWorkflow,
      object_of({{"name", of_type("string", "Short name for the workflow, e.g. \"Daily standup\".")},
                 {"steps", array_of(of_type("string"), "Ordered list of step instructions, one action per item.")},
                 {"description", of_type("string", "Optional one-line summary of what the workflow does.")}},
                {"name", "steps"})));
  out.emplace_back(tool_definition(
      "run_workflow",
      "Replay a saved workflow. Returns the workflow's ordered steps; then carry them out in "
      "order with your normal browser tools, verifying each worked before moving to the next. "
      "Identify the workflow by id (from get_workflows) or by name.",
      object_of({{"id", of_type("string", "Workflow id from get_workflows.")},
                 {"name", of_type("string", "Workflow name (used when id is omitted; matched case-insensitively).")}},
                {})));
  out.emplace_back(tool_definition("delete_workflow", "Delete a saved workflow by id or name.", id_or_name()));
  out.emplace_back(tool_definition("list_workflow_graphs", kListGraphs, object_of({}, {})));
  out.emplace_back(tool_definition("save_workflow_graph", kGraphManual, graph_schema()));
  out.emplace_back(tool_definition(
      "run_workflow_graph", kRunGraph,
      object_of({{"id", of_type("string", "Graph id from list_workflow_graphs.")},
                 {"name", of_type("string", "Graph name (used when id is omitted; case-insensitive).")},
                 {"input",
                  of_type("object",
                          "Starting data for the run, readable inside the graph as {{input}} / {{input.field}}. Omit "
                          "when the workflow needs nothing.")}},
                {})));
  out.emplace_back(
      tool_definition("delete_workflow_graph", "Delete a visual workflow graph by id or name.", id_or_name()));
}

}  // namespace cvn::tools

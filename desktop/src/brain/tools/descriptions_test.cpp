// The texts the model reads: descriptions given whole, byte for byte; the
// sentences that must stand verbatim inside the longer ones, whose sizes stay
// near the intended ones; and the workflow-graph manual's structure.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "brain/tools/catalogue_test_util.hpp"

namespace cvn::tools {
namespace {

namespace bj = boost::json;

using test::all_definitions;
using test::find_tool;
using test::schema_at;

std::string description_of(const bj::array& defs, std::string_view name) {
  return std::string(find_tool(defs, name).at("description").as_string());
}

std::size_t chars_of(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ToolDescriptions, WholeTextsByteForByte) {
  const struct {
    std::string_view tool, text;
  } cases[] = {
      {"fill",
       "Type text into the input, textarea, or contenteditable element with the given index from "
       "the most recent read_page result."},
      {"select_option",
       "Choose an option in a dropdown by its visible text or value. Works on native <select> "
       "menus AND on custom JavaScript/ARIA dropdowns (it opens the menu and clicks the matching "
       "option). If it reports no match, click the dropdown to open it, call read_page, then "
       "click the option by its index."},
      {"scroll", "Scroll the active page up, down, to the top, or to the bottom."},
      {"navigate",
       "Navigate the active tab to a URL. Use a full https URL, or a path starting with / (as a "
       "page shows a link on its own site) to stay on the current site."},
      {"get_current_url", "Get the URL and title of the active tab."},
      {"list_tabs",
       "List the open tabs in the current window with their id, title, URL, and which one is "
       "active."},
      {"switch_tab", "Switch focus to an open tab by its id (get ids from list_tabs)."},
      {"close_tab", "Close an open tab by its id (get ids from list_tabs)."},
      {"get_tasks", "List the user's saved tasks with their ids and done status."},
      {"add_task", "Add a new task to the user's task list."},
      {"complete_task", "Mark a task as done by its id."},
      {"delete_task", "Delete a task by its id."},
      {"get_workflows",
       "List the user's saved workflows — reusable, named multi-step browser routines — with "
       "their ids, names, and steps."},
      {"run_workflow",
       "Replay a saved workflow. Returns the workflow's ordered steps; then carry them out in "
       "order with your normal browser tools, verifying each worked before moving to the next. "
       "Identify the workflow by id (from get_workflows) or by name."},
      {"delete_workflow", "Delete a saved workflow by id or name."},
      {"delete_workflow_graph", "Delete a visual workflow graph by id or name."},
      {"screenshot",
       "Take a screenshot of the visible part of the active tab. Use it when visual layout "
       "matters or read_page is insufficient (charts, images, canvas, complex layouts). Requires "
       "a vision-capable model."},
      {"move_mouse",
       "Move the visible mouse pointer to viewport coordinates (x, y) taken from the most recent "
       "screenshot. Use it to hover menus or point at something. Coordinates map 1:1 to the "
       "latest screenshot image."},
      {"click_at",
       "Click at viewport coordinates (x, y) taken from the most recent screenshot. Prefer click "
       "(by read_page index) for normal links/buttons/forms; use click_at for canvases, maps, "
       "custom widgets, or anything read_page cannot index. Coordinates map 1:1 to the latest "
       "screenshot image."},
      {"find_text",
       "Search the visible text of the active page for a phrase (case-insensitive). Scrolls the "
       "first match into view and returns up to 10 matches with surrounding context."},
      {"read_selection", "Read the text the user currently has selected on the active page."},
      {"press_key",
       "Press a key on the currently focused element of the active page (e.g. Enter to submit the "
       "search box you just filled)."},
      {"go_back", "Go back one step in the active tab's history (like the browser Back button)."},
      {"remember_page",
       "Save the active tab's visible text (with its title and URL) to the user's long-term "
       "memory so it can be searched later with search_memory. Use it when the user asks to "
       "remember, save, or bookmark the current page."},
      {"save_to_memory",
       "Save a piece of text (a note, a snippet, a summary) to the user's long-term memory so it "
       "can be searched later with search_memory."},
      {"search_memory",
       "Search the user's saved memory (pages and notes saved earlier with remember_page / "
       "save_to_memory) for text relevant to a query. Call this before answering questions that "
       "may depend on things the user saved earlier."},
      {"remember_fact",
       "Record one durable fact about the user: a standing preference, a constraint they work "
       "under, or something about who they are. Only for things that will still be true next week "
       "— never a one-off task detail, and never anything the user did not actually say."},
      {"save_skill",
       "Record a routine that worked so a later run can reuse it instead of rediscovering it. "
       "Only for a procedure that would work again on a different input, not for what you "
       "happened to do this once."},
      {"update_plan",
       "Lay out or update your step-by-step plan for a multi-step task. Pass the FULL list of "
       "steps each time, each with status pending|active|done; mark exactly one step active while "
       "working. Keep it to 2-7 concrete steps. Tick a step done only once you have looked at its "
       "result, and give that step's evidence: what you saw that shows it is done. The person "
       "sees it under the step. Skip planning for trivial one-step requests."},
      {"read_disk_file",
       "Read a text file from anywhere on the user's disk by absolute path."
       " "
       "For a long file, read a page of lines at a time with offset (the first line, counted from "
       "1) and maxLines; the reply then says \"showing lines X-Y of N\", so read on from Y+1 "
       "instead of from the top."},
      {"write_disk_file", "Create or overwrite (or append to) a file anywhere on the user's disk."},
      {"list_directory", "List the entries of a folder on the user's disk (defaults to the home directory)."},
      {"list_drives",
       "List the disks and mounted volumes on the user's computer (letter or mount point, label, "
       "size)."},
      // Names programs and a document of this desktop.
      {"launch_app",
       "Launch an application or open a file/URL with its default program (e.g. \"gedit\", \"libreoffice\", "
       "\"/home/me/Documents/file.docx\", \"nautilus\")."},
      {"focus_window",
       "Bring an open application window to the foreground by (partial) title, so subsequent "
       "system_type / system_press_keys go to it."},
      {"list_windows",
       "List the open application windows on the desktop (each as \"[pid] process - window "
       "title\"). Use this to discover and \"catch\" what apps are running before managing them."},
      {"manage_window",
       "Manage an open application window: focus, minimize, maximize, restore, close "
       "(gracefully), or kill (force-terminate). Target it by partial window title or by process "
       "id from list_windows."},
      {"system_move_mouse",
       "Glide the real mouse pointer, the way a hand would, to x,y given in pixels of the latest "
       "screenshot_desktop image (mapped to the screen for you; with no screenshot taken yet the "
       "numbers are raw screen pixels)."
       " "
       "Use it to hover; use system_click to click."
       " "
       "The reply says where the pointer landed."},
      {"system_click",
       "Move the real mouse pointer to x,y (pixels of the latest screenshot_desktop image) and "
       "click there, in any application."
       " "
       "Omit x,y to click where the pointer already is."
       " "
       "The reply carries a fresh picture of the same view, taken once the screen has settled: "
       "check the click with it instead of taking another screenshot."
       " "
       "Only when the reply has no picture, take a screenshot to confirm what happened."},
      {"system_scroll",
       "Turn the mouse wheel at x,y (pixels of the latest screenshot_desktop image; omit to "
       "scroll under the pointer)."
       " "
       "direction is up, down, left or right; amount is wheel notches, about three lines each "
       "(default 3, at most 30)."
       " "
       "The reply carries a fresh picture of the same view once the screen has settled; aim the "
       "next step with it."
       " "
       "Only when the reply has no picture, screenshot again: the picture has changed."},
      {"system_type",
       "Type text into whatever window has keyboard focus, one character at a time like a person "
       "(focus it first with focus_window or system_click). A newline in the text presses Enter "
       "and a tab presses Tab."},
      {"system_press_keys",
       "Press a key or shortcut in the focused window."
       " "
       "Write it the everyday way — \"ctrl+s\", \"alt+f4\", \"ctrl+shift+n\", \"win+d\", "
       "\"enter\", \"escape\" — or in SendKeys syntax: \"{ENTER}\", \"^c\" (Ctrl+C), \"%{F4}\" "
       "(Alt+F4), \"{TAB}\", \"{DOWN 3}\"."
       " "
       "The reply carries a fresh picture of the same view once the screen has settled, when one "
       "can be taken."},
      {"read_clipboard", "Read the current text contents of the system clipboard."},
      {"set_clipboard", "Set the system clipboard text."},
  };
  const bj::array all = all_definitions();
  for (const auto& c : cases) EXPECT_EQ(description_of(all, c.tool), c.text) << c.tool;
}

TEST(ToolDescriptions, PropertyDescriptionsByteForByte) {
  // tool, path below the parameters (items of arrays as ".../items/..."), text.
  const struct {
    std::string_view tool, path, text;
  } cases[] = {
      {"click", "index", "Element index from read_page"},
      {"click", "dialog",
       "How to answer a confirm or prompt dialog this action opens: \"dismiss\" (Cancel, the default) or \"accept\" "
       "(OK). Accept only a dialog a reply has already shown you."},
      {"click", "dialog_text", "Your answer to a prompt dialog this action opens; it answers OK with it."},
      {"fill", "index", "Element index from read_page"},
      {"fill", "text", "Text to type"},
      {"select_option", "index", "Element index from read_page"},
      {"select_option", "value", "Visible text or value of the option to choose"},
      {"navigate", "url", "Full URL, e.g. https://example.com"},
      {"open_tab", "url", "Optional URL to load, e.g. https://example.com. Omit for a blank new tab."},
      {"open_tab", "active", "Switch focus to the new tab. Defaults to true."},
      {"switch_tab", "id", "Tab id from list_tabs"},
      {"close_tab", "id", "Tab id from list_tabs"},
      {"ask_person_to_take_over", "reason", "What the person needs to do, in one sentence: \"Sign in to your bank\"."},
      {"add_task", "text", "The task description"},
      {"save_workflow", "name", "Short name for the workflow, e.g. \"Daily standup\"."},
      {"save_workflow", "steps", "Ordered list of step instructions, one action per item."},
      {"save_workflow", "description", "Optional one-line summary of what the workflow does."},
      {"run_workflow", "id", "Workflow id from get_workflows."},
      {"run_workflow", "name", "Workflow name (used when id is omitted; matched case-insensitively)."},
      {"save_workflow_graph", "id", "Optional existing workflow id. Use it to update or rename that graph in place."},
      {"save_workflow_graph", "name", "Short workflow name, e.g. \"Morning news digest\"."},
      {"save_workflow_graph", "description", "Optional one-line summary."},
      {"save_workflow_graph", "nodes",
       "Ordered list of nodes. Each: { type, params, id?, title?, x?, y? }. id/x/y optional "
       "(auto-assigned/auto-laid-out)."},
      {"save_workflow_graph", "nodes/items/id", "Optional stable id; auto-generated if omitted."},
      {"save_workflow_graph", "nodes/items/type", "One of the node types listed in the tool description."},
      {"save_workflow_graph", "nodes/items/title", "Optional display label."},
      {"save_workflow_graph", "nodes/items/params", "Type-specific params (see description)."},
      {"save_workflow_graph", "nodes/items/continueOnError", "Continue along outgoing edges if this node fails."},
      {"save_workflow_graph", "edges",
       "Optional explicit connections. Omit for a simple top-to-bottom linear flow. Each: { from, to, fromPort? } "
       "where from/to are a node id OR a 1-based node number (as a string), and fromPort is \"out\" (default) or "
       "\"true\"/\"false\" for an If node."},
      {"save_workflow_graph", "edges/items/from", "Source node id or 1-based index."},
      {"save_workflow_graph", "edges/items/to", "Target node id or 1-based index."},
      {"save_workflow_graph", "edges/items/fromPort", "\"out\" (default), or \"true\"/\"false\" from a logic.if node."},
      {"run_workflow_graph", "id", "Graph id from list_workflow_graphs."},
      {"run_workflow_graph", "name", "Graph name (used when id is omitted; case-insensitive)."},
      {"run_workflow_graph", "input",
       "Starting data for the run, readable inside the graph as {{input}} / {{input.field}}. Omit when the workflow "
       "needs nothing."},
      {"move_mouse", "x", "X coordinate from the latest screenshot"},
      {"move_mouse", "y", "Y coordinate from the latest screenshot"},
      {"click_at", "x", "X coordinate from the latest screenshot"},
      {"click_at", "y", "Y coordinate from the latest screenshot"},
      {"upload_image", "source",
       "'path' = read a file from disk by absolute path (set `path`; desktop app only); 'file' = the user-staged file; "
       "'last' = staged file or most recent chat image (default); 'screenshot' = capture the tab now."},
      {"upload_image", "path",
       "Absolute path of a file on the user's disk to upload, e.g. \"C:\\\\Users\\\\me\\\\photo.jpg\". Setting it "
       "implies source \"path\". Desktop app only."},
      {"upload_image", "index",
       "Optional element index from read_page (the file input or its upload button) to disambiguate when the page has "
       "more than one."},
      {"upload_image", "filename",
       "Optional file name to present to the site, e.g. \"photo.jpg\". Defaults to the source file's name."},
      {"find_text", "query", "Text to search for"},
      {"wait", "seconds",
       "Seconds to wait (1-10), or with until_text / until_gone / until_url the most to wait (up to 60)"},
      {"wait", "until_text", "Return as soon as this text appears on the page."},
      {"wait", "until_gone", "Return as soon as this text is no longer on the page."},
      {"wait", "until_url", "Return as soon as the tab's URL contains this."},
      {"save_to_memory", "title", "Optional short label for the note."},
      {"save_to_memory", "text", "The text to remember."},
      {"search_memory", "query", "What to look for in saved memory."},
      {"search_memory", "k", "How many results to return (defaults to the user setting)."},
      {"recall", "query", "What to look for across memory."},
      {"remember_fact", "kind", "One of: preference, constraint, fact."},
      {"remember_fact", "text", "The fact, in one sentence."},
      {"save_skill", "name", "Short name for the routine."},
      {"save_skill", "when", "The situation it applies to."},
      {"save_skill", "how", "The steps, in order."},
      {"update_plan", "steps/items/evidence",
       "For a done step: what you saw that shows it is done, quoting the exact text where words matter (the message as "
       "sent, the field's value, the file's line)."},
      {"spawn_subagents", "tasks",
       "Independent subtasks to run as a batch. Tab-free sub-agents run in parallel; page-driving ones run one at a "
       "time."},
      {"spawn_subagents", "tasks/items/title", "Short label for the subtask."},
      {"spawn_subagents", "tasks/items/instructions", "Full, self-contained instructions for the sub-agent."},
      {"spawn_subagents", "tasks/items/agent",
       "Optional: name of one of the agents listed in your system prompt (e.g. general, explore, or a user-defined "
       "agent) to run this subtask as. Omit for the default sub-agent."},
      {"spawn_subagents", "chain",
       "Ordered pipeline of steps run sequentially; each step can insert the previous step's result with the "
       "{previous} placeholder in its instructions."},
      {"spawn_subagents", "chain/items/title", "Short label for the step."},
      {"spawn_subagents", "chain/items/instructions",
       "Instructions for this step. Use {previous} to insert the prior step's result."},
      {"spawn_subagents", "chain/items/agent",
       "Optional: name of an agent to run this step as. Omit for the default sub-agent."},
      {"start_long_task", "goal", "The complete goal, self-contained: the long task starts from this text alone."},
      {"start_long_task", "requirements", "Optional hard requirements/constraints the rounds must respect."},
      {"run_command", "command", "The command line to run."},
      {"run_command", "shell", "Windows shell (default powershell)."},
      {"run_command", "cwd", "Working directory."},
      {"run_command", "timeoutMs", "Timeout in ms (default 60000)."},
      {"read_disk_file", "offset", "First line to read, counted from 1."},
      {"read_disk_file", "maxLines", "How many lines to read from offset."},
      {"share_path", "path",
       "Absolute path of the folder or drive root, e.g. \"D:\\\\\" or \"/Volumes/Data\" (see list_drives)."},
      {"share_path", "label", "Optional name for the share; defaults to the folder's name."},
      {"manage_window", "title", "Partial window title to match."},
      {"manage_window", "pid", "Process id from list_windows."},
      {"system_drag", "to_x", "Where to release: a position in the image, not an offset."},
      {"system_drag", "path", "Optional waypoints [[x, y], ...] visited in order between the start and the end."},
      {"system_drag", "modifiers", "Keys held during the drag."},
      {"system_drag", "modifiers_at",
       "When those keys go down: once the drag has started (default, as File Explorer expects), or before the press "
       "(for gestures such as Alt+drag in a design app)."},
      {"system_drag", "hold_ms", "Milliseconds to hold the button still before moving (default 250)."},
      {"system_drag", "hover_ms", "Milliseconds to hover over the target before releasing (default 400)."},
      {"system_draw", "strokes", "[[[x, y], [x, y], ...], ...] — one list of points per stroke, in image pixels."},
      {"system_draw", "path", "SVG path data, e.g. \"M 0 50 C 0 0 100 0 100 50\". Needs box."},
      {"system_draw", "box", "The area of the image the path is fitted into, keeping its proportions."},
      {"system_draw", "view",
       "Optional: the path's own frame in its units, like an SVG viewBox. This frame, not the path's outline, is "
       "fitted into box; give the same view and box to every call of one drawing."},
      {"system_draw", "smooth",
       "Join the points of strokes as curves through bends, sharp at corners (default true); false draws straight "
       "lines between them."},
      {"list_controls", "title", "Part of the window's title. Default: the window in front."},
      {"list_controls", "filter",
       "Keep only controls whose name, group or kind contains this text, e.g. \"brush\" or \"color\"."},
  };
  const bj::array all = all_definitions();
  std::size_t described = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(schema_at(find_tool(all, c.tool), c.path).at("description").as_string(), c.text)
        << c.tool << " " << c.path;
  }
  // Every described property is in the table (the dialog pair once, for click).
  const auto count = [&](auto&& self, const bj::object& schema) -> void {
    if (const auto* props = schema.if_contains("properties"))
      for (const auto& kv : props->as_object()) {
        const auto& p = kv.value().as_object();
        if (p.contains("description")) ++described;
        self(self, p);
        if (const auto* items = p.if_contains("items")) self(self, items->as_object());
      }
  };
  for (const auto& d : all) count(count, d.as_object().at("parameters").as_object());
  EXPECT_EQ(described, std::size(cases) + 4 * 2);
}

TEST(ToolDescriptions, SentencesThatStandVerbatim) {
  const struct {
    std::string_view tool;
    std::vector<std::string_view> sentences;
  } cases[] = {
      {"read_page",
       {"Read the active browser tab. Returns the URL, title, visible text, and an indexed list of "
        "interactive elements as ",
        "IS"}},
      {"click",
       {"Click the interactive element with the given index from the most recent page listing "
        "(read_page, or the page attached to your last action's reply).",
        "MUST"}},
      {"open_tab", {"Open a NEW browser tab.", "To change the page in the CURRENT tab instead, use navigate."}},
      {"ask_person_to_take_over",
       {"Hand the browser to the person for a step only they should do: signing in, a password or "
        "one-time code, a captcha or other human check, a payment confirmation."}},
      {"save_workflow", {"If a workflow with the same name already exists it is overwritten."}},
      {"list_workflow_graphs", {"VISUAL", "These are different from the plain-text 'workflows' above."}},
      {"save_workflow_graph",
       {"Provide the ordered nodes; if you omit edges they are auto-connected top-to-bottom into a "
        "linear flow, and a Manual trigger is auto-added if you don't include one.",
        "Upserts by id when supplied, otherwise by name.", "VISUAL", "EVERY", "NEW"}},
      {"run_workflow_graph", {"VISUAL", "\"chat-triggered\""}},
      {"screenshot_elements",
       {"with a numbered box drawn over every clickable/typeable element — each number is the "
        "SAME index that click and fill use",
        "Requires a vision-capable model."}},
      {"upload_image",
       {"upload C:\\\\Users\\\\me\\\\photo.jpg", "with + Add → Upload file to a site, exactly as chosen",
        "source 'last' (default) uses, in order: a staged file, else the most recent image in this "
        "chat — a picture pasted or added with + Add → Attach image (the chat's re-encoded "
        "JPEG copy, not the original file) or your last screenshot.",
        "When the site needs the exact file (a document, a logo, an exact size), prefer source "
        "'file' or 'path'.",
        "source 'screenshot' captures the current tab now."}},
      {"wait",
       {"Name what you are waiting for and it returns as soon as that holds, saying how long it "
        "took: until_text (text that should appear), until_gone (text that should disappear, e.g. "
        "\"Generating\") or until_url (part of the URL to reach); with one of these, seconds is "
        "the most to wait, up to 60. Without one it simply pauses 1-10 seconds.",
        "Do not wait when the page is already settled."}},
      {"recall",
       {"everything you remember from working with this user before: durable facts and preferences "
        "about them, routines that worked, and how earlier attempts at similar tasks turned out.",
        "This is different from search_memory, which searches authorized company knowledge, "
        "reviewed workflows and permitted MCP tool descriptions as well as saved pages and notes.",
        "Call it when a task feels like one you may have done before, or when a good answer "
        "depends on who this user is."}},
      {"spawn_subagents",
       {"Delegate work to focused sub-agents that report back for you to synthesize.", "{previous}",
        "Provide exactly one of tasks or chain.",
        "Use it for genuinely separable or staged work; do not over-decompose a simple task."}},
      {"start_long_task",
       {"Switch this request into long-task mode: planned rounds (Manager plans one subtask, an "
        "Executor runs it with a fresh context, an independent Auditor verifies the artifacts) "
        "with verified progress that survives restarts.",
        "After calling it, stop working on the goal and reply with a one-line handoff."}},
      {"run_command",
       {"Run a shell command on the user's computer (PowerShell on Windows by default, or cmd via "
        "shell:\"cmd\"; sh elsewhere).",
        "Returns exit code + combined stdout/stderr.", "Prefer this for anything scriptable.", "reg", "winget"}},
      {"share_path",
       {"The person at this computer is always asked first, whatever the automation mode; if they "
        "decline, stop and ask the user how to proceed.",
        "Returns the new share as JSON ({id, label, kind, path, writable})."}},
      {"system_drag",
       {"Drag with the real mouse the way a hand does: press at x,y, move past the drag threshold, "
        "carry in a straight line (through the path waypoints, if given) to to_x,to_y, hover so "
        "the target notices, then release.",
        "All coordinates are pixels of the latest screenshot_desktop image.",
        "A right-button drag in File Explorer ends with a menu: choose from the picture the reply "
        "carries.",
        "The reply carries a fresh picture of the same view.", "To draw freehand, use system_draw instead."}},
      {"system_draw",
       {"Give EITHER strokes — a list of strokes, each a list of [x, y] points in pixels of the "
        "latest screenshot_desktop image — OR path, SVG path data (M L H V C S Q T A Z, one "
        "stroke per M) together with box, the {x, y, width, height} area of that image to draw it "
        "into; the path is scaled to fit the box, so write it in any units, and view names the "
        "frame it was written in (like an SVG viewBox) so the parts of a drawing split across "
        "calls line up.",
        "One call draws at most about 20 seconds of strokes: split a big drawing into several "
        "calls, one part of the plan each.",
        "The reply carries a fresh picture of the same view: check the part against the plan, and "
        "undo it (ctrl+z) if it came out wrong."}},
      {"screenshot_desktop",
       {"By default the monitor holding the active window; scope \"all-screens\" shows every "
        "monitor, \"active-window\" just the front window in more detail.",
        "region {x, y, width, height} (pixels of the previous screenshot) zooms into part of it to "
        "read small text.",
        "The reply states the image size and where the mouse pointer is; give the mouse tools "
        "coordinates read from this image."}},
      {"list_controls",
       {"Call it after focusing the app and taking a screenshot, to learn every tool it offers "
        "before you plan.",
        "title picks an open window by part of its title (default: the front window); filter keeps "
        "only controls whose name, group or kind contains that text.",
        // Stands where a sentence limited the tool to another desktop system.
        "Reads the window's controls through the accessibility bus (AT-SPI).",
        "Some apps describe few or no controls; read those from a zoomed screenshot instead."}},
  };
  const bj::array all = all_definitions();
  for (const auto& c : cases) {
    const std::string text = description_of(all, c.tool);
    for (auto s : c.sentences) EXPECT_NE(text.find(s), std::string::npos) << c.tool << ": " << s;
  }
  EXPECT_EQ(description_of(all, "list_controls").find("Windows only."), std::string::npos);
  EXPECT_EQ(description_of(all, "read_page").find("Read the active browser tab."), 0u);
  EXPECT_EQ(description_of(all, "click").find("Click the interactive element"), 0u);
  EXPECT_EQ(description_of(all, "ask_person_to_take_over").find("Hand the browser"), 0u);
  EXPECT_TRUE(description_of(all, "open_tab").ends_with("use navigate."));
  EXPECT_TRUE(description_of(all, "list_workflow_graphs").ends_with("'workflows' above."));
  EXPECT_TRUE(description_of(all, "screenshot_elements").ends_with("Requires a vision-capable model."));
}

TEST(ToolDescriptions, SizesNearTheIntendedOnes) {
  // Within a tenth of the intended size, in bytes or in characters.
  const struct {
    std::string_view tool;
    std::size_t size;
    bool in_chars;
  } cases[] = {
      {"read_page", 915, false},
      {"click", 791, false},
      {"open_tab", 240, false},
      {"ask_person_to_take_over", 476, false},
      {"save_workflow", 463, false},
      {"list_workflow_graphs", 198, false},
      {"save_workflow_graph", 6995, false},
      {"run_workflow_graph", 278, false},
      {"upload_image", 1000, true},
      {"run_command", 308, true},
      {"share_path", 332, true},
      {"system_drag", 737, true},
      {"system_draw", 1020, true},
      {"system_draw", 1024, false},
      {"screenshot_desktop", 451, true},
      {"list_controls", 811, true},
  };
  const bj::array all = all_definitions();
  for (const auto& c : cases) {
    const std::string text = description_of(all, c.tool);
    const std::size_t size = c.in_chars ? chars_of(text) : text.size();
    EXPECT_LE(size * 10, c.size * 11) << c.tool << " is " << size;
    EXPECT_GE(size * 10, c.size * 9) << c.tool << " is " << size;
  }
}

TEST(ToolDescriptions, WorkflowGraphManualHasItsFourSectionsAndEveryNodeType) {
  const std::string manual = description_of(all_definitions(), "save_workflow_graph");
  std::vector<std::string> sections;
  for (std::size_t at = 0;;) {
    const std::size_t gap = manual.find("\n\n", at);
    sections.push_back(manual.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
    if (gap == std::string::npos) break;
    at = gap + 2;
  }
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_TRUE(sections[0].starts_with("Create or update a VISUAL workflow"));
  EXPECT_TRUE(sections[1].starts_with("NODE TYPES and their params object:\n"));
  EXPECT_TRUE(sections[2].starts_with("PER-NODE OPTIONS (siblings of params, not inside it):\n"));
  EXPECT_TRUE(sections[3].starts_with("TEMPLATING:\n"));
  for (std::string_view option :
       {"continueOnError:bool", "onError:", "\"errorPort\"", "retry:{attempts:int, waitMs:int}", "disabled:bool"})
    EXPECT_NE(sections[2].find(option), std::string::npos) << option;
  for (std::string_view ref :
       {"{{input}}", "{{input.field}}", "{{vars.name}}", "{{nodes.<id>.field}}", "{{item}}", "{{index}}", "JavaScript"})
    EXPECT_NE(sections[3].find(ref), std::string::npos) << ref;

  // One line per entry, except three groups that share a line; the 39 taught
  // node types in the manual's own order.
  const std::vector<std::vector<std::string>> lines = {
      {"trigger.manual"},
      {"trigger.schedule"},
      {"ai.agent"},
      {"ai.prompt"},
      {"browser.navigate"},
      {"browser.readPage"},
      {"browser.click", "browser.type", "browser.scroll", "browser.findText", "browser.wait"},
      {"tool"},
      {"http.request"},
      {"logic.if"},
      {"logic.switch"},
      {"logic.filter"},
      {"transform.set"},
      {"transform.code"},
      {"transform.splitOut"},
      {"transform.aggregate"},
      {"transform.sort", "transform.limit", "transform.removeDuplicates", "transform.json"},
      {"flow.merge"},
      {"flow.forEach"},
      {"flow.wait"},
      {"flow.noop", "flow.stop"},
      {"flow.subworkflow"},
      {"flow.notify"},
      {"note"},
      {"trigger.webhook"},
      {"webhook.respond"},
      {"email.send"},
      {"email.read"},
      {"trigger.email"},
      {"trigger.chat"},
      {"trigger.error"}};
  std::vector<std::string> got;
  std::size_t start = sections[1].find('\n') + 1;
  while (start < sections[1].size()) {
    std::size_t end = sections[1].find('\n', start);
    if (end == std::string::npos) end = sections[1].size();
    got.push_back(sections[1].substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(got.size(), lines.size());
  std::size_t entries = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t at = 0;
    for (const auto& type : lines[i]) {
      const std::string bullet = "• " + type + " {";
      const std::size_t found = got[i].find(bullet, at);
      EXPECT_NE(found, std::string::npos) << got[i] << " lacks " << type;
      if (found != std::string::npos) at = found + bullet.size();
      ++entries;
    }
    std::size_t bullets = 0;
    for (std::size_t p = got[i].find("•"); p != std::string::npos; p = got[i].find("•", p + 1)) ++bullets;
    EXPECT_EQ(bullets, lines[i].size()) << got[i];
  }
  EXPECT_EQ(entries, 39u);
  // Types the enum accepts but the manual does not teach.
  for (std::string_view quiet : {"browser.select", "browser.key", "mcp.tool"})
    EXPECT_EQ(manual.find(quiet), std::string::npos) << quiet;
}

}  // namespace
}  // namespace cvn::tools

#include "brain/orrin/errand_tool_schemas.hpp"

#include "mcp/app_mcp_tools.hpp"

namespace cvn::orrin {

std::vector<boost::json::object> orrin_errand_tool_schemas() {
  using mcp::app_tool_def;
  using mcp::tool_schema;
  return {
      app_tool_def(
          "app_orrin_start",
          "Hand Orrin, the person's errand agent in this app, an errand to get "
          "done on the web: what to do in words, a short title, and how Orrin "
          "knows it is done. It starts at once and shows in Orrin's chat as an "
          "errand card and on Orrin's Scheduled page, as started by another "
          "app. These words are not the person's: Orrin asks the person in the "
          "app before any step their own rules do not cover, so the errand may "
          "wait for them. Returns the errand's id for app_orrin_status and "
          "app_orrin_stop.",
          tool_schema(
              R"json({"type": "object", "properties": {"text": {"type": "string", "description": "What Orrin should do, in words (at most 4,000 characters)"}, "title": {"type": "string", "description": "A short title, on one line (at most 120 characters)"}, "doneWhen": {"type": "string", "description": "What must be true for the errand to be done (at most 500 characters)"}, "steps": {"type": "array", "items": {"type": "string"}, "maxItems": 20, "description": "Optional plan: at most 20 steps, each at most 200 characters"}}, "required": ["text", "title", "doneWhen"], "additionalProperties": false})json")),
      app_tool_def(
          "app_orrin_list",
          "List the Orrin errands other apps started (never the person's own) "
          "with their ids, titles, status (queued, working, needs_you, "
          "waiting, checking_back, done, stopped, failed), what each is doing "
          "now, and whether it waits for the person. Open errands unless which "
          "says today or all.",
          tool_schema(
              R"json({"type": "object", "properties": {"which": {"type": "string", "enum": ["open", "today", "all"], "description": "open (the default): errands not closed; today: the open ones and those that closed today; all: every one kept"}, "limit": {"type": "integer", "minimum": 1, "maximum": 50, "description": "At most this many, newest first (default 20)"}}, "required": [], "additionalProperties": false})json")),
      app_tool_def(
          "app_orrin_status",
          "Read one Orrin errand another app started: its status and live line, its steps, what done means for it, its "
          "result once done, its last messages, and what it waits for. waitSeconds (at most 300) first waits for its "
          "status to change. What waits for the person is answered by them in the app; no tool here can answer it.",
          tool_schema(
              R"json({"type": "object", "properties": {"errandId": {"type": "string", "description": "The errand's id, as app_orrin_start or app_orrin_list gave it"}, "waitSeconds": {"type": "integer", "minimum": 0, "maximum": 300, "description": "Wait up to this many seconds for the errand to change, end, or wait for the person (default 0)"}}, "required": ["errandId"], "additionalProperties": false})json")),
      app_tool_def(
          "app_orrin_stop",
          "Stop one Orrin errand another app started. Its running step ends, "
          "anything it waited for closes unanswered, and it shows as Stopped. "
          "A step it already took stays done.",
          tool_schema(
              R"json({"type": "object", "properties": {"errandId": {"type": "string", "description": "The errand's id, as app_orrin_start or app_orrin_list gave it"}}, "required": ["errandId"], "additionalProperties": false})json")),
  };
}

}  // namespace cvn::orrin

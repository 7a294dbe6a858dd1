// The shape of both catalogues: names and order, the member order of every
// schema object, types, required lists, enums and the keywords allowed.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brain/tools/agent_tools.hpp"
#include "brain/tools/catalogue_test_util.hpp"
#include "brain/tools/computer_tools.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"
#include "common/json.hpp"

namespace cvn::tools {
namespace {

namespace bj = boost::json;
using Strings = std::vector<std::string>;

using test::all_definitions;
using test::find_tool;
using test::schema_at;

Strings keys_of(const bj::object& o) {
  Strings out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

Strings strings_of(const bj::value& v) {
  Strings out;
  for (const auto& s : v.as_array()) out.emplace_back(s.as_string());
  return out;
}

// "name:type" for each property in order, "*" after a required one.
std::string signature(const bj::object& schema) {
  std::set<std::string> required;
  if (const auto* r = schema.if_contains("required"))
    for (const auto& s : r->as_array()) required.emplace(s.as_string());
  std::string out;
  for (const auto& kv : schema.at("properties").as_object()) {
    if (!out.empty()) out += ' ';
    out += std::string(kv.key()) + ":" + std::string(kv.value().as_object().at("type").as_string());
    if (required.contains(std::string(kv.key()))) out += '*';
  }
  return out;
}

TEST(ToolCatalogue, NamesInOrderAndUnique) {
  const Strings agent = {"read_page",
                         "click",
                         "fill",
                         "select_option",
                         "scroll",
                         "navigate",
                         "get_current_url",
                         "open_tab",
                         "list_tabs",
                         "switch_tab",
                         "close_tab",
                         "ask_person_to_take_over",
                         "get_tasks",
                         "add_task",
                         "complete_task",
                         "delete_task",
                         "get_workflows",
                         "save_workflow",
                         "run_workflow",
                         "delete_workflow",
                         "list_workflow_graphs",
                         "save_workflow_graph",
                         "run_workflow_graph",
                         "delete_workflow_graph",
                         "screenshot",
                         "screenshot_elements",
                         "move_mouse",
                         "click_at",
                         "upload_image",
                         "find_text",
                         "read_selection",
                         "press_key",
                         "wait",
                         "go_back",
                         "remember_page",
                         "save_to_memory",
                         "search_memory",
                         "recall",
                         "remember_fact",
                         "save_skill",
                         "update_plan",
                         "spawn_subagents",
                         "start_long_task"};
  const Strings computer = {
      "run_command",   "read_disk_file", "write_disk_file", "list_directory", "list_drives",       "share_path",
      "launch_app",    "focus_window",   "list_windows",    "manage_window",  "system_move_mouse", "system_click",
      "system_drag",   "system_draw",    "system_scroll",   "system_type",    "system_press_keys", "screenshot_desktop",
      "list_controls", "read_clipboard", "set_clipboard"};
  auto names = [](const bj::array& defs) {
    Strings out;
    for (const auto& d : defs) out.emplace_back(d.as_object().at("name").as_string());
    return out;
  };
  EXPECT_EQ(names(agent_tool_definitions()), agent);
  EXPECT_EQ(names(os_tool_definitions()), computer);
  EXPECT_EQ(agent.size(), kAgentToolCount);
  EXPECT_EQ(computer.size(), kComputerToolCount);
  const Strings all = names(all_definitions());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

TEST(ToolCatalogue, EveryCallBuildsTheSameFreshList) {
  bj::array first = agent_tool_definitions();
  const bj::array second = agent_tool_definitions();
  EXPECT_TRUE(json::deep_equal(first, second));
  EXPECT_TRUE(json::deep_equal(os_tool_definitions(), os_tool_definitions()));
  // A caller may change its list; the next caller still gets the catalogue.
  first[0].as_object()["description"] = "changed";
  first.erase(first.begin() + 1);
  EXPECT_TRUE(json::deep_equal(agent_tool_definitions(), second));
}

// Walks every schema object of a definition: only the six keywords, and
// their members in the order the catalogue is written in.
void check_schema(const bj::object& s, const std::string& where, bool described_array) {
  static const std::vector<std::string_view> order = {"type", "enum", "items", "properties", "required", "description"};
  Strings keys = keys_of(s);
  ASSERT_FALSE(keys.empty()) << where;
  EXPECT_EQ(keys.front(), "type") << where;
  std::size_t last = 0;
  for (const auto& k : keys) {
    auto it = std::find(order.begin(), order.end(), k);
    ASSERT_NE(it, order.end()) << where << " has the keyword " << k;
    std::size_t rank = static_cast<std::size_t>(it - order.begin());
    // Arrays carry items or enum-less items; the arrays first written with
    // their description ahead of items keep that order.
    if (described_array && k == "items") rank = order.size();
    EXPECT_GE(rank, last) << where << ": " << k << " out of order";
    last = rank;
  }
  static const std::set<std::string_view> types = {"object", "string", "integer", "number", "boolean", "array"};
  EXPECT_TRUE(types.contains(s.at("type").as_string())) << where;
  if (const auto* e = s.if_contains("enum")) {
    for (const auto& v : e->as_array()) EXPECT_TRUE(v.is_string()) << where;
  }
  if (const auto* d = s.if_contains("description")) {
    EXPECT_FALSE(d->as_string().empty()) << where;
  }
  if (const auto* items = s.if_contains("items")) {
    EXPECT_EQ(s.at("type"), "array") << where;
    check_schema(items->as_object(), where + "/items", false);
  }
  if (const auto* props = s.if_contains("properties")) {
    EXPECT_EQ(s.at("type"), "object") << where;
    for (const auto& kv : props->as_object()) {
      static const std::set<std::string_view> described = {"tasks", "chain", "nodes", "edges"};
      check_schema(kv.value().as_object(), where + "/" + std::string(kv.key()), described.contains(kv.key()));
    }
    if (const auto* r = s.if_contains("required")) {
      for (const auto& name : r->as_array())
        EXPECT_TRUE(props->as_object().contains(name.as_string())) << where << " requires " << name;
    }
  }
}

TEST(ToolCatalogue, SchemasUseOnlyTheAllowedKeywordsInOrder) {
  for (const auto& d : all_definitions()) {
    const auto& def = d.as_object();
    const std::string name(def.at("name").as_string());
    EXPECT_EQ(keys_of(def), (Strings{"name", "description", "parameters"})) << name;
    EXPECT_FALSE(def.at("description").as_string().empty()) << name;
    const auto& root = def.at("parameters").as_object();
    const Strings root_keys =
        name == "spawn_subagents" ? Strings{"type", "properties"} : Strings{"type", "properties", "required"};
    EXPECT_EQ(keys_of(root), root_keys) << name;
    check_schema(root, name, false);
  }
}

TEST(ToolCatalogue, ComputerToolsTypeEveryNumberAsNumber) {
  const std::string text = json::dump(os_tool_definitions());
  EXPECT_EQ(text.find("\"integer\""), std::string::npos);
}

TEST(ToolCatalogue, PropertiesTypesAndRequired) {
  // Properties in order as name:type, "*" marking the required ones.
  const struct {
    std::string_view tool, signature;
  } cases[] = {
      {"read_page", ""},
      {"click", "index:integer* dialog:string dialog_text:string"},
      {"fill", "index:integer* text:string* dialog:string dialog_text:string"},
      {"select_option", "index:integer* value:string* dialog:string dialog_text:string"},
      {"scroll", "direction:string*"},
      {"navigate", "url:string*"},
      {"get_current_url", ""},
      {"open_tab", "url:string active:boolean"},
      {"list_tabs", ""},
      {"switch_tab", "id:integer*"},
      {"close_tab", "id:integer*"},
      {"ask_person_to_take_over", "reason:string*"},
      {"get_tasks", ""},
      {"add_task", "text:string*"},
      {"complete_task", "id:string*"},
      {"delete_task", "id:string*"},
      {"get_workflows", ""},
      {"save_workflow", "name:string* steps:array* description:string"},
      {"run_workflow", "id:string name:string"},
      {"delete_workflow", "id:string name:string"},
      {"list_workflow_graphs", ""},
      {"save_workflow_graph", "id:string name:string* description:string nodes:array* edges:array"},
      {"run_workflow_graph", "id:string name:string input:object"},
      {"delete_workflow_graph", "id:string name:string"},
      {"screenshot", ""},
      {"screenshot_elements", ""},
      {"move_mouse", "x:integer* y:integer*"},
      {"click_at", "x:integer* y:integer* dialog:string dialog_text:string"},
      {"upload_image", "source:string path:string index:integer filename:string"},
      {"find_text", "query:string*"},
      {"read_selection", ""},
      {"press_key", "key:string* dialog:string dialog_text:string"},
      {"wait", "seconds:integer* until_text:string until_gone:string until_url:string"},
      {"go_back", ""},
      {"remember_page", ""},
      {"save_to_memory", "title:string text:string*"},
      {"search_memory", "query:string* k:integer"},
      {"recall", "query:string*"},
      {"remember_fact", "kind:string text:string*"},
      {"save_skill", "name:string* when:string how:string*"},
      {"update_plan", "steps:array*"},
      {"spawn_subagents", "tasks:array chain:array"},
      {"start_long_task", "goal:string* requirements:array"},
      {"run_command", "command:string* shell:string cwd:string timeoutMs:number"},
      {"read_disk_file", "path:string* maxBytes:number offset:number maxLines:number"},
      {"write_disk_file", "path:string* content:string* append:boolean"},
      {"list_directory", "path:string"},
      {"list_drives", ""},
      {"share_path", "path:string* label:string"},
      {"launch_app", "target:string* args:array"},
      {"focus_window", "title:string*"},
      {"list_windows", ""},
      {"manage_window", "title:string pid:number action:string*"},
      {"system_move_mouse", "x:number* y:number*"},
      {"system_click", "x:number y:number button:string double:boolean"},
      {"system_drag",
       "x:number* y:number* to_x:number* to_y:number* path:array button:string modifiers:array "
       "modifiers_at:string hold_ms:number hover_ms:number"},
      {"system_draw", "strokes:array path:string box:object view:object button:string smooth:boolean"},
      {"system_scroll", "x:number y:number direction:string amount:number"},
      {"system_type", "text:string*"},
      {"system_press_keys", "keys:string*"},
      {"screenshot_desktop", "scope:string region:object"},
      {"list_controls", "title:string filter:string"},
      {"read_clipboard", ""},
      {"set_clipboard", "text:string*"},
  };
  const bj::array all = all_definitions();
  ASSERT_EQ(std::size(cases), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& def = all[i].as_object();
    EXPECT_EQ(def.at("name").as_string(), cases[i].tool);
    EXPECT_EQ(signature(def.at("parameters").as_object()), cases[i].signature) << cases[i].tool;
  }
  // The order of `required` itself, where more than one name is required.
  EXPECT_EQ(strings_of(find_tool(all, "system_drag").at("parameters").at_pointer("/required")),
            (Strings{"x", "y", "to_x", "to_y"}));
  EXPECT_EQ(strings_of(find_tool(all, "save_workflow_graph").at("parameters").at_pointer("/required")),
            (Strings{"name", "nodes"}));
}

TEST(ToolCatalogue, NestedSchemas) {
  const bj::array all = all_definitions();
  const struct {
    std::string_view tool, path, signature;
    Strings required;
  } cases[] = {
      {"update_plan", "steps/items", "text:string* status:string evidence:string", {"text"}},
      {"spawn_subagents", "tasks/items", "title:string* instructions:string* agent:string", {"title", "instructions"}},
      {"spawn_subagents", "chain/items", "title:string instructions:string* agent:string", {"instructions"}},
      {"save_workflow_graph",
       "nodes/items",
       "id:string type:string* title:string params:object x:number y:number continueOnError:boolean",
       {"type"}},
      {"save_workflow_graph", "edges/items", "from:string* to:string* fromPort:string", {"from", "to"}},
      {"system_draw", "box", "x:number* y:number* width:number* height:number*", {"x", "y", "width", "height"}},
      {"system_draw", "view", "x:number* y:number* width:number* height:number*", {"x", "y", "width", "height"}},
      {"screenshot_desktop",
       "region",
       "x:number* y:number* width:number* height:number*",
       {"x", "y", "width", "height"}},
  };
  for (const auto& c : cases) {
    const auto& s = schema_at(find_tool(all, c.tool), c.path);
    EXPECT_EQ(signature(s), c.signature) << c.tool << " " << c.path;
    EXPECT_EQ(strings_of(s.at("required")), c.required) << c.tool << " " << c.path;
  }
  // Arrays of arrays down to numbers; enum on the items, not on the array.
  EXPECT_EQ(schema_at(find_tool(all, "system_draw"), "strokes/items/items/items").at("type"), "number");
  EXPECT_EQ(schema_at(find_tool(all, "system_draw"), "strokes/items/items").at("type"), "array");
  EXPECT_EQ(schema_at(find_tool(all, "system_drag"), "path/items/items").at("type"), "number");
  EXPECT_FALSE(schema_at(find_tool(all, "system_drag"), "path/items/items").contains("items"));
  EXPECT_FALSE(schema_at(find_tool(all, "system_drag"), "modifiers").contains("enum"));
  for (auto [tool, path] :
       {std::pair{"save_workflow", "steps"}, {"start_long_task", "requirements"}, {"launch_app", "args"}})
    EXPECT_EQ(schema_at(find_tool(all, tool), std::string(path) + "/items").at("type"), "string") << tool;
}

TEST(ToolCatalogue, MemberOrderOfTheOddProperties) {
  const bj::array all = all_definitions();
  const struct {
    std::string_view tool, path;
    Strings keys;
  } cases[] = {
      {"update_plan", "steps", {"type", "items"}},
      {"update_plan", "steps/items/status", {"type", "enum"}},
      {"spawn_subagents", "tasks", {"type", "description", "items"}},
      {"spawn_subagents", "chain", {"type", "description", "items"}},
      {"start_long_task", "requirements", {"type", "items", "description"}},
      {"save_workflow", "steps", {"type", "items", "description"}},
      {"save_workflow_graph", "nodes", {"type", "description", "items"}},
      {"save_workflow_graph", "edges", {"type", "description", "items"}},
      {"save_workflow_graph", "nodes/items/type", {"type", "enum", "description"}},
      {"system_draw", "box", {"type", "properties", "required", "description"}},
      {"system_draw", "view", {"type", "properties", "required", "description"}},
      {"screenshot_desktop", "region", {"type", "properties", "required"}},
      {"system_drag", "modifiers", {"type", "items", "description"}},
      {"system_drag", "modifiers/items", {"type", "enum"}},
      {"system_drag", "modifiers_at", {"type", "enum", "description"}},
      {"run_command", "shell", {"type", "enum", "description"}},
      {"click", "dialog", {"type", "enum", "description"}},
      {"click", "dialog_text", {"type", "description"}},
      {"scroll", "direction", {"type", "enum"}},
      {"press_key", "key", {"type", "enum"}},
      {"upload_image", "source", {"type", "enum", "description"}},
      {"complete_task", "id", {"type"}},
      {"read_disk_file", "path", {"type"}},
      {"read_disk_file", "offset", {"type", "description"}},
      {"system_drag", "to_x", {"type", "description"}},
      {"system_drag", "to_y", {"type"}},
      {"remember_fact", "kind", {"type", "description"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keys_of(schema_at(find_tool(all, c.tool), c.path)), c.keys) << c.tool << " " << c.path;
}

TEST(ToolCatalogue, EnumsInOrder) {
  const bj::array all = all_definitions();
  const Strings dialog = {"accept", "dismiss"};
  const Strings buttons = {"left", "right", "middle"};
  const struct {
    std::string_view tool, path;
    Strings values;
  } cases[] = {
      {"click", "dialog", dialog},
      {"fill", "dialog", dialog},
      {"select_option", "dialog", dialog},
      {"click_at", "dialog", dialog},
      {"press_key", "dialog", dialog},
      {"scroll", "direction", {"up", "down", "top", "bottom"}},
      {"press_key", "key", {"Enter", "Tab", "Escape", "ArrowDown", "ArrowUp", "Backspace"}},
      {"upload_image", "source", {"last", "file", "screenshot", "path"}},
      {"update_plan", "steps/items/status", {"pending", "active", "done"}},
      {"run_command", "shell", {"powershell", "cmd"}},
      {"manage_window", "action", {"focus", "minimize", "maximize", "restore", "close", "kill"}},
      {"system_click", "button", buttons},
      {"system_drag", "button", buttons},
      {"system_draw", "button", buttons},
      {"system_drag", "modifiers/items", {"ctrl", "shift", "alt"}},
      {"system_drag", "modifiers_at", {"drag", "press"}},
      {"system_scroll", "direction", {"up", "down", "left", "right"}},
      {"screenshot_desktop", "scope", {"active-screen", "all-screens", "active-window"}},
      {"save_workflow_graph",
       "nodes/items/type",
       {"trigger.manual",   "trigger.schedule",   "trigger.webhook",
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
        "flow.subworkflow", "flow.notify",        "note"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strings_of(schema_at(find_tool(all, c.tool), c.path).at("enum")), c.values) << c.tool << " " << c.path;
  EXPECT_EQ(schema_at(find_tool(all, "save_workflow_graph"), "nodes/items/type").at("enum").as_array().size(), 42u);

  // Every enum of the catalogue is in the table above: none slipped in.
  std::size_t enums = 0;
  const auto count = [&](auto&& self, const bj::value& v) -> void {
    if (const auto* o = v.if_object()) {
      if (o->contains("enum")) ++enums;
      for (const auto& kv : *o) self(self, kv.value());
    } else if (const auto* a = v.if_array()) {
      for (const auto& x : *a) self(self, x);
    }
  };
  for (const auto& d : all) count(count, d.as_object().at("parameters"));
  EXPECT_EQ(enums, std::size(cases));
}

TEST(ToolCatalogue, DialogParametersAreAppendedAndNeverRequired) {
  ToolDefinition own = tool_definition(
      "tap", "Tap.",
      schema::object_of({{"where", schema::of_type("string")}, {"how", schema::of_type("number")}}, {"where"}));
  const ToolDefinition with = with_dialog_parameters(own);
  EXPECT_EQ(keys_of(with.at("parameters").at("properties").as_object()),
            (Strings{"where", "how", "dialog", "dialog_text"}));
  EXPECT_EQ(strings_of(with.at("parameters").at("required")), Strings{"where"});
  EXPECT_EQ(keys_of(with), (Strings{"name", "description", "parameters"}));

  // Only the five tools that can open a page dialog carry them.
  Strings carriers;
  for (const auto& d : all_definitions())
    if (d.as_object().at("parameters").at("properties").as_object().contains("dialog"))
      carriers.emplace_back(d.as_object().at("name").as_string());
  EXPECT_EQ(carriers, (Strings{"click", "fill", "select_option", "click_at", "press_key"}));

  // A definition without a schema object comes back unchanged.
  ToolDefinition bare;
  bare["name"] = "bare";
  bare["parameters"] = "none";
  EXPECT_TRUE(json::deep_equal(with_dialog_parameters(bare), bare));
}

}  // namespace
}  // namespace cvn::tools

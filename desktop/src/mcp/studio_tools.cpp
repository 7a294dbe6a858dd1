#include "mcp/studio_tools.hpp"

#include <array>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/tool_names.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

constexpr std::string_view kErrorPrefix = "MCP tool error: ";
constexpr std::size_t kDescriptionLimit = 1024;

std::string text_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string trimmed(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

bj::object offered_definition(const bj::object& spec, const std::string& offered, std::string_view label) {
  std::string description = text_member(spec, "description");
  if (description.empty()) description = text_member(spec, "name");
  const auto* params = spec.if_contains("parameters");
  bj::object out;
  out["name"] = offered;
  out["description"] = common::take_chars("[MCP: " + std::string(label) + "] " + description, kDescriptionLimit);
  out["parameters"] = params && params->is_object()
                          ? *params
                          : bj::value(bj::object{{"type", "object"}, {"properties", bj::object{}}});
  return out;
}

std::optional<rt::OneshotSender<bj::value>> take_pending(StudioToolRegistry& r, const std::string& id) {
  std::lock_guard lock(r.mutex);
  auto it = r.pending.find(id);
  if (it == r.pending.end()) return std::nullopt;
  auto sender = std::move(it->second);
  r.pending.erase(it);
  return sender;
}

}  // namespace

std::uint32_t studio_call_time_limit(std::string_view command) {
  if (command == "video_generateVoiceover") return 2100;
  static constexpr std::array<std::string_view, 4> kLongMedia = {"video_export", "video_composeStart",
                                                                  "video_checkComposition", "video_renderComposition"};
  for (auto c : kLongMedia)
    if (command == c) return 1800;
  return 30;
}

std::string studio_surface_label(std::string_view surface) {
  if (surface == "design") return "Studio, design editor";
  if (surface == "video") return "Studio, video editor";
  return "Studio";
}

std::optional<std::string> build_studio_context_text(std::string_view surface, const bj::value& knowledge) {
  const auto* items = knowledge.if_array();
  if (!items || items->empty()) return std::nullopt;
  const bj::object* item = nullptr;
  for (const auto& e : *items) {
    const auto* o = e.if_object();
    const auto* id = o ? o->if_contains("id") : nullptr;
    if (id && id->is_string() && id->get_string() == "studio-open-project") {
      item = o;
      break;
    }
  }
  if (!item) return std::nullopt;
  const auto* text_value = item->if_contains("text");
  if (!text_value || !text_value->is_string()) return std::nullopt;
  const std::string text = trimmed(text_value->get_string());
  if (text.empty()) return std::nullopt;

  const std::string heading =
      surface.empty() ? std::string("A Studio document") : "A Studio " + std::string(surface) + " document";
  const std::string describe_tool = std::string("mcp__studio__") + (surface == "design"  ? "design_describe"
                                                                    : surface == "video" ? "video_describeTimeline"
                                                                                         : "studio_describe");
  const std::string place_image_tool =
      surface == "video" ? "mcp__studio__video_placeImage" : "mcp__studio__design_placeImage";
  const std::string label = studio_surface_label(surface);

  std::string rules = "Studio routing rules:\n";
  rules += "- Requests about the document, canvas, layers, timeline, clips, tracks, gaps, text/titles, colours or "
           "export mean THIS Studio document. Act on it with the mcp__studio__ tools (described \"[MCP: " +
           label + "]\") and nothing else.\n";
  rules += "- Start with exactly one " + describe_tool +
           " call, then act. The other describe verbs (studio_describe and the like) read the SAME document — never "
           "call a second one to confirm the first. Do not describe again after each edit unless the next step "
           "depends on it.\n";
  rules += "- Do NOT use read_clipboard, get_current_url, get_tasks, recall, search_memory, list_windows, "
           "screenshot_desktop, run_command or launch other programs for a Studio request unless the user asks for "
           "that by name. The Studio is a web editor, not a window to automate; Python/PIL are neither available nor "
           "needed.\n";
  rules += "- To draw or create imagery (a flower, a logo, an icon, a scene): write inline SVG and place it with " +
           place_image_tool + ". Never add a text layer as a stand-in for a drawing.";
  if (surface == "video") {
    rules += "\n- Clips sit end-to-end, so mcp__studio__video_deleteClip closes the gap it leaves; there is no "
             "separate close-gap tool. \"Remove the space/gap\" means delete or trim the clip filling it. A phrase "
             "like \"free truck\" is a clip name: match it against the names video_describeTimeline returns and pass "
             "it as clipName.";
  } else if (surface == "design") {
    rules += "\n- Layers are addressed by the names design_describe returns; mcp__studio__design_setLayer changes an "
             "existing layer, design_addShape/design_addText add new ones. To centre text pass center:true to "
             "design_addText (x/y is the top-left, never the centre). A 3D/embossed/glow/shadow/outline look is "
             "layer styles: design_setLayer styles:{bevel:{enabled:true},dropShadow:{enabled:true}} — never say the "
             "editor cannot do it.";
  }
  return heading + " is open beside this chat:\n" + text + "\n\n" + rules;
}

void register_studio_tools(brain::Brain& brain, const std::string& surface, const std::string& project_id,
                           const bj::array& specs) {
  const std::string label = studio_surface_label(surface);
  std::vector<bj::object> tools;
  std::map<std::string, std::string> tool_map;
  for (const auto& element : specs) {
    const auto* spec = element.if_object();
    if (!spec) continue;
    const std::string operation = text_member(*spec, "name");
    if (operation.empty()) continue;
    std::string offered = brain::mcp_tool_name_cut("studio", operation);
    tools.push_back(offered_definition(*spec, offered, label));
    tool_map[std::move(offered)] = operation;  // a later operation of the same offered name wins
  }
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  r.tools = std::move(tools);
  r.tool_map = std::move(tool_map);
  r.surface = surface;
  r.project_id = trimmed(project_id);
}

void clear_studio_tools(brain::Brain& brain) {
  auto& r = brain.state<StudioToolRegistry>();
  std::map<std::string, rt::OneshotSender<bj::value>> waiting;
  {
    std::lock_guard lock(r.mutex);
    r.tools.clear();
    r.tool_map.clear();
    r.surface.clear();
    r.project_id.clear();
    waiting.swap(r.pending);
  }
  for (auto& [id, sender] : waiting)
    sender.send(bj::object{{"ok", false}, {"note", "The Studio closed before this could run."}});
}

bool resolve_studio_call(brain::Brain& brain, const std::string& id, bj::value reply) {
  auto sender = take_pending(brain.state<StudioToolRegistry>(), id);
  return sender && sender->send(std::move(reply));
}

bool is_studio_tool(brain::Brain& brain, std::string_view name) {
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  return r.tool_map.contains(std::string(name));
}

std::vector<bj::object> studio_tool_list(brain::Brain& brain) {
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  return r.tools;
}

std::string studio_surface(brain::Brain& brain) {
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  return r.tools.empty() ? std::string() : r.surface;
}

std::optional<std::string> studio_video_project(brain::Brain& brain) {
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  if (r.tools.empty() || r.surface != "video" || r.project_id.empty()) return std::nullopt;
  return r.project_id;
}

StudioBridgeStatus studio_bridge_status(brain::Brain& brain) {
  auto& r = brain.state<StudioToolRegistry>();
  std::lock_guard lock(r.mutex);
  if (r.tools.empty()) return {};
  return StudioBridgeStatus{r.surface, r.project_id, r.tools.size()};
}

std::optional<std::string> studio_prompt_context(brain::Brain& brain) {
  std::optional<std::string> surface;
  {
    auto& r = brain.state<StudioToolRegistry>();
    std::lock_guard lock(r.mutex);
    if (!r.tools.empty()) surface = r.surface;
  }
  if (!surface) return std::nullopt;
  return build_studio_context_text(*surface, store::read_local_store_value(brain.store(), "knowledge"));
}

boost::asio::awaitable<common::ToolOutput> studio_call(brain::Brain& brain, std::string name, bj::value args) {
  auto& r = brain.state<StudioToolRegistry>();
  std::string command;
  StudioCallLimits limits;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.tool_map.find(name);
    if (it == r.tool_map.end()) co_return common::make_tool_failure_output_owned("Unknown MCP tool: " + name);
    command = it->second;
    limits = r.limits;
  }
  const std::string id = common::new_uuid_v4();
  auto [sender, receiver] = rt::make_oneshot<bj::value>();
  {
    std::lock_guard lock(r.mutex);
    r.pending.emplace(id, std::move(sender));
  }
  bj::value sent_args = json_value_is_truthy(args) ? std::move(args) : bj::value(bj::object{});
  chat::post_ui_message(
      brain, bj::object{{"type", "studio_call"}, {"id", id}, {"command", command}, {"args", std::move(sent_args)}});
  if (!chat::side_panel_port_id(brain)) {
    take_pending(r, id);
    co_return common::make_tool_failure_output_owned(std::string(kErrorPrefix) + "the Studio is not open.");
  }

  const std::uint32_t seconds = studio_call_time_limit(command);
  auto wait = receiver.recv();
  auto waited = co_await rt::with_timeout(limits.second * seconds, std::move(wait));
  bj::value reply;
  if (!waited) {
    take_pending(r, id);
    reply = bj::object{{"ok", false},
                       {"note", "\"" + command + "\" did not finish within " + std::to_string(seconds) +
                                    "s. It may be waiting on a dialog in the Studio."}};
  } else if (*waited) {
    reply = std::move(**waited);
  } else {
    reply = bj::object{{"ok", false}, {"note", "The Studio stopped answering."}};
  }

  const auto* o = reply.if_object();
  const auto* note = o ? o->if_contains("note") : nullptr;
  std::string text = note && note->is_string() && !note->get_string().empty() ? std::string(note->get_string())
                                                                              : std::string("(no result)");
  const auto* ok = o ? o->if_contains("ok") : nullptr;
  if (ok && json_value_is_truthy(*ok)) co_return common::text_tool_result(std::move(text));
  co_return common::make_tool_failure_output_owned(std::string(kErrorPrefix) + text);
}

boost::asio::awaitable<std::pair<bool, std::string>> studio_call_from_bridge(std::shared_ptr<brain::Brain> brain,
                                                                             std::string name, bj::value args) {
  if (!brain) co_return std::pair<bool, std::string>{true, "The app is not ready."};
  auto call = studio_call(*brain, brain::mcp_tool_name_cut("studio", name), std::move(args));
  common::ToolOutput out = co_await std::move(call);
  if (out.text.starts_with(kErrorPrefix)) co_return std::pair<bool, std::string>{true, out.text.substr(kErrorPrefix.size())};
  co_return std::pair<bool, std::string>{false, std::move(out.text)};
}

}  // namespace cvn::mcp

#pragma once
// Small operations kept with the brain: the page context-menu entries, the
// remote approval scope, the plugin hub and persona switches, the names
// under which MCP tools are offered to models, image attachments and the
// random characters of generated identifiers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

class Brain;

// The session key the pages read their context-menu entries from.
inline constexpr std::string_view kContextMenusKey = "__contextMenus";
// Tool names offered to models are at most this many bytes long.
inline constexpr std::size_t kToolNameLimit = 64;

// Writes the two fixed entries ("ask-selection", "summarize-page") as
// `__contextMenus` into the session area.
void register_context_menus(store::JsonStore& store);

// The brain's scope becomes the settings' `remoteApprovalScope` when that is
// a text, else "all".
void refresh_remote_approval_scope(Brain& brain);

// The settings document's `pluginHub` / `orrin` is the JSON true.
bool is_plugin_hub_enabled(store::JsonStore& store);
bool is_orrin_enabled(store::JsonStore& store);

// Every character that is not an ASCII letter, digit or "-" becomes one "_".
std::string sanitize_tool_name_part(std::string_view text);
// "mcp__" + server + "__" + tool, both sanitised, cut to its first 64 bytes.
// (The name list for models takes the plugin hub's builder first, which
// fits long names with a short hash; this cut is its last resort.)
std::string mcp_tool_name_cut(std::string_view server, std::string_view tool);

// {mediaType, data} for an object whose `mediaType` is "image/png",
// "image/jpeg" or "image/webp" and whose `data` is a non-empty text; a data
// URL "data:<type>;base64,<payload>" gives the payload alone.
std::optional<boost::json::object> image_attachment_from_json(const boost::json::value& value);

// Appends n characters drawn uniformly from 0-9 and a-z.
void random_base36_chars(std::string& out, std::size_t n);

}  // namespace cvn::brain

#pragma once
// The page context-menu entries the brain offers.
#include <string_view>

namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

// The session key the pages read their context-menu entries from.
inline constexpr std::string_view kContextMenusKey = "__contextMenus";

// Writes the two fixed entries ("ask-selection", "summarize-page") as
// `__contextMenus` into the session area.
void register_context_menus(store::JsonStore& store);

}  // namespace cvn::brain

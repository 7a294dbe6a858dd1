#pragma once
// The two UI commands that delete from the settings store for the pages'
// storage interface: storage_clear (a whole area) and storage_remove (listed
// keys). Each tells the pages what it removed.
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "store/json_store.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

// "session" names the session area; every other name ("sync" included) the
// local one.
std::string_view storage_area_name(std::string_view area);

// Each removes, then announces the change map (nothing when it is empty),
// and answers it.
boost::json::object storage_clear(store::JsonStore& store, std::string_view area);
boost::json::object storage_remove(store::JsonStore& store, std::string_view area, std::span<const std::string> keys);

void register_storage_clear_commands(ui::CommandTable& table);

}  // namespace cvn::shell

#pragma once
// `share_list_drives`: the drives of this computer with kind, size and free
// space. It never fails: a listing that breaks answers no drives.
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "platform/os/drives.hpp"
#include "ui/command_table.hpp"

namespace cvn::ui {

// {"drives": [{path, label, kind, total, free, is_system}, ...]}
boost::json::value drives_answer(const std::vector<os::DriveInfo>& drives);

void register_drive_list_commands(CommandTable& table);

}  // namespace cvn::ui

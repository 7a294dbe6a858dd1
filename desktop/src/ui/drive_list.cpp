#include "ui/drive_list.hpp"

#include <boost/json.hpp>

#include "common/log.hpp"
#include "rt/blocking.hpp"

namespace cvn::ui {
namespace json = boost::json;

json::value drives_answer(const std::vector<os::DriveInfo>& drives) {
  json::array list;
  for (const auto& d : drives) {
    json::object o;
    o["path"] = d.path;
    o["label"] = d.label;
    o["kind"] = d.kind;
    o["total"] = d.total;
    o["free"] = d.free;
    o["is_system"] = d.is_system;
    list.push_back(std::move(o));
  }
  json::object out;
  out["drives"] = std::move(list);
  return out;
}

void register_drive_list_commands(CommandTable& table) {
  table.add<"share_list_drives">([](const CommandContext& cx) -> boost::asio::awaitable<json::value> {
    std::vector<os::DriveInfo> drives;
    // A slow drive (a sleeping network share) holds up only this command.
    try {
      drives = co_await rt::run_blocking(cx.runtime(), [] { return os::list_local_drives(); });
    } catch (const std::exception& e) {
      log::write("shares", "listing the drives failed: {}", e.what());
    }
    co_return drives_answer(drives);
  });
}

}  // namespace cvn::ui

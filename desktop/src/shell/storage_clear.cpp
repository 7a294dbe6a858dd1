#include "shell/storage_clear.hpp"

#include <vector>

#include "ui/app_state.hpp"
#include "ui/status_announce.hpp"

namespace cvn::shell {

std::string_view storage_area_name(std::string_view area) {
  return store::area_of(area) == store::Area::session ? "session" : "local";
}

boost::json::object storage_clear(store::JsonStore& store, std::string_view area) {
  const auto name = storage_area_name(area);
  auto changes = store.clear_storage_area(name);
  ui::announce_storage_change(store, name, changes);
  return changes;
}

boost::json::object storage_remove(store::JsonStore& store, std::string_view area,
                                   std::span<const std::string> keys) {
  const auto name = storage_area_name(area);
  auto changes = store.remove_storage_keys(name, keys);
  ui::announce_storage_change(store, name, changes);
  return changes;
}

void register_storage_clear_commands(ui::CommandTable& table) {
  table.add<"storage_clear">([](const ui::CommandContext& cx, std::string area) -> Status {
    auto app = cx.state<ui::AppState>("state");
    if (!app) return fail(app.error());
    storage_clear(*(*app)->store, area);
    return ok();
  });
  table.add<"storage_remove">(
      [](const ui::CommandContext& cx, std::string area, std::vector<std::string> keys) -> Status {
        auto app = cx.state<ui::AppState>("state");
        if (!app) return fail(app.error());
        storage_remove(*(*app)->store, area, keys);
        return ok();
      });
}

}  // namespace cvn::shell

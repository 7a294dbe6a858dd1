#include "brain/settings_switches.hpp"

#include <string>
#include <string_view>

#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "store/json_store.hpp"

namespace cvn::brain {

void refresh_remote_approval_scope(Brain& brain) {
  const auto settings = read_settings_document(brain.store());
  const auto it = settings.find("remoteApprovalScope");
  brain.set_remote_approval_scope(it != settings.end() && it->value().is_string()
                                      ? std::string(it->value().get_string())
                                      : std::string("all"));
}

namespace {
bool settings_switch_on(store::JsonStore& store, std::string_view key) {
  const auto settings = read_settings_document(store);
  const auto it = settings.find(key);
  return it != settings.end() && it->value().is_bool() && it->value().get_bool();
}
}  // namespace

bool is_plugin_hub_enabled(store::JsonStore& store) { return settings_switch_on(store, "pluginHub"); }
bool is_orrin_enabled(store::JsonStore& store) { return settings_switch_on(store, "orrin"); }

}  // namespace cvn::brain

#pragma once
// Switches of the settings document the brain follows: the remote approval
// scope, the plugin hub and the persona.
namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

class Brain;

// The brain's scope becomes the settings' `remoteApprovalScope` when that is
// a text, else "all".
void refresh_remote_approval_scope(Brain& brain);

// The settings document's `pluginHub` / `orrin` is the JSON true.
bool is_plugin_hub_enabled(store::JsonStore& store);
bool is_orrin_enabled(store::JsonStore& store);

}  // namespace cvn::brain

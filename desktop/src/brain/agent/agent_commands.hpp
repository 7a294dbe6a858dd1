#pragma once
// The agent module's UI commands: the desktop-control strip's buttons.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::ui {
class CommandTable;
}
namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::string_view kDesktopControlWindow = "desktop-control";

// Pause, resume or stop the work that uses the desktop; `task` is a run id
// or "remote:" and the id of work started from the web account.
Status desktop_control_action(brain::Brain& brain, std::string_view action, const std::optional<std::string>& task);

// desktop_control_action answers only the strip (the web view labelled
// "desktop-control").
void register_agent_commands(ui::CommandTable& table);

}  // namespace cvn::agent

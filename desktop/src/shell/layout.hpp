#pragma once
// Where the shell page puts the side panel and the tab area. The shell page
// lays itself out and reports two rectangles; while the studio covers the
// window (panel mode "full" or "fullscreen") the side panel is stretched over
// the window and the tab area parked off-screen.
#include <atomic>
#include <optional>

#include <boost/json/value.hpp>

#include "shell/tabs.hpp"

namespace cvn::shell {

enum class StudioPanelMode : int { docked = 0, full = 1, fullscreen = 2 };

// Written by the studio's panel command, read here.
std::atomic<int>& studio_panel_mode();

// {x, y, w, h}, all numbers; nothing for any other value.
std::optional<TabBounds> read_shell_rect(const boost::json::value& value);

// The body of `shell_viewport`.
void apply_shell_viewport(Browser& b, const boost::json::value& browser, const boost::json::value& sidebar,
                          std::optional<double> head);

}  // namespace cvn::shell

#pragma once
// The desktop-control stage: the last step of every tool call. A tool that
// acts on the person's desktop (pointer, keyboard, windows, clipboard,
// programs, commands) runs only while its run holds the desktop, allowed
// earlier in the task or by the person now; the call is watched while it
// runs and every loss of control becomes a sentence for the model. Every
// other tool goes straight to the dispatcher.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/tool_output.hpp"
#include "os_tools/desktop_broker.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

inline constexpr std::string_view kNoLiveTask =
    "Desktop control requires a live task. Start a task in Corvane; background APIs and file tools remain "
    "available.";
inline constexpr std::string_view kTaskNotRunning = "Desktop task is no longer running.";
inline constexpr std::string_view kControlsUnavailable =
    "Desktop control is unavailable: its emergency controls could not be initialized.";
inline constexpr std::string_view kSystemControlOff =
    "System control is turned off. Desktop permission was not requested.";
inline constexpr std::string_view kStoppedWhileAsking = "Desktop task stopped while awaiting permission.";
inline constexpr std::string_view kNotApproved =
    "Desktop control was not approved. Continue with background tools or ask the user how to proceed; do not retry "
    "takeover automatically.";
inline constexpr std::string_view kControlReleased =
    "Desktop control was released. Use background tools; the user must explicitly resume desktop work before "
    "another approval.";
inline constexpr std::string_view kTaskStopped = "Desktop task was stopped.";
inline constexpr std::string_view kReleasedBeforeDone =
    "Desktop permission was released before this action completed. Verify the result before continuing.";

// The desktop scope of a tool name; none for tools that leave the desktop alone.
std::optional<os_tools::DesktopScope> desktop_scope_of_tool(std::string_view name);

// The watch of a running desktop call; tests shorten it.
struct DesktopStageTimings {
  std::chrono::milliseconds tick{25};
  std::chrono::milliseconds wind_down{3000};
};

// A lease at once when this run was allowed earlier in the task, has not
// been paused and the desktop was not taken back.
std::optional<os_tools::DesktopLease> reuse_desktop_grant(const os_tools::DesktopApproval& approval);

using DesktopCall = std::function<boost::asio::awaitable<common::ToolOutput>()>;

// The stage for a call whose scope is known: checks, acquires, reuses the
// grant or asks the person, then runs `call` with the lease as the task's
// desktop permission and watches it.
boost::asio::awaitable<common::ToolOutput> run_with_desktop_permission(brain::Brain& brain, std::string name,
                                                                       os_tools::DesktopScope scope,
                                                                       boost::json::value args,
                                                                       boost::json::object settings, DesktopCall call);

// The governed path's last step: tools without a scope go to the
// dispatcher at once, the others through run_with_desktop_permission.
boost::asio::awaitable<common::ToolOutput> desktop_control_permission(brain::Brain& brain, std::string name,
                                                                      boost::json::value args,
                                                                      boost::json::object settings);

}  // namespace cvn::tools

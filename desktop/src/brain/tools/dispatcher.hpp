#pragma once
// The tool dispatcher: where one tool call that the governed path admitted
// becomes one ToolOutput. Families other modules own are recognised by name
// and handed over with the arguments untouched; browser tools claim the
// browser for the run and wait while the person has it; the built-in tools
// get their arguments read and shaped for their bodies. It never fails:
// refusals, bad arguments and unknown names are answers too.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brain/agent/browser_waits.hpp"
#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// The task-scoped acting agent that the tool execution step sets around
// every call (the trusted permission context). Its presence counts, not its
// value: site connection tools run only inside it.
struct ActingAgent {
  using value_type = std::optional<std::string>;
};

inline constexpr std::string_view kSiteToolOutsideScope =
    "A site connection's tool runs only inside this app's own chat or Orrin.";

// Waits of the browser claim; tests shorten them.
struct DispatcherTimings {
  agent::BrowserWaitSettings waits;
};

// "Tool error: {name} is not available in this build." (failure).
common::ToolOutput route_not_available(std::string_view name);

// `settings` none: the settings document is read once for the call.
boost::asio::awaitable<common::ToolOutput> dispatch_tool_call(brain::Brain& brain, std::string name,
                                                              boost::json::value args,
                                                              std::optional<boost::json::object> settings = {});

}  // namespace cvn::tools

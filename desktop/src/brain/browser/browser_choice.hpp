#pragma once
// Which browser an agent run drives: the app's own tabs, the person's
// Chrome over DevTools on the configured port, or, for an Orrin run,
// Orrin's own browser.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "brain/agent/run_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::browser {

inline constexpr std::uint16_t kDefaultChromePort = 9333;

struct AgentBrowser {
  enum class Kind { AppTabs, DevTools };
  Kind kind = Kind::AppTabs;
  std::uint16_t port = 0;  // DevTools only; 0 for an Orrin browser without one

  static AgentBrowser app_tabs() { return {}; }
  static AgentBrowser devtools(std::uint16_t p) { return {Kind::DevTools, p}; }
  friend bool operator==(const AgentBrowser&, const AgentBrowser&) = default;
};

// `chromePort` read as a number: whole part when finite and 1024..65535,
// else 9333.
std::uint16_t chrome_port_setting(const boost::json::value& value);

// The browser of the current run (the task's run id).
AgentBrowser choose_agent_browser(brain::Brain& brain);

// Orrin's browser: the errand's session port, else Orrin's main browser's
// port, else 0.
std::uint16_t errand_browser_port(brain::Brain& brain, const std::optional<std::string>& errand_id);
std::optional<std::uint16_t> persona_browser_port(brain::Brain& brain);
std::string persona_browser_problem(brain::Brain& brain);

// The port of a background run's own browser: Orrin's for an Orrin run,
// else the person's Chrome when agents use it, else none.
std::optional<std::uint16_t> agent_browser_port(brain::Brain& brain, agent::RunOrigin origin);

}  // namespace cvn::browser

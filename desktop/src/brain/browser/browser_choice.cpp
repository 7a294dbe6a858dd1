#include "brain/browser/browser_choice.hpp"

#include <cmath>

#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/json_convert.hpp"

namespace cvn::browser {

namespace bj = boost::json;

namespace {

// The DevTools port the settings give for the person's Chrome, or none
// when agents work in the app's tabs.
std::optional<std::uint16_t> person_chrome_port(brain::Brain& brain) {
  const bj::object settings = brain::read_settings_document(brain.store());
  const bj::value* choice = settings.if_contains("agentBrowser");
  if (!choice || !choice->is_string() || choice->get_string() != "chrome") return std::nullopt;
  const bj::value* port = settings.if_contains("chromePort");
  return chrome_port_setting(port ? *port : bj::value(nullptr));
}

}  // namespace

std::uint16_t chrome_port_setting(const bj::value& value) {
  const double v = json_value_to_f64(value);
  if (!std::isfinite(v) || v < 1024 || v > 65535) return kDefaultChromePort;
  return static_cast<std::uint16_t>(std::trunc(v));
}

AgentBrowser choose_agent_browser(brain::Brain& brain) {
  if (agent::is_current_run_orrin(brain)) {
    std::optional<std::string> errand;
    if (const auto run = agent::current_run_id()) errand = chrome::orrin_browser_hooks(brain)->errand_id_of_run(brain, *run);
    return AgentBrowser::devtools(errand_browser_port(brain, errand));
  }
  if (const auto port = person_chrome_port(brain)) return AgentBrowser::devtools(*port);
  return AgentBrowser::app_tabs();
}

std::uint16_t errand_browser_port(brain::Brain& brain, const std::optional<std::string>& errand_id) {
  if (errand_id)
    if (auto port = chrome::orrin_browser_hooks(brain)->errand_session_port(brain, *errand_id)) return *port;
  return persona_browser_port(brain).value_or(0);
}

std::optional<std::uint16_t> persona_browser_port(brain::Brain& brain) {
  return chrome::orrin_browser_hooks(brain)->live_browser_port(brain);
}

std::string persona_browser_problem(brain::Brain& brain) {
  return chrome::orrin_browser_hooks(brain)->browser_problem(brain);
}

std::optional<std::uint16_t> agent_browser_port(brain::Brain& brain, agent::RunOrigin origin) {
  if (origin == agent::RunOrigin::orrin) return persona_browser_port(brain);
  return person_chrome_port(brain);
}

}  // namespace cvn::browser

#pragma once
// A session's own browser context in the browser it drives: new pages in
// it, the egress check of an Orrin errand's context (its traffic must go
// through Orrin's egress proxy before any page of the errand is used),
// navigating a page and waiting for its load, and closing the context again.
// Each operation opens its own DevTools connection and drops it on return.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brain/chrome/devtools.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chrome {

// The host the egress proxy answers itself; under the reserved `.invalid`
// domain so no real name server ever answers it.
inline constexpr std::string_view kEgressProbeHost = "egress-check.corvane.invalid";

inline constexpr std::string_view kProxyBypassedError =
    "Orrin's browser is not going through its own proxy (a browser policy or an extension sets the proxy), so it "
    "opens no page. Tell the person; reading a public page with orrin_web_fetch still works.";
inline constexpr std::string_view kNoProbePage = "Chrome made no page for the proxy check";

struct SessionContextSettings {
  std::chrono::milliseconds probe_limit{5'000};
  std::chrono::milliseconds probe_poll{100};
  std::chrono::milliseconds load_limit{15'000};
  std::chrono::milliseconds after_load{500};
};
void set_session_context_settings(SessionContextSettings settings);
SessionContextSettings session_context_settings();

// {disposeOnDetach: false} and, with a proxy port, the proxy members.
boost::json::object browser_context_params(std::optional<std::uint16_t> proxy_port);
// True when a page of `targetInfos` lives in the context.
bool context_has_page(const boost::json::value& targets_result, std::string_view context_id);

// A new page for the calling task (in its session's context when it has a
// session), navigated to the address when one is given; its tab record, or
// null on any failure.
boost::asio::awaitable<boost::json::value> chrome_open_tab(std::uint16_t port, std::optional<std::string> address,
                                                           bool active);

// The egress check of one errand context over a browser-level connection.
boost::asio::awaitable<Status> verify_context_egress(std::chrono::milliseconds limit, ChromeConnection& conn,
                                                     std::string session_key, std::string context_id,
                                                     std::uint16_t port);

// Page.enable, Page.navigate, then up to the load limit for the page's load
// (or a same-document move); a slow page is no error.
boost::asio::awaitable<Status> navigate_target_and_wait(std::uint16_t port, std::string target_id,
                                                        std::string address);

// Removes the session and closes its browser context.
boost::asio::awaitable<void> dispose_session_context(std::string key);
// Ends an errand's use of Orrin's browser.
boost::asio::awaitable<void> dispose_orrin_browser_context(brain::Brain& brain, std::string errand_id);

// Brings the run's active page (in its session, through its alias) to the
// front of its browser; nothing when the session has none.
boost::asio::awaitable<void> activate_run_tab(std::string run_id);

}  // namespace cvn::chrome

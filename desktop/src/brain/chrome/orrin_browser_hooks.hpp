#pragma once
// What browser automation reads of Orrin's own browser: the errand of a
// run, its errand's browser, Orrin's main browser and its problem text, the
// errand's page state and the start of the errand's browser. Orrin's
// browser code fills the table (HookSlot) when it is built; until then each
// lookup answers none, 0, "" or false and says once in the log that
// Orrin's browser is not built.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/not_built.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chrome {

// An errand's entry in Orrin's table of errands with a page in its browser.
struct ErrandPageSlot {
  int kind = 0;              // 1: the person holds the errand's browser until `until_ms`
  std::int64_t until_ms = 0;  // milliseconds since 1970
};

struct OrrinBrowserHooks {
  // The errand that holds the run, none for a run that is not an errand's.
  std::function<std::optional<std::string>(brain::Brain&, const std::string& run_id)> errand_id_of_run =
      common::not_built("errand_id_of_run", "Orrin's browser");
  // The DevTools port of the errand's browser session, none without one.
  std::function<std::optional<std::uint16_t>(brain::Brain&, const std::string& errand_id)> errand_session_port =
      common::not_built("errand_session_port", "Orrin's browser");
  // The DevTools port of Orrin's main browser while its process runs.
  std::function<std::optional<std::uint16_t>(brain::Brain&)> live_browser_port =
      common::not_built("live_browser_port", "Orrin's browser");
  // The current problem text of Orrin's browser ("" when none).
  std::function<std::string(brain::Brain&)> browser_problem = common::not_built("browser_problem", "Orrin's browser");
  // Whether the errand's page is hidden because a filled field holds a secret.
  std::function<bool(brain::Brain&, const std::string& errand_id)> is_errand_page_hidden =
      common::not_built("is_errand_page_hidden", "Orrin's browser");
  std::function<std::optional<ErrandPageSlot>(brain::Brain&, const std::string& errand_id)> errand_page_slot =
      common::not_built("errand_page_slot", "Orrin's browser");
  // Drops the errand's entry from that table, under the table's own lock.
  std::function<void(brain::Brain&, const std::string& errand_id)> forget_errand_page =
      common::not_built("forget_errand_page", "Orrin's browser");
  // The errand's entry carries the take-over flag with a deadline after now_ms.
  std::function<bool(brain::Brain&, const std::string& errand_id, std::int64_t now_ms)> is_errand_browser_taken_over =
      common::not_built("is_errand_browser_taken_over", "Orrin's browser");
  // Makes Orrin's browser ready for the current errand; its port, or none
  // with the reason left as the problem text.
  std::function<boost::asio::awaitable<std::optional<std::uint16_t>>(brain::Brain&)> persona_errand_browser =
      common::not_built("persona_errand_browser", "Orrin's browser");
};

// The brain's current table.
std::shared_ptr<const OrrinBrowserHooks> orrin_browser_hooks(brain::Brain& brain);

}  // namespace cvn::chrome

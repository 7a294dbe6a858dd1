#pragma once
// After a step whose last effective call was a page action that succeeded,
// the page is read once it settled and that read is attached to the
// action's result, so the model sees the page without a step of its own.
// Every failure gives up quietly: the result keeps its own text and hint.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/settings/permission_rules.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

inline constexpr std::string_view kFreshReadPrefix =
    "\n\nPage after this action (this is your fresh read; do not read_page again to check it):\n";
inline constexpr std::string_view kReadPageHint = " Call read_page to see the new page.";

struct FreshReadSettings {
  std::chrono::milliseconds deadline{5'000};    // for the whole wait
  std::chrono::milliseconds settle{3'500};      // for one settle answer
  std::chrono::milliseconds leaving_pause{150};  // between looks while a page leaves
  std::chrono::milliseconds sleep_slice{100};   // the longest sleep between stop checks
  std::chrono::milliseconds read_limit{5'000};
};

struct StepToolCall {
  std::string name;
  boost::json::value args;
};

struct FreshReadOutcome {
  bool found = false;
  std::size_t index = 0;
  std::uint64_t ms = 0;  // from the start of the wait to the end
};

// The permission policy of the acting agent (none: the person's own),
// site choices included.
std::vector<brain::PermissionRule> tool_rules_for_agent(brain::Brain& brain, const std::optional<std::string>& agent);

// `results` are the step's tool results ({id, name, content, image?}), one
// per call in the same order; the target's is changed in place.
boost::asio::awaitable<FreshReadOutcome> read_page_after_actions(brain::Brain& brain, std::optional<std::string> agent,
                                                                 std::vector<StepToolCall> calls,
                                                                 boost::json::array& results,
                                                                 FreshReadSettings settings = {});

}  // namespace cvn::agent

#pragma once
// How the dispatcher shapes a page tool's arguments: the run claim of the
// browser, the optional element hints, the answer to a page dialog, the
// humanised-input switches, and the fixed ways JSON values become the texts
// and numbers that labels and handlers read.
#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brain/agent/run_registry.hpp"
#include "common/result.hpp"

namespace cvn::tools {

// The browser session every browser tool claims for its run.
inline constexpr std::string_view kSharedBrowserSession = "shared";
// The humanizeSpeed value that turns humanised input off.
inline constexpr std::string_view kInstantSpeed = "instant";

inline constexpr std::size_t kBrowserClaimToolCount = 23;
inline constexpr std::size_t kDesktopClaimToolCount = 13;

// The browser session "shared" for the 23 browser tools, the desktop for
// the 13 desktop tools (which the permission stage, not the dispatcher,
// claims), none for every other name.
std::optional<agent::RunClaim> tool_run_claim(std::string_view name);

// Script-like text form: null "undefined", strings as they are, numbers as
// written, booleans "true"/"false", arrays joined with "," (a null element
// empty), objects "[object Object]".
std::string json_value_to_text(const boost::json::value& v);
// "" for a value that is not truthy, else json_value_to_text.
std::string json_text_or_empty(const boost::json::value& v);
// The number form plus one half, rounded down and clamped to 32 bits; 0
// when not finite.
std::int32_t json_to_whole_number(const boost::json::value& v);

struct ScreenRegion {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRegion&) const = default;
};
// An object with all of x, y, width and height, each a finite number form.
std::optional<ScreenRegion> read_screen_region(const boost::json::value& v);

// Copies `selector`, `label` and `expect` into the page arguments when the
// call holds each as a string that is not blank (trimmed).
void add_selector_keys(boost::json::object& page_args, const boost::json::value& call_args);

// Adds `dialog` and `dialogText` from the call's `dialog` and `dialog_text`;
// the failure is the sentence the model reads instead of the page action.
Status apply_dialog_options(boost::json::object& page_args, const boost::json::value& call_args);

// Humanised input of one call: `human` on or off, and the speed value
// handed on with it.
struct Humanize {
  bool human = false;
  boost::json::value speed;
};
Humanize read_humanize(const boost::json::value& call_args, const boost::json::object& settings);

// The `k` of search_memory: for a finite non-zero number, the larger of it
// and 1 with the fraction cut off; none otherwise.
std::optional<std::uint64_t> search_memory_count(const boost::json::value& k);

}  // namespace cvn::tools

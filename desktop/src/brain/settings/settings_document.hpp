#pragma once
// The settings document: the one JSON object of the person's configuration,
// stored whole under the key `settings` of the store's local area. Every
// reader goes through settings_document_from (via read_settings_document),
// which lays the stored object over a fresh default document and brings a
// fixed set of keys into their normal form; it never fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>

namespace cvn::brain {

// The keys whose objects are merged one level deeper than the rest.
inline constexpr std::array<std::string_view, 11> kMergedSettingsObjects = {
    "keys",        "models",  "custom",  "cloud",      "userProfile",   "cliAgents",
    "cognitive",   "company", "pricing", "autoSwitch", "ravikDecisions"};

// A new default document (72 keys in their fixed order); callers own it.
boost::json::object build_default_settings();

// The document for a stored `settings` value (anything that is not an object
// reads as an empty one): stored keys laid over the defaults, the merged
// objects merged, limits clamped, effort words, switches and sign-in modes
// normalised. The stored value is not changed.
boost::json::object settings_document_from(const boost::json::value& stored);

// The stored `maxSteps` (null when absent) as a step limit 0..120; 40 when
// null or not a number.
std::int64_t read_max_steps(const boost::json::value& stored);

// "low", "high" or "minimal" stay; anything else is "medium".
std::string parse_reasoning_effort(const boost::json::value& v);
// "low", "medium", "high" or "minimal" stay; anything else is "".
std::string parse_optional_effort(const boost::json::value& v);

}  // namespace cvn::brain

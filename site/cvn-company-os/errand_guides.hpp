// Orrin's errand guides: the eight built-in procedures, the guides that fit
// an errand, the section of an errand's opening prompt and the answers of the
// tool `orrin_guide`. A guide says how to go about an errand and grants
// nothing; every text that shows one says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

namespace cvn::company_os {

struct BuiltinGuide {
    std::string_view id;  // "g_" and a word
    std::string_view title;
    std::string_view when;
    std::string_view keywords;  // English, German and Arabic, single spaces
    std::string_view steps;     // numbered lines, no line feed after the last
};

// A blank of a learned skill, written {{name}} in its body.
struct GuidePlaceholder {
    std::string name;
    std::string meaning;
};

// The fields of a skill Orrin wrote itself that the guides read; Orrin's
// state keeps them in its `skills` list, in stored order.
struct GuideSkill {
    std::string id;  // begins with "sk_"
    std::string name;
    std::string description;
    std::string body;
    std::vector<GuidePlaceholder> placeholders;
    std::string words;
    std::uint32_t uses = 0;
    std::uint32_t version = 0;
};

struct GuideToolAnswer {
    std::string text;
    std::optional<std::string> opened;  // the id of the guide the call opened
};

std::span<const BuiltinGuide> builtin_guides();
const BuiltinGuide* find_builtin_guide(std::string_view id);
std::optional<std::string> guide_line(std::string_view id, std::span<const GuideSkill> skills);
// Best first, at most `max`: the id and the title (built-in) or name (learned).
std::vector<std::pair<std::string, std::string>> guides_that_fit(std::string_view words,
                                                                 std::span<const GuideSkill> skills, std::size_t max);
// Empty when no guide fits.
std::string errand_guides_section(std::string_view words, std::span<const GuideSkill> skills);
GuideToolAnswer run_guide_tool(const boost::json::value& arguments, std::span<const GuideSkill> skills);
// Turns every "<" that would start a skill tag into U+2039, so a learned
// skill cannot close or open the block it is shown in.
std::string defuse_skill_tags(std::string_view text);

}  // namespace cvn::company_os

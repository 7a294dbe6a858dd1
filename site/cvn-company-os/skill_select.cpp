#include "cvn-company-os/skill_select.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "cvn-types/words.hpp"

namespace cvn::company_os {
namespace {

using types::decode_at;

constexpr std::array<std::string_view, 101> STOP_WORDS = {
    "the",    "and",   "for",   "with",   "that",   "this",  "from",  "into",  "onto",   "are",   "was",
    "were",   "been",  "being", "have",   "has",    "had",   "not",   "but",   "you",    "your",  "our",
    "its",    "they",  "them",  "their",  "all",    "any",   "each",  "when",  "then",   "than",  "how",
    "what",   "which", "who",   "use",    "used",   "using", "make",  "made",  "get",    "got",   "can",
    "could",  "should", "would", "will",  "may",    "might", "also",  "just",  "very",   "more",  "most",
    "some",   "such",  "one",   "two",    "new",    "per",   "via",   "about", "after",  "before", "over",
    "under",  "please", "need", "needs",  "task",   "skill", "skills", "der",  "die",    "das",   "und",
    "oder",   "ein",   "eine",  "einen",  "einem",  "einer", "mit",   "für",   "von",    "zum",   "zur",
    "ist",    "sind",  "auf",   "den",    "dem",    "des",   "wie",   "wenn",  "bei",    "nicht", "aus",
    "durch",  "über"};

constexpr std::size_t MAX_TERMS = 300;

bool is_stop_word(std::string_view w) {
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), w) != STOP_WORDS.end();
}

// Cuts the suffix `end` when what is left has more than `keep` characters.
bool cut_suffix(std::string& w, std::string_view end, std::size_t keep) {
    if (!std::string_view(w).ends_with(end)) return false;
    if (types::char_count(std::string_view(w).substr(0, w.size() - end.size())) <= keep) return false;
    w.resize(w.size() - end.size());
    return true;
}

std::string stem(std::string w) {
    for (std::string_view article : {std::string_view("\u0627\u0644"), std::string_view("\u0644\u0644")}) {
        if (std::string_view(w).starts_with(article) &&
            types::char_count(std::string_view(w).substr(article.size())) > 2) {
            w.erase(0, article.size());
            break;
        }
    }
    if (!std::string_view(w).ends_with("ss")) cut_suffix(w, "s", 2);
    for (std::string_view end : {"ing", "ed", "en", "e"})
        if (cut_suffix(w, end, 3)) break;
    return w;
}

std::set<std::string> stems_of(std::string_view text) {
    std::set<std::string> out;
    for (auto& t : task_terms(text)) out.insert(std::move(t.stem));
    return out;
}

}  // namespace

std::vector<TaskTerm> task_terms(std::string_view text) {
    std::vector<TaskTerm> terms;
    std::set<std::string> seen;
    auto take_word = [&](std::string_view raw) {
        auto lower = types::to_lower(raw);
        std::size_t chars = 0;
        bool all_digits = true;
        for (std::size_t i = 0; i < lower.size();) {
            auto d = decode_at(lower, i);
            ++chars;
            all_digits &= types::is_digit(d.cp);
            i += d.len;
        }
        if (chars < 3 || all_digits || is_stop_word(lower)) return;
        auto s = stem(lower);
        if (!seen.insert(s).second) return;
        terms.push_back({std::move(s), std::move(lower)});
    };
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size() && terms.size() < MAX_TERMS;) {
        auto d = decode_at(text, i);
        if (types::is_alnum(d.cp)) {
            if (start == std::string_view::npos) start = i;
        } else if (start != std::string_view::npos) {
            take_word(text.substr(start, i - start));
            start = std::string_view::npos;
        }
        i += d.len;
    }
    if (start != std::string_view::npos && terms.size() < MAX_TERMS) take_word(text.substr(start));
    return terms;
}

std::vector<SkillChoice> select_skills(std::string_view task_text, std::span<const SkillCandidate> skills,
                                       std::uint64_t budget, std::uint64_t max_carried) {
    const auto terms = task_terms(task_text);
    const std::size_t n = skills.size();
    std::vector<std::set<std::string>> name_stems, summary_stems;
    for (const auto& s : skills) {
        name_stems.push_back(stems_of(s.name));
        summary_stems.push_back(stems_of(s.summary));
    }

    // A term found in most skills tells them apart no better than none.
    std::vector<bool> common(terms.size(), false);
    for (std::size_t t = 0; t < terms.size(); ++t) {
        std::size_t df = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (name_stems[i].contains(terms[t].stem) || summary_stems[i].contains(terms[t].stem)) ++df;
        common[t] = 2 * df >= n && df > 2;
    }

    struct Scored {
        std::uint32_t score = 0;
        std::vector<std::string_view> name_matches, summary_matches;
    };
    std::vector<Scored> scored(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t t = 0; t < terms.size(); ++t) {
            if (common[t]) continue;
            if (name_stems[i].contains(terms[t].stem)) {
                scored[i].score += 2;
                scored[i].name_matches.push_back(terms[t].word);
            } else if (summary_stems[i].contains(terms[t].stem)) {
                scored[i].score += 1;
                scored[i].summary_matches.push_back(terms[t].word);
            }
        }
    }

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i)
        if (skills[i].tested) order.push_back(i);
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < n; ++i)
        if (!skills[i].tested && scored[i].score > 0) matching.push_back(i);
    std::stable_sort(matching.begin(), matching.end(),
                     [&](std::size_t a, std::size_t b) { return scored[a].score > scored[b].score; });
    order.insert(order.end(), matching.begin(), matching.end());
    // With few skills or nothing to choose by, every skill is worth a look.
    if (n < 3 || terms.empty()) {
        for (std::size_t i = 0; i < n; ++i)
            if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
        max_carried = std::numeric_limits<std::uint64_t>::max();
    }

    const std::string never_visited = "named only: the task does not say what it is for";
    std::vector<std::string> left_reason(n, never_visited);
    std::vector<bool> taken(n, false);
    std::vector<SkillChoice> out;
    std::uint64_t used = 0, carried = 0;
    for (auto i : order) {
        const auto& s = skills[i];
        if (s.tested) {
            out.push_back({"the skill this task tests", i, scored[i].score, false});
            used += s.size;
            taken[i] = true;
            continue;
        }
        if (carried >= max_carried) {
            left_reason[i] = fmt::format("named only: {} are already carried whole", max_carried);
            continue;
        }
        if (s.size > budget || used > budget - s.size) {
            left_reason[i] = "named only: no room to carry it whole";
            continue;
        }
        used += s.size;
        ++carried;
        taken[i] = true;
        std::string reason;
        if (scored[i].score > 0) {
            std::vector<std::string> parts;
            if (!scored[i].name_matches.empty())
                parts.push_back(fmt::format("its name says {}", fmt::join(scored[i].name_matches, ", ")));
            if (!scored[i].summary_matches.empty())
                parts.push_back(fmt::format("its summary says {}", fmt::join(scored[i].summary_matches, ", ")));
            reason = fmt::format("the task matches it: {}", fmt::join(parts, "; "));
        } else if (terms.empty()) {
            reason = "carried whole: nothing to choose by";
        } else {
            reason = fmt::format("one of the {} the employee has", n);
        }
        out.push_back({std::move(reason), i, scored[i].score, false});
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!taken[i]) out.push_back({left_reason[i], i, scored[i].score, true});
    return out;
}

}  // namespace cvn::company_os

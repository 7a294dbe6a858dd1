#include "cvn-types/decision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "cvn-types/words.hpp"

namespace cvn::types {
namespace {

bool is_id_text(std::string_view id) {
    if (id.empty() || id.size() > 24) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

bool candidates_valid(const DecisionQuestion& q) {
    if (q.facts) return false;
    if (q.candidates.empty() || q.candidates.size() > 120) return false;
    std::set<std::string_view> seen;
    for (const auto& c : q.candidates) {
        if (c.id.empty() || c.id.size() > 120 || !is_printable_ascii(c.id)) return false;
        if (c.id.find('`') != std::string::npos || c.id == "none") return false;
        if (c.description.size() > 160 || has_control_char(c.description)) return false;
        if (!seen.insert(c.id).second) return false;
    }
    return true;
}

bool question_valid(const DecisionQuestion& q) {
    switch (q.purpose) {
        case QuestionPurpose::domain: {
            if (!q.domain) return false;
            const auto* kind = find_decision_kind(q.domain->key, q.domain->version);
            if (!kind) return false;
            if (!kind->fixed_options.empty()) return q.candidates.empty() && !q.facts;
            return candidates_valid(q);
        }
        case QuestionPurpose::tool:
        case QuestionPurpose::agent:
            return !q.domain && candidates_valid(q);
        case QuestionPurpose::observation:
            return !q.domain && q.candidates.empty() && q.facts.has_value();
        case QuestionPurpose::log:
            return !q.domain && q.candidates.empty() && !q.facts;
    }
    return false;
}

const DecisionKind* question_kind(const DecisionQuestion& q) {
    if (q.purpose != QuestionPurpose::domain || !q.domain) return nullptr;
    return find_decision_kind(q.domain->key, q.domain->version);
}

bool unit_number(double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; }

constexpr std::array<std::string_view, 8> REJECTION_NAMES = {
    "missing", "malformed", "unknown_option", "bad_distribution", "not_maximum", "low_confidence",
    "low_probability", "capability"};

}  // namespace

bool validate_decision_request(const DecisionRequest& request) {
    if (request.subjects.empty() || request.subjects.size() > 6) return false;
    if (request.questions.empty() || request.questions.size() > 8) return false;
    if (request.employee) {
        const auto& e = *request.employee;
        if (e.empty() || e.size() > 64 || !is_printable_ascii(e)) return false;
    }
    std::size_t subject_bytes = 0, candidate_bytes = 0;
    for (const auto& s : request.subjects) subject_bytes += s.text.size();
    for (const auto& q : request.questions)
        for (const auto& c : q.candidates) candidate_bytes += c.id.size() + c.description.size();
    if (subject_bytes > 8000 || candidate_bytes > 24000) return false;

    std::set<std::string_view> subject_ids;
    for (const auto& s : request.subjects) {
        if (!is_id_text(s.id) || s.id == "facts") return false;
        if (trim_white_space(s.text).empty() || s.text.find('\0') != std::string::npos) return false;
        if (!subject_ids.insert(s.id).second) return false;
    }
    std::set<std::string_view> question_ids;
    for (const auto& q : request.questions) {
        if (!is_id_text(q.id) || q.id.ends_with("_effect")) return false;
        if (!question_ids.insert(q.id).second) return false;
        if (!subject_ids.contains(q.subject)) return false;
        if (!question_valid(q)) return false;
    }
    return true;
}

std::vector<std::string> decision_options(const DecisionQuestion& question) {
    std::vector<std::string> out;
    auto add_candidates = [&] {
        for (const auto& c : question.candidates) out.push_back(c.id);
        out.emplace_back("none");
    };
    auto add_fixed = [&](std::span<const DecisionOption> opts) {
        for (const auto& o : opts) out.emplace_back(o.id);
    };
    switch (question.purpose) {
        case QuestionPurpose::tool:
        case QuestionPurpose::agent:
            add_candidates();
            break;
        case QuestionPurpose::observation:
            add_fixed(observation_options());
            break;
        case QuestionPurpose::log:
            add_fixed(run_severity_options());
            break;
        case QuestionPurpose::domain:
            if (const auto* kind = question_kind(question)) {
                if (!kind->fixed_options.empty())
                    add_fixed(kind->fixed_options);
                else
                    add_candidates();
            }
            break;
    }
    return out;
}

double decision_threshold(const DecisionQuestion& question) {
    switch (question.purpose) {
        case QuestionPurpose::tool:
        case QuestionPurpose::agent:
            return 0.9;
        case QuestionPurpose::observation:
            return 0.8;
        case QuestionPurpose::log:
            return 0.75;
        case QuestionPurpose::domain:
            if (const auto* kind = question_kind(question)) return kind->min_confidence;
            return 0.9;
    }
    return 0.9;
}

std::string_view rejection_code_name(std::uint8_t code) {
    return code < REJECTION_NAMES.size() ? REJECTION_NAMES[code] : std::string_view{};
}

AnswerVerdict check_decision_answer(const DecisionRequest& request, const DecisionAnswer& answer) {
    auto it = std::find_if(request.questions.begin(), request.questions.end(),
                           [&](const DecisionQuestion& q) { return q.id == answer.question; });
    if (it == request.questions.end()) return VerdictRejected{0};
    const auto& question = *it;
    if (!validate_decision_request(request)) return VerdictRejected{1};
    if (!answer.choice) return VerdictRejected{0};
    const auto& choice = *answer.choice;

    auto options = decision_options(question);
    if (std::find(options.begin(), options.end(), choice) == options.end()) return VerdictRejected{2};

    if (answer.probabilities.size() != options.size()) return VerdictRejected{3};
    double sum = 0, max = 0;
    for (const auto& o : options) {
        auto p = answer.probabilities.find(o);
        if (p == answer.probabilities.end() || !unit_number(p->second)) return VerdictRejected{3};
        sum += p->second;
        max = std::max(max, p->second);
    }
    if (std::fabs(sum - 1.0) > 0.01) return VerdictRejected{3};
    const double p = answer.probabilities.at(choice);
    const double n = static_cast<double>(options.size());

    if (max > p + 0.000000001) return VerdictRejected{4};
    if (answer.effect_probability && !unit_number(*answer.effect_probability)) return VerdictRejected{1};

    // How far the best option stands above an even spread over the options.
    double confidence = options.size() > 1 ? (max - 1.0 / n) / (1.0 - 1.0 / n) : max;
    confidence = std::clamp(confidence, 0.0, 1.0);
    if (answer.confidence) {
        if (!unit_number(*answer.confidence)) return VerdictRejected{1};
        confidence = std::min(confidence, *answer.confidence);
    }

    const double threshold = decision_threshold(question);
    if (confidence < threshold) return VerdictRejected{5};
    if (p < threshold) return VerdictRejected{6};
    if (choice == "none") return VerdictNoneChosen{confidence};
    if (question.purpose == QuestionPurpose::observation && choice == "safe_retry" &&
        !(question.facts && question.facts->read_only && question.facts->retry_allowed))
        return VerdictRejected{7};
    return VerdictChosen{choice, confidence, p};
}

}  // namespace cvn::types

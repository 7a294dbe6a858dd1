// The vocabulary of questions to the decision adviser Ravik: the request with
// its subjects and questions, the registry of decision kinds, the shape check
// of a request and the check of an answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/record.hpp"

namespace cvn::types {

enum class QuestionPurpose : std::uint8_t { tool = 0, agent = 1, observation = 2, log = 3, domain = 4 };
constexpr auto record_enum(QuestionPurpose) {
    return cvn::enum_names<QuestionPurpose>({{QuestionPurpose::tool, "tool"},
                                             {QuestionPurpose::agent, "agent"},
                                             {QuestionPurpose::observation, "observation"},
                                             {QuestionPurpose::log, "log"},
                                             {QuestionPurpose::domain, "domain"}});
}

struct DecisionSubject {
    std::string id;
    std::string text;

    static constexpr auto record() {
        return cvn::record<DecisionSubject>("DecisionSubject", cvn::field("id", &DecisionSubject::id, cvn::required),
                                            cvn::field("text", &DecisionSubject::text, cvn::required));
    }
};

struct DecisionCandidate {
    std::string id;
    std::string description;

    static constexpr auto record() {
        return cvn::record<DecisionCandidate>("DecisionCandidate",
                                              cvn::field("id", &DecisionCandidate::id, cvn::required),
                                              cvn::field("description", &DecisionCandidate::description, cvn::required));
    }
};

struct DecisionFacts {
    bool read_only = false;
    bool retry_allowed = false;
    std::uint8_t attempt = 0;

    static constexpr auto record() {
        return cvn::record<DecisionFacts>("DecisionFacts", cvn::field("read_only", &DecisionFacts::read_only, cvn::required),
                                          cvn::field("retry_allowed", &DecisionFacts::retry_allowed, cvn::required),
                                          cvn::field("attempt", &DecisionFacts::attempt, cvn::required));
    }
};

struct DecisionDomainRef {
    std::string key;
    std::uint16_t version = 1;

    static constexpr auto record() {
        return cvn::record<DecisionDomainRef>("DecisionDomainRef",
                                              cvn::field("key", &DecisionDomainRef::key, cvn::required),
                                              cvn::field("version", &DecisionDomainRef::version, cvn::required));
    }
};

struct DecisionQuestion {
    std::string id;
    QuestionPurpose purpose = QuestionPurpose::tool;
    std::string subject;
    std::vector<DecisionCandidate> candidates;
    std::optional<DecisionFacts> facts;       // written as null when absent
    std::optional<DecisionDomainRef> domain;  // key left out when absent

    static constexpr auto record() {
        return cvn::record<DecisionQuestion>(
            "DecisionQuestion", cvn::field("id", &DecisionQuestion::id, cvn::required),
            cvn::field("purpose", &DecisionQuestion::purpose, cvn::required),
            cvn::field("subject", &DecisionQuestion::subject, cvn::required),
            cvn::field("candidates", &DecisionQuestion::candidates), cvn::field("facts", &DecisionQuestion::facts),
            cvn::field("domain", &DecisionQuestion::domain, cvn::skip_if_none));
    }
};

struct DecisionRequest {
    std::vector<DecisionSubject> subjects;
    std::vector<DecisionQuestion> questions;
    std::optional<std::string> employee;  // written as null when absent

    static constexpr auto record() {
        return cvn::record<DecisionRequest>("DecisionRequest",
                                            cvn::field("subjects", &DecisionRequest::subjects, cvn::required),
                                            cvn::field("questions", &DecisionRequest::questions, cvn::required),
                                            cvn::field("employee", &DecisionRequest::employee));
    }
};

// Ravik's answer to one question. The array form of the record holds the
// members in this order.
struct DecisionAnswer {
    std::string question;
    std::optional<std::string> choice;
    std::map<std::string, double> probabilities;  // ordered by option id
    std::optional<double> confidence;
    std::optional<double> effect_probability;

    static constexpr auto record() {
        return cvn::record<DecisionAnswer>("DecisionAnswer",
                                           cvn::field("question", &DecisionAnswer::question, cvn::required),
                                           cvn::field("choice", &DecisionAnswer::choice),
                                           cvn::field("probabilities", &DecisionAnswer::probabilities),
                                           cvn::field("confidence", &DecisionAnswer::confidence),
                                           cvn::field("effect_probability", &DecisionAnswer::effect_probability));
    }
};

// What one answer cost: the tokens read and the price in millionths, as the
// service reports them (`estimated` when the price is a guess).
struct DecisionUsage {
    std::uint32_t input_tokens = 0;
    std::int64_t cost_micros = 0;
    bool estimated = false;

    static constexpr auto record() {
        return cvn::record<DecisionUsage>("DecisionUsage",
                                          cvn::field("input_tokens", &DecisionUsage::input_tokens, cvn::required),
                                          cvn::field("cost_micros", &DecisionUsage::cost_micros, cvn::required),
                                          cvn::field("estimated", &DecisionUsage::estimated, cvn::required));
    }
};

// Why the service gave no answer of its own.
enum class UnavailableReason : std::uint8_t { rate_limited, daily_cap, no_connection, policy, timeout, upstream, malformed };
constexpr auto record_enum(UnavailableReason) {
    return cvn::enum_names<UnavailableReason>({{UnavailableReason::rate_limited, "rate_limited"},
                                               {UnavailableReason::daily_cap, "daily_cap"},
                                               {UnavailableReason::no_connection, "no_connection"},
                                               {UnavailableReason::policy, "policy"},
                                               {UnavailableReason::timeout, "timeout"},
                                               {UnavailableReason::upstream, "upstream"},
                                               {UnavailableReason::malformed, "malformed"}});
}

// The service's whole answer; every key may be missing.
struct DecideResponse {
    std::vector<DecisionAnswer> answers;
    std::string model;
    std::string provider;
    std::string prompt_version;
    DecisionUsage usage;
    std::optional<UnavailableReason> unavailable;

    static constexpr auto record() {
        return cvn::record<DecideResponse>("DecideResponse", cvn::field("answers", &DecideResponse::answers),
                                           cvn::field("model", &DecideResponse::model),
                                           cvn::field("provider", &DecideResponse::provider),
                                           cvn::field("prompt_version", &DecideResponse::prompt_version),
                                           cvn::field("usage", &DecideResponse::usage),
                                           cvn::field("unavailable", &DecideResponse::unavailable));
    }
};

struct DecisionOption {
    std::string_view id;
    std::string_view description;
};

// The family of a decision kind; the adviser client picks the setting that
// switches a kind on by it.
enum class DecisionDomain : std::uint8_t {
    tamsel = 0,
    employee = 1,
    erp = 2,
    crm = 3,
    itsm = 4,
    sre = 5,
    security = 6,
    mcp = 7,
    finance = 8,
    knowledge = 9,
    computer = 10,
    risk = 11,
    optimization = 12,
};

struct DecisionKind {
    std::string_view name;
    std::uint16_t version = 1;
    std::optional<std::uint32_t> cache_seconds;
    std::string_view prompt;  // "`{s}`" names the subject
    std::span<const DecisionOption> fixed_options;  // empty: the caller lists candidates
    std::string_view none_meaning;                  // set when fixed_options is empty
    double min_confidence = 0.9;
    DecisionDomain domain = DecisionDomain::tamsel;
};

std::span<const DecisionKind> decision_kinds();  // the 26 registered kinds
std::span<const DecisionOption> observation_options();
std::span<const DecisionOption> run_severity_options();

// The registered kind with exactly this name and version, or nullptr.
const DecisionKind* find_decision_kind(std::string_view name, std::uint16_t version);

bool validate_decision_request(const DecisionRequest& request);
std::vector<std::string> decision_options(const DecisionQuestion& question);
double decision_threshold(const DecisionQuestion& question);

struct VerdictChosen {
    std::string option;
    double confidence = 0;
    double probability = 0;
};
struct VerdictNoneChosen {
    double confidence = 0;
};
struct VerdictRejected {
    std::uint8_t code = 0;
};
using AnswerVerdict = std::variant<VerdictChosen, VerdictNoneChosen, VerdictRejected>;

// The short names of the rejection codes 0 to 7, as decision logs write them.
std::string_view rejection_code_name(std::uint8_t code);

AnswerVerdict check_decision_answer(const DecisionRequest& request, const DecisionAnswer& answer);

}  // namespace cvn::types

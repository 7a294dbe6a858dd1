// Which of an agent's skills go into its prompt whole for a task, which are
// only named, and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::company_os {

struct TaskTerm {
    std::string stem;  // the form that is compared
    std::string word;  // the lower-cased word as it stood
};

struct SkillCandidate {
    std::string name;
    std::string summary;
    std::uint64_t size = 0;  // what carrying it whole costs, in the caller's unit
    bool tested = false;     // the task tests this very skill
};

struct SkillChoice {
    std::string reason;
    std::size_t index = 0;  // position in the input list
    std::uint32_t score = 0;
    bool named_only = false;
};

std::vector<TaskTerm> task_terms(std::string_view text);

// Carried skills first, in the order they were taken, then the named-only
// skills in input order; every input skill exactly once.
std::vector<SkillChoice> select_skills(std::string_view task_text, std::span<const SkillCandidate> skills,
                                       std::uint64_t budget, std::uint64_t max_carried);

}  // namespace cvn::company_os

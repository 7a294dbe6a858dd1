#include "cvn-company-os/skill_select.hpp"

#include <gtest/gtest.h>

namespace cvn::company_os {
namespace {

std::vector<std::string> stems(std::string_view text) {
    std::vector<std::string> out;
    for (auto& t : task_terms(text)) out.push_back(t.stem);
    return out;
}

TEST(TaskTerms, CutsLowerCasesFiltersAndStems) {
    struct Case {
        std::string_view text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"Reports report REPORT", {"report"}},
        {"processing process", {"process"}},
        {"class glasses", {"class", "glass"}},
        {"booked booking books", {"book"}},
        {"thing fine added painted", {"thing", "fine", "added", "paint"}},  // an ending needs more than 3 characters left
        {"opened", {"open"}},
        {"الفاتورة فاتورة للعميل", {"فاتورة", "عميل"}},
        {"please do it for the task", {}},
        {"2024 12345 a1b2", {"a1b2"}},
        {"Übergabe-Bericht über", {"übergab", "bericht"}},
    };
    for (const auto& c : cases) EXPECT_EQ(stems(c.text), c.want) << c.text;
    auto terms = task_terms("Invoices");
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].stem, "invoic");
    EXPECT_EQ(terms[0].word, "invoices");

    std::string many;
    for (int i = 0; i < 400; ++i) many += "word" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26)) + " ";
    EXPECT_EQ(task_terms(many).size(), 300u);
}

SkillCandidate skill(std::string name, std::string summary = {}, std::uint64_t size = 10, bool tested = false) {
    return {std::move(name), std::move(summary), size, tested};
}

struct Line {
    std::size_t index;
    bool named_only;
    std::string reason;
    bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{" << l.index << ", " << l.named_only << ", \"" << l.reason << "\"}";
}

std::vector<Line> lines(const std::vector<SkillChoice>& choices) {
    std::vector<Line> out;
    for (const auto& c : choices) out.push_back({c.index, c.named_only, c.reason});
    return out;
}

TEST(SelectSkills, TwoSkillsAreBothVisited) {
    const std::vector<SkillCandidate> skills{skill("Monthly invoices", "Send the invoices"), skill("Travel")};
    EXPECT_EQ(lines(select_skills("Check the invoices for March", skills, 100, 3)),
              (std::vector<Line>{{0, false, "the task matches it: its name says invoices"},
                                 {1, false, "one of the 2 the employee has"}}));
    // Out of room for the second one.
    EXPECT_EQ(lines(select_skills("Check the invoices for March", skills, 15, 3)),
              (std::vector<Line>{{0, false, "the task matches it: its name says invoices"},
                                 {1, true, "named only: no room to carry it whole"}}));
}

TEST(SelectSkills, NothingToChooseByCarriesInInputOrder) {
    const std::vector<SkillCandidate> skills{skill("A"), skill("B"), skill("C"), skill("D")};
    EXPECT_EQ(lines(select_skills("please do it", skills, 25, 1)),
              (std::vector<Line>{{0, false, "carried whole: nothing to choose by"},
                                 {1, false, "carried whole: nothing to choose by"},
                                 {2, true, "named only: no room to carry it whole"},
                                 {3, true, "named only: no room to carry it whole"}}));
}

TEST(SelectSkills, ScoresRankAndLimit) {
    std::vector<SkillCandidate> skills{
        skill("Payroll", "monthly salary run"),                   // 0: summary "salary" 1
        skill("Salary review", "yearly salary and payroll talk"),  // 1: name "salary" 2 + summary "payroll" 1
        skill("Unrelated", "nothing here"),                        // 2
        skill("Salary export", "export salary data"),              // 3: name 2 + summary 0 ("export" not asked)
        skill("Bonus payroll", "bonus"),                           // 4: name "payroll" 2
        skill("Payroll audit", "check salary"),                    // 5: name "payroll" 2 + summary "salary" 1
    };
    // "salary" and "payroll" each occur in more than half of the six skills
    // and in more than two: they count for nothing. "bonus" decides.
    EXPECT_EQ(lines(select_skills("salary payroll bonus", skills, 1000, 3)),
              (std::vector<Line>{{4, false, "the task matches it: its name says bonus"},
                                 {0, true, "named only: the task does not say what it is for"},
                                 {1, true, "named only: the task does not say what it is for"},
                                 {2, true, "named only: the task does not say what it is for"},
                                 {3, true, "named only: the task does not say what it is for"},
                                 {5, true, "named only: the task does not say what it is for"}}));

    // A name match scores 2 and is not counted again in the summary; equal
    // scores (0, 2, 3) keep input order; the carried limit names the rest.
    skills = {skill("Audit", "audit the books"), skill("Ledger audit", "ledger"), skill("Ledger", "close"),
              skill("Audit trail"), skill("Ledger close", "audit"), skill("Other"),
              skill("Filler one"),   skill("Filler two"), skill("Filler three"), skill("Filler four")};
    auto out = select_skills("audit ledger", skills, 1000, 3);
    EXPECT_EQ(lines(out), (std::vector<Line>{{1, false, "the task matches it: its name says audit, ledger"},
                                             {4, false, "the task matches it: its name says ledger; its summary says audit"},
                                             {0, false, "the task matches it: its name says audit"},
                                             {2, true, "named only: 3 are already carried whole"},
                                             {3, true, "named only: 3 are already carried whole"},
                                             {5, true, "named only: the task does not say what it is for"},
                                             {6, true, "named only: the task does not say what it is for"},
                                             {7, true, "named only: the task does not say what it is for"},
                                             {8, true, "named only: the task does not say what it is for"},
                                             {9, true, "named only: the task does not say what it is for"}}));
    EXPECT_EQ(out[0].score, 4u);
    EXPECT_EQ(out[1].score, 3u);  // name "ledger" 2, summary "audit" 1
    EXPECT_EQ(out[2].score, 2u);
    EXPECT_EQ(out[3].score, 2u);
}

TEST(SelectSkills, TestedSkillIsAlwaysCarried) {
    const std::vector<SkillCandidate> skills{skill("Deploy", "ship it", 50), skill("Rollback", "undo", 500, true),
                                             skill("Notes", "deploy notes", 10)};
    EXPECT_EQ(lines(select_skills("deploy the release", skills, 100, 3)),
              (std::vector<Line>{{1, false, "the skill this task tests"},
                                 {0, true, "named only: no room to carry it whole"},
                                 {2, true, "named only: no room to carry it whole"}}));
    EXPECT_TRUE(select_skills("anything", {}, 10, 3).empty());
}

TEST(SelectSkills, MatchReasonListsNameAndSummaryWords) {
    const std::vector<SkillCandidate> skills{skill("Invoice reminders", "overdue customers by mail"), skill("X"),
                                             skill("Y")};
    auto out = select_skills("Remind overdue customers about the invoice", skills, 100, 3);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].reason, "the task matches it: its name says invoice; its summary says overdue, customers");
    EXPECT_EQ(out[0].score, 4u);
}

}  // namespace
}  // namespace cvn::company_os

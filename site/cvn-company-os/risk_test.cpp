#include "cvn-company-os/risk.hpp"

#include <gtest/gtest.h>

namespace cvn::company_os {
namespace {

TEST(ClassifyToolRisk, JudgesByNameAndConnectorVerb) {
    struct Case {
        std::string_view name;
        RiskLevel level;
        std::string_view reason;
    };
    const Case cases[] = {
        {"mcp__hubspot__list_contacts", 0, "connector read verb"},
        {"mcp__hubspot__list_and_delete_contacts", 5, "connector delete verb"},
        {"mcp__x__get_or_list_items", 0, "connector read verb"},
        {"mcp__x__list_and_or_get", 6, "unknown connector verb"},  // only conjunctions left out, then a read
        {"mcp__x__get_replace_permissions", 4, "connector authority verb"},
        {"mcp__x__list_and", 0, "connector read verb"},  // the last word is never a conjunction
        {"mcp__stripe__create_refund", 3, "connector money verb"},
        {"mcp__github__add_member", 4, "connector authority verb"},
        {"mcp__slack__post_message", 2, "connector communication verb"},
        {"mcp__notion__update_page", 6, "connector write; the far system's change cannot be undone from here"},
        {"mcp__x__check_out_cart", 3, "connector money verb"},
        {"mcp__x__list_itemsThenDelete", 5, "connector delete verb"},
        {"mcp__x__frobnicate", 6, "unknown connector verb"},
        {"mcp__x__", 6, "unnamed connector tool"},
        {"mcp__x", 6, "unknown tool"},
        {"mcp__", 6, "unknown tool"},
        {"abc", 6, "unknown tool"},
        {"", 6, "unnamed tool"},
        {"   ", 6, "unnamed tool"},
        {"  read_page  ", 0, "catalogue read tool"},
        {"click_at", 2, "acts on a web page; a form can reach anyone"},
        {"write_file", 6, "may overwrite a file; no before-image is kept"},
        {"open_skill", 0, "reads an approved procedure of the employee's, or a file of it"},
        {"skill.carry", 0, "an approved procedure was in the prompt; nothing ran"},
        {"run_command", 6, "a shell command"},
        {"space__list_files", 0, "reads a retained cloud computer"},
        {"space__write_file", 6, "may change files, processes or external services on a cloud computer"},
        {"space__create", 3, "allocates paid cloud compute"},
        {"save_artifact", 1, "keeps a file inside the workspace; earlier versions are kept"},
        {"schedule_task", 1, "sets up work to run later; a person approves it, and it can be ended"},
        {"handoff_to_employee", 1, "hands work to a colleague; the child task can be stopped"},
        {"report_mission_progress", 1, "a claim a person must accept before it counts"},
        {"something_else", 6, "unknown tool"},
    };
    for (const auto& c : cases) {
        auto r = classify_tool_risk(c.name);
        EXPECT_EQ(r.level, c.level) << "[" << c.name << "]";
        EXPECT_EQ(r.reason, c.reason) << "[" << c.name << "]";
    }
}

TEST(SnakeCaseName, SplitsCamelCase) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {{"sendEmail", "send_Email"},       {"HTTPServer", "HTTP_Server"},
                          {"list2Items", "list2_Items"},     {"Already", "Already"},
                          {"ABC", "ABC"},                    {"getHTTP", "get_HTTP"},
                          {"with_under_Score", "with_under_Score"}};
    for (const auto& c : cases) EXPECT_EQ(snake_case_name(c.in), c.out) << c.in;
}

TEST(RiskLevelLabel, NamesEveryLevel) {
    EXPECT_EQ(risk_level_label(0), "Read only");
    EXPECT_EQ(risk_level_label(4), "Authority change");
    EXPECT_EQ(risk_level_label(6), "Irreversible or unknown");
    EXPECT_EQ(risk_level_label(7), "");
}

}  // namespace
}  // namespace cvn::company_os

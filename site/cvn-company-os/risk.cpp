#include "cvn-company-os/risk.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "cvn-company-os/tool_words.hpp"
#include "cvn-types/words.hpp"

namespace cvn::company_os {
namespace {

constexpr std::array<std::string_view, 7> LEVEL_LABELS = {
    "Read only", "Reversible", "External communication", "Financial", "Authority change", "Data destructive",
    "Irreversible or unknown"};

constexpr std::array<std::string_view, 19> CATALOGUE_READ_TOOLS = {
    "read_page",   "find_text", "read_selection", "navigate",  "go_back",     "get_current_url", "scroll",
    "screenshot",  "screenshot_elements", "move_mouse", "open_tab", "list_tabs", "switch_tab",   "close_tab",
    "wait",        "read_file", "list_controls",  "take_screenshot", "ask_ravik"};
constexpr std::array<std::string_view, 6> WEB_ACTION_TOOLS = {"click",         "click_at",  "fill",
                                                              "select_option", "press_key", "upload_image"};
constexpr std::array<std::string_view, 18> READ_VERBS = {
    "search", "list", "get",    "read",   "find",  "fetch",  "query",   "lookup", "describe",
    "count",  "show", "view",   "download", "export", "check", "status", "preview", "retrieve"};
constexpr std::array<std::string_view, 6> CONJUNCTIONS = {"and", "or", "then", "plus", "else", "otherwise"};
constexpr std::array<std::string_view, 14> MONEY_VERBS = {"pay",      "purchase", "buy",     "order",  "transfer",
                                                          "refund",   "charge",   "invoice", "checkout", "withdraw",
                                                          "deposit",  "payout",   "bill",    "subscribe"};
constexpr std::array<std::string_view, 13> MONEY_NOUNS = {"purchase", "purchases", "payment", "payments", "invoice",
                                                          "invoices", "refund",    "refunds", "payout",   "payouts",
                                                          "checkout", "order",     "orders"};
constexpr std::array<std::string_view, 7> AUTHORITY_VERBS = {"grant", "revoke", "permission", "permissions",
                                                             "role",  "roles",  "rotate"};
constexpr std::array<std::string_view, 8> AUTHORITY_NOUNS = {"permission", "permissions", "role",   "roles",
                                                             "admin",      "apikey",      "member", "members"};
constexpr std::array<std::string_view, 9> DELETE_VERBS = {"delete",  "remove", "drop", "purge", "destroy",
                                                          "erase",   "truncate", "wipe", "trash"};
constexpr std::array<std::string_view, 15> COMMUNICATION_VERBS = {
    "send",    "reply",  "forward", "post",  "publish", "share",     "notify",  "message",
    "email",   "tweet",  "comment", "submit", "broadcast", "announce", "invite"};
constexpr std::array<std::string_view, 28> WRITE_VERBS = {
    "create", "update", "add",      "set",    "edit",   "modify", "patch",    "upsert", "move",   "rename",
    "assign", "tag",    "label",    "mark",   "complete", "close", "open",    "write",  "draft",  "save",
    "upload", "import", "insert",   "append", "archive", "restore", "schedule", "book"};

struct NamedRule {
    std::span<const std::string_view> names;
    ToolRisk risk;
};

constexpr std::array<std::string_view, 2> SHELL_TOOLS = {"run_command", "execute_command"};
constexpr std::array<std::string_view, 5> SPACE_CHANGE_TOOLS = {"space__exec", "space__stop", "space__write_file",
                                                                "space__browser_open", "space__desktop_action"};
constexpr std::array<std::string_view, 2> SPACE_PAID_TOOLS = {"space__start", "space__create"};
constexpr std::array<std::string_view, 4> SPACE_READ_TOOLS = {"space__status", "space__observe", "space__read_file",
                                                              "space__list_files"};
constexpr std::array<std::string_view, 1> WRITE_FILE = {"write_file"};
constexpr std::array<std::string_view, 1> OPEN_SKILL = {"open_skill"};
constexpr std::array<std::string_view, 1> SKILL_CARRY = {"skill.carry"};
constexpr std::array<std::string_view, 1> SAVE_ARTIFACT = {"save_artifact"};
constexpr std::array<std::string_view, 1> SCHEDULE_TASK = {"schedule_task"};
constexpr std::array<std::string_view, 1> HANDOFF = {"handoff_to_employee"};
constexpr std::array<std::string_view, 1> MISSION_PROGRESS = {"report_mission_progress"};

// The program's own tools, by exact name, in the order the rules are tried.
const std::array<NamedRule, 13> NAMED_RULES = {{
    {CATALOGUE_READ_TOOLS, {"catalogue read tool", 0}},
    {WEB_ACTION_TOOLS, {"acts on a web page; a form can reach anyone", 2}},
    {WRITE_FILE, {"may overwrite a file; no before-image is kept", 6}},
    {OPEN_SKILL, {"reads an approved procedure of the employee's, or a file of it", 0}},
    {SKILL_CARRY, {"an approved procedure was in the prompt; nothing ran", 0}},
    {SHELL_TOOLS, {"a shell command", 6}},
    {SPACE_CHANGE_TOOLS, {"may change files, processes or external services on a cloud computer", 6}},
    {SPACE_PAID_TOOLS, {"allocates paid cloud compute", 3}},
    {SPACE_READ_TOOLS, {"reads a retained cloud computer", 0}},
    {SAVE_ARTIFACT, {"keeps a file inside the workspace; earlier versions are kept", 1}},
    {SCHEDULE_TASK, {"sets up work to run later; a person approves it, and it can be ended", 1}},
    {HANDOFF, {"hands work to a colleague; the child task can be stopped", 1}},
    {MISSION_PROGRESS, {"a claim a person must accept before it counts", 1}},
}};

// Judges the words of a connector tool's name.
ToolRisk classify_words(std::vector<std::string_view> words) {
    // "get_replace_x" is judged as "replace_x": a replace is no read.
    if (words.size() >= 2 && is_one_of(words[0], READ_VERBS) && words[1] == "replace") words.erase(words.begin());
    if (words.empty()) return {"unnamed connector tool", 6};
    const auto first = words.front();
    if (words.size() >= 2 && first == "check" && words[1] == "out") return {"connector money verb", 3};
    if (is_one_of(first, READ_VERBS)) {
        if (words.size() == 1) return {"connector read verb", 0};
        // "list_and_delete" is judged by its delete; a chain of reads stays a read.
        for (std::size_t i = 1; i + 1 < words.size(); ++i) {
            if (!is_one_of(words[i], CONJUNCTIONS)) continue;
            if (is_one_of(words[i + 1], READ_VERBS)) continue;
            std::vector<std::string_view> rest;
            for (auto j = i; j < words.size(); ++j)
                if (!is_one_of(words[j], CONJUNCTIONS)) rest.push_back(words[j]);
            // The rest holds no conjunction, so this goes one level deep at most.
            auto risk = classify_words(std::move(rest));
            if (risk.level == 0) return {"unknown connector verb", 6};
            return risk;
        }
        return {"connector read verb", 0};
    }
    auto any_in = [&](std::span<const std::string_view> list) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return is_one_of(w, list); });
    };
    if (is_one_of(first, MONEY_VERBS) || any_in(MONEY_NOUNS)) return {"connector money verb", 3};
    if (is_one_of(first, AUTHORITY_VERBS) || any_in(AUTHORITY_NOUNS)) return {"connector authority verb", 4};
    if (is_one_of(first, DELETE_VERBS)) return {"connector delete verb", 5};
    if (is_one_of(first, COMMUNICATION_VERBS)) return {"connector communication verb", 2};
    if (is_one_of(first, WRITE_VERBS)) return {"connector write; the far system's change cannot be undone from here", 6};
    return {"unknown connector verb", 6};
}

}  // namespace

std::string_view risk_level_label(RiskLevel level) {
    return level < LEVEL_LABELS.size() ? LEVEL_LABELS[level] : std::string_view{};
}

ToolRisk classify_connector_verb(std::string_view tool_part) {
    const auto words = ascii_words(tool_part);
    return classify_words(std::vector<std::string_view>(words.begin(), words.end()));
}

std::string snake_case_name(std::string_view text) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i > 0 && upper(c)) {
            char prev = text[i - 1];
            bool next_lower = i + 1 < text.size() && lower(text[i + 1]);
            if (lower(prev) || digit(prev) || (upper(prev) && next_lower)) out.push_back('_');
        }
        out.push_back(c);
    }
    return out;
}

ToolRisk classify_tool_risk(std::string_view tool_name) {
    const auto name = types::trim_white_space(tool_name);
    if (name.empty()) return {"unnamed tool", 6};
    for (const auto& rule : NAMED_RULES)
        if (is_one_of(name, rule.names)) return rule.risk;
    if (name.size() < 5) return {"unknown tool", 6};
    if (auto part = connector_tool_part(name)) {
        auto risk = classify_connector_verb(part->tool);
        if (risk.level == 0) {
            // A camelCase name hides its later verbs from the word cut.
            auto again = classify_connector_verb(snake_case_name(part->tool));
            if (again.level > 0) return again;
        }
        return risk;
    }
    return {"unknown tool", 6};
}

}  // namespace cvn::company_os

#include "cvn-company-os/capability.hpp"

#include <gtest/gtest.h>

#include <set>

namespace cvn::company_os {
namespace {

TEST(Capabilities, CatalogueAndAliases) {
    EXPECT_EQ(capabilities().size(), 47u);
    std::set<std::string_view> ids;
    for (const auto& c : capabilities()) EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    const auto* w = find_capability(" files.write ");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->id, "file.write");
    EXPECT_EQ(w->level, 4);
    EXPECT_EQ(find_capability("chat.post")->id, "message.send");
    EXPECT_EQ(find_capability("records.delete")->label, "Delete records");
    EXPECT_EQ(find_capability("email"), nullptr);
}

TEST(ClassifyToolCapability, ReadsConnectorAndVerb) {
    struct Case {
        std::string_view tool;
        std::string_view capability;  // empty: none
        std::string_view connector_label;  // empty: no connector
        std::string_view label;
        RiskLevel risk;
    };
    const Case cases[] = {
        {"mcp__gmail__search_messages", "email.search", "Gmail", "search messages", 0},
        {"mcp__gmail__read_message", "email.read", "Gmail", "read message", 0},
        {"mcp__gmail__send_email", "email.send", "Gmail", "send email", 2},
        {"mcp__gmail__create_draft", "email.draft", "Gmail", "create draft", 6},
        {"mcp__gmail__delete_thread", "records.delete", "Gmail", "delete thread", 5},
        {"mcp__hubspot__send_sequence", "email.send", "HubSpot", "send sequence", 2},
        {"mcp__hubspot__update_deal", "crm.write", "HubSpot", "update deal", 6},
        {"mcp__odoo__create_purchase_order", "erp.purchase_order", "Odoo", "create purchase order", 3},
        {"mcp__odoo__create_invoice", "", "Odoo", "create invoice", 3},
        {"mcp__stripe__create_refund", "payments.charge", "Stripe", "create refund", 3},
        {"mcp__stripe__refund_charge", "payments.charge", "Stripe", "refund charge", 3},
        {"mcp__github__add_member", "code.repository", "GitHub", "add member", 4},
        {"mcp__gdrive__download_file", "drive.read", "Google Drive", "download file", 0},
        {"mcp__gdrive__search_files", "drive.search", "Google Drive", "search files", 0},
        {"mcp__notion__create_page", "document.create", "Notion", "create page", 6},
        {"mcp__gcal__book_meeting", "calendar.create", "Google Calendar", "book meeting", 6},
        {"mcp__slack__post_message", "message.send", "Slack", "post message", 2},
        {"mcp__slack__list_channels", "message.read", "Slack", "list channels", 0},
        {"mcp__xero__send_invoice", "accounting.write", "Xero", "send invoice", 3},
        {"mcp__catalog__list_items", "suppliers.search", "Catalogue", "list items", 0},
        {"mcp__grafana__create_dashboard", "", "Grafana", "create dashboard", 6},
        // A read-level capability cannot cover a write that cannot be undone.
        {"mcp__sheets__get_and_update_rows", "", "Google Sheets", "get and update rows", 6},
        {"mcp__unknownsrv__list_things", "", "Unknownsrv", "list things", 0},
        {"mcp__my-tool.srv__list_things", "", "My tool srv", "list things", 0},
        {"run_command", "shell.execute", "", "run command", 6},
        {"space__status", "computer.manage", "", "space status", 0},
        {"space__browser_open", "browser.navigate", "", "space browser open", 6},
        {"email.send", "email.send", "", "email send", 6},
        {"custom_tool", "", "", "custom tool", 6},
        {"   ", "", "", "", 6},
    };
    for (const auto& c : cases) {
        auto r = classify_tool_capability(c.tool);
        EXPECT_EQ(r.capability ? r.capability->id : std::string_view{}, c.capability) << c.tool;
        EXPECT_EQ(r.connector ? std::string_view(r.connector->label) : std::string_view{}, c.connector_label) << c.tool;
        EXPECT_EQ(r.label, c.label) << c.tool;
        EXPECT_EQ(r.risk_level, c.risk) << c.tool;
    }
    auto gmail = classify_tool_capability("mcp__GMail__list_labels");
    ASSERT_TRUE(gmail.connector);
    EXPECT_EQ(gmail.connector->id, "gmail");
    EXPECT_EQ(gmail.connector->kind, ConnectorKind::email);
    EXPECT_EQ(connector_kind_string(*gmail.connector->kind), "email");
    EXPECT_FALSE(classify_tool_capability("mcp__unknownsrv__x").connector->kind);
}

TEST(ReadableName, SplitsAndCapitalizes) {
    EXPECT_EQ(readable_name("  send-email.now__x ", false), "send email now x");
    EXPECT_EQ(readable_name("übersicht_tool", true), "Übersicht tool");
    EXPECT_EQ(readable_name("___", true), "");
}

}  // namespace
}  // namespace cvn::company_os

#include "cvn-company-os/capability.hpp"

#include <array>
#include <vector>

#include <utf8proc.h>

#include "cvn-company-os/tool_words.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"

namespace cvn::company_os {
namespace {

struct ConnectorAlias {
    std::string_view server;
    std::string_view label;
    ConnectorKind kind;
};

struct OwnTool {
    std::string_view name;
    std::string_view capability;
};

constexpr std::string_view ALIASES_FILE_READ[] = {"files.read"};
constexpr std::string_view ALIASES_FILE_WRITE[] = {"files.write"};
constexpr std::string_view ALIASES_BROWSER_NAVIGATE[] = {"web.research"};
constexpr std::string_view ALIASES_BROWSER_INTERACT[] = {"web.forms"};
constexpr std::string_view ALIASES_ACCOUNTING_WRITE[] = {"accounting.invoice"};
constexpr std::string_view ALIASES_MESSAGE_SEND[] = {"chat.post"};
constexpr std::string_view ALIASES_SPREADSHEET_READ[] = {"sheets.read"};
constexpr std::string_view ALIASES_SPREADSHEET_EDIT[] = {"sheets.write"};

const std::array<Capability, 47> CAPABILITIES = {{
    {"computer.manage", "Manage paid cloud computers", {}, 3},
    {"email.search", "Search email", {}, 0},
    {"email.read", "Read email", {}, 0},
    {"email.draft", "Draft email", {}, 1},
    {"email.send", "Send email", {}, 2},
    {"calendar.read", "Read the calendar", {}, 0},
    {"calendar.create", "Add a calendar event", {}, 2},
    {"calendar.update", "Change a calendar event", {}, 2},
    {"calendar.manage", "Manage calendar events", {}, 2},
    {"contacts.read", "Read contacts", {}, 0},
    {"drive.search", "Search files in the cloud", {}, 0},
    {"drive.read", "Read files in the cloud", {}, 0},
    {"drive.write", "Save files in the cloud", {}, 1},
    {"file.read", "Read files on a computer", ALIASES_FILE_READ, 0},
    {"file.write", "Write files on a computer", ALIASES_FILE_WRITE, 4},
    {"file.convert", "Convert a file", {}, 1},
    {"browser.navigate", "Open web pages", ALIASES_BROWSER_NAVIGATE, 0},
    {"browser.extract", "Read web pages", {}, 0},
    {"browser.interact", "Fill in and submit web forms", ALIASES_BROWSER_INTERACT, 2},
    {"browser.download", "Download from the web", {}, 1},
    {"shell.execute", "Run commands on a computer", {}, 4},
    {"code.execute", "Run code", {}, 1},
    {"desktop.observe", "See the screen", {}, 0},
    {"desktop.control", "Use the mouse and keyboard", {}, 2},
    {"observability.read", "Read monitoring telemetry", {}, 0},
    {"crm.read", "Read customer records", {}, 0},
    {"crm.write", "Update customer records", {}, 1},
    {"accounting.read", "Read invoices and payments", {}, 0},
    {"accounting.write", "Create and send invoices", ALIASES_ACCOUNTING_WRITE, 3},
    {"payments.charge", "Take or send a payment", {}, 3},
    {"erp.read", "Read orders, stock and production", {}, 0},
    {"erp.purchase_order", "Place purchase orders", {}, 3},
    {"suppliers.search", "Search the supplier catalogue", {}, 0},
    {"message.send", "Send a message", ALIASES_MESSAGE_SEND, 2},
    {"message.read", "Read messages", {}, 0},
    {"meeting.create", "Schedule a meeting", {}, 2},
    {"document.create", "Create a document", {}, 1},
    {"document.edit", "Edit a document", {}, 1},
    {"spreadsheet.read", "Read spreadsheets", ALIASES_SPREADSHEET_READ, 0},
    {"spreadsheet.edit", "Update spreadsheets", ALIASES_SPREADSHEET_EDIT, 1},
    {"presentation.create", "Create a presentation", {}, 1},
    {"code.repository", "Work with code repositories", {}, 1},
    {"camera.capture", "Take a photo", {}, 0},
    {"microphone.transcribe", "Listen and transcribe", {}, 0},
    {"location.read", "Read your location", {}, 0},
    {"notifications.send", "Send you a notification", {}, 1},
    {"records.delete", "Delete records", {}, 4},
}};

constexpr std::array<ConnectorAlias, 51> CONNECTOR_ALIASES = {{
    {"gmail", "Gmail", ConnectorKind::email},
    {"google_mail", "Gmail", ConnectorKind::email},
    {"outlook", "Outlook", ConnectorKind::email},
    {"email", "Email", ConnectorKind::email},
    {"imap", "Email", ConnectorKind::email},
    {"gcal", "Google Calendar", ConnectorKind::calendar},
    {"google_calendar", "Google Calendar", ConnectorKind::calendar},
    {"calendar", "Calendar", ConnectorKind::calendar},
    {"outlook_calendar", "Outlook Calendar", ConnectorKind::calendar},
    {"gdrive", "Google Drive", ConnectorKind::drive},
    {"google_drive", "Google Drive", ConnectorKind::drive},
    {"drive", "Drive", ConnectorKind::drive},
    {"onedrive", "OneDrive", ConnectorKind::drive},
    {"dropbox", "Dropbox", ConnectorKind::drive},
    {"box", "Box", ConnectorKind::drive},
    {"sheets", "Google Sheets", ConnectorKind::spreadsheet},
    {"google_sheets", "Google Sheets", ConnectorKind::spreadsheet},
    {"excel", "Excel", ConnectorKind::spreadsheet},
    {"docs", "Google Docs", ConnectorKind::document},
    {"google_docs", "Google Docs", ConnectorKind::document},
    {"notion", "Notion", ConnectorKind::document},
    {"grafana", "Grafana", ConnectorKind::observability},
    {"datadog", "Datadog", ConnectorKind::observability},
    {"prometheus", "Prometheus", ConnectorKind::observability},
    {"newrelic", "New Relic", ConnectorKind::observability},
    {"hubspot", "HubSpot", ConnectorKind::crm},
    {"salesforce", "Salesforce", ConnectorKind::crm},
    {"pipedrive", "Pipedrive", ConnectorKind::crm},
    {"crm", "CRM", ConnectorKind::crm},
    {"quickbooks", "QuickBooks", ConnectorKind::accounting},
    {"xero", "Xero", ConnectorKind::accounting},
    {"accounting", "Accounting", ConnectorKind::accounting},
    {"stripe", "Stripe", ConnectorKind::payments},
    {"paypal", "PayPal", ConnectorKind::payments},
    {"slack", "Slack", ConnectorKind::message},
    {"teams", "Microsoft Teams", ConnectorKind::message},
    {"chat", "Team chat", ConnectorKind::message},
    {"intercom", "Intercom", ConnectorKind::message},
    {"github", "GitHub", ConnectorKind::code},
    {"gitlab", "GitLab", ConnectorKind::code},
    {"linear", "Linear", ConnectorKind::code},
    {"jira", "Jira", ConnectorKind::code},
    {"sentry", "Sentry", ConnectorKind::code},
    {"figma", "Figma", ConnectorKind::document},
    {"erp", "ERP", ConnectorKind::erp},
    {"odoo", "Odoo", ConnectorKind::erp},
    {"erpnext", "ERPNext", ConnectorKind::erp},
    {"sap", "SAP", ConnectorKind::erp},
    {"suppliers", "Supplier catalogue", ConnectorKind::suppliers},
    {"supplier", "Supplier catalogue", ConnectorKind::suppliers},
    {"catalog", "Catalogue", ConnectorKind::suppliers},
}};

constexpr std::array<OwnTool, 52> OWN_TOOLS = {{
    {"space__create", "computer.manage"},
    {"space__start", "computer.manage"},
    {"space__stop", "computer.manage"},
    {"space__status", "computer.manage"},
    {"space__exec", "shell.execute"},
    {"run_command", "shell.execute"},
    {"execute_command", "shell.execute"},
    {"space__read_file", "file.read"},
    {"space__list_files", "file.read"},
    {"read_disk_file", "file.read"},
    {"read_file", "file.read"},
    {"list_directory", "file.read"},
    {"space__write_file", "file.write"},
    {"write_disk_file", "file.write"},
    {"write_file", "file.write"},
    {"space__browser_open", "browser.navigate"},
    {"navigate", "browser.navigate"},
    {"open_tab", "browser.navigate"},
    {"go_back", "browser.navigate"},
    {"switch_tab", "browser.navigate"},
    {"close_tab", "browser.navigate"},
    {"space__observe", "desktop.observe"},
    {"screenshot_desktop", "desktop.observe"},
    {"list_controls", "desktop.observe"},
    {"space__desktop_action", "desktop.control"},
    {"system_move_mouse", "desktop.control"},
    {"system_click", "desktop.control"},
    {"system_drag", "desktop.control"},
    {"system_draw", "desktop.control"},
    {"system_scroll", "desktop.control"},
    {"system_type", "desktop.control"},
    {"system_press_keys", "desktop.control"},
    {"focus_window", "desktop.control"},
    {"launch_app", "desktop.control"},
    {"list_tabs", "browser.extract"},
    {"read_page", "browser.extract"},
    {"find_text", "browser.extract"},
    {"read_selection", "browser.extract"},
    {"get_current_url", "browser.extract"},
    {"screenshot", "browser.extract"},
    {"screenshot_elements", "browser.extract"},
    {"scroll", "browser.extract"},
    {"wait", "browser.extract"},
    {"click", "browser.interact"},
    {"click_at", "browser.interact"},
    {"fill", "browser.interact"},
    {"select_option", "browser.interact"},
    {"press_key", "browser.interact"},
    {"move_mouse", "browser.interact"},
    {"upload_image", "browser.interact"},
    {"email.send", "email.send"},
    {"email.read", "email.read"},
}};

constexpr std::array<std::string_view, 13> KIND_STRINGS = {
    "email", "calendar", "drive", "spreadsheet", "document", "observability", "crm",
    "accounting", "payments", "message", "code", "erp", "suppliers"};

// Verb lists of the capability rules; they differ from those of the risk rules.
constexpr std::array<std::string_view, 14> C_READ = {"get",   "list", "read", "fetch",    "find",     "search", "query",
                                                     "lookup", "view", "show", "describe", "retrieve", "count",  "check"};
constexpr std::array<std::string_view, 7> C_DELETE = {"delete", "remove", "purge", "drop", "destroy", "archive", "trash"};
constexpr std::array<std::string_view, 7> C_MONEY = {"pay",    "charge",   "refund", "payout",
                                                     "transfer", "checkout", "purchase"};
constexpr std::array<std::string_view, 25> C_WRITE = {
    "create", "update", "add",   "write",  "append", "edit",  "set",   "put",    "upsert",
    "insert", "patch",  "modify", "move",  "rename", "upload", "save", "schedule", "book",
    "assign", "comment", "merge", "close", "open",   "label", "tag"};
constexpr std::array<std::string_view, 7> C_SEND = {"send", "reply", "forward", "post", "publish", "notify", "message"};

const Capability* capability_by_id(std::string_view id) {
    for (const auto& c : CAPABILITIES)
        if (c.id == id) return &c;
    return nullptr;
}

// The capability id that a connector tool of this kind exercises; empty when
// no rule fits.
std::string_view connector_capability(ConnectorKind kind, const std::vector<std::string>& words) {
    const std::string_view verb = words.empty() ? std::string_view{} : std::string_view(words.front());
    auto any_word = [&](std::initializer_list<std::string_view> wanted) {
        for (const auto& w : words)
            for (auto x : wanted)
                if (w == x) return true;
        return false;
    };
    if (is_one_of(verb, C_DELETE)) return "records.delete";
    const bool read = is_one_of(verb, C_READ);
    if (!read && is_one_of(verb, C_MONEY)) return "payments.charge";
    const bool write = is_one_of(verb, C_WRITE);
    const bool send = is_one_of(verb, C_SEND);
    switch (kind) {
        case ConnectorKind::email:
            if (read) return verb == "search" ? "email.search" : "email.read";
            if (verb == "draft" || any_word({"draft"})) return "email.draft";
            if (send) return "email.send";
            return {};
        case ConnectorKind::drive:
            if (read) return verb == "search" ? "drive.search" : "drive.read";
            if (verb == "download") return "drive.read";
            if (write) return "drive.write";
            return {};
        case ConnectorKind::document:
            if (read) return "drive.read";
            if (verb == "create") return "document.create";
            if (write) return "document.edit";
            return {};
        case ConnectorKind::spreadsheet:
            if (read) return "spreadsheet.read";
            if (write) return "spreadsheet.edit";
            return {};
        case ConnectorKind::calendar:
            if (read) return "calendar.read";
            if (verb == "book" || verb == "schedule" || verb == "create") return "calendar.create";
            if (write) return "calendar.update";
            return {};
        case ConnectorKind::crm:
            if (read) return "crm.read";
            if (write) return "crm.write";
            if (send) return "email.send";
            return {};
        case ConnectorKind::accounting:
            if (read) return "accounting.read";
            if (write || send) return "accounting.write";
            return {};
        case ConnectorKind::payments:
            if (read) return "accounting.read";
            if (write) return "payments.charge";
            return {};
        case ConnectorKind::message:
            if (read) return "message.read";
            if (send || verb == "create") return "message.send";
            return {};
        case ConnectorKind::code:
            if (read || write) return "code.repository";
            return {};
        case ConnectorKind::erp:
            if (read) return "erp.read";
            if ((verb == "place" || verb == "create") && any_word({"order", "purchase"})) return "erp.purchase_order";
            return {};
        case ConnectorKind::suppliers:
            if (read) return "suppliers.search";
            return {};
        case ConnectorKind::observability:
            if (read) return "observability.read";
            return {};
    }
    return {};
}

// Whether a capability of this level covers a tool of this risk.
bool level_covers(RiskLevel capability, RiskLevel risk) {
    if (risk <= 3) return capability >= risk;
    if (risk == 5) return capability >= 4;
    return capability > 0;
}

}  // namespace

std::string_view connector_kind_string(ConnectorKind kind) { return KIND_STRINGS[static_cast<std::size_t>(kind)]; }

std::span<const Capability> capabilities() { return CAPABILITIES; }

const Capability* find_capability(std::string_view name) {
    name = types::trim_white_space(name);
    for (const auto& c : CAPABILITIES) {
        if (c.id == name) return &c;
        for (auto a : c.aliases)
            if (a == name) return &c;
    }
    return nullptr;
}

std::string readable_name(std::string_view text, bool capitalize) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = types::decode_at(text, i);
        if (common::is_unicode_whitespace(d.cp) || d.cp == '-' || d.cp == '.' || d.cp == '_') {
            pending = true;
        } else {
            if (pending && !out.empty()) out.push_back(' ');
            pending = false;
            if (capitalize && out.empty())
                types::append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.cp))));
            else
                out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

ToolCapability classify_tool_capability(std::string_view tool_name) {
    const auto name = types::trim_white_space(tool_name);
    ToolCapability out;
    out.risk_level = classify_tool_risk(name).level;
    for (const auto& own : OWN_TOOLS) {
        if (own.name == name) {
            out.label = readable_name(name, false);
            out.capability = capability_by_id(own.capability);
            return out;
        }
    }
    auto part = connector_tool_part(name);
    if (!part) {
        out.label = readable_name(name, false);
        return out;
    }
    Connector connector;
    connector.id = types::to_lower(types::trim_white_space(part->server));
    connector.label = readable_name(part->server, true);
    for (const auto& alias : CONNECTOR_ALIASES) {
        if (alias.server == connector.id) {
            connector.label = std::string(alias.label);
            connector.kind = alias.kind;
            break;
        }
    }
    out.label = readable_name(part->tool, false);
    if (connector.kind) {
        auto id = connector_capability(*connector.kind, ascii_words(part->tool));
        const auto* cap = id.empty() ? nullptr : capability_by_id(id);
        if (cap && level_covers(cap->level, out.risk_level)) out.capability = cap;
    }
    out.connector = std::move(connector);
    return out;
}

}  // namespace cvn::company_os

#include "cvn-types/computer_use.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "cvn-types/redact.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"

namespace cvn::types {
namespace {

constexpr std::array<std::string_view, 17> SECRET_WORDS = {
    "password", "passwort", "kennwort", "pin", "otp", "tan", "token", "secret", "one-time code",
    "verification code", "security code", "cvv", "cvc", "bestätigungscode", "sicherheitscode", "كلمة المرور",
    "رمز التحقق"};

constexpr std::array<std::string_view, 18> DESTRUCTIVE_WORDS = {
    "delete", "remove", "erase", "destroy", "discard", "wipe", "empty trash", "close account", "deactivate",
    "löschen", "entfernen", "verwerfen", "konto schließen", "deaktivieren", "حذف", "احذف", "إزالة", "امسح"};

constexpr std::array<std::string_view, 33> PAYMENT_WORDS = {
    "pay", "pay now", "buy", "buy now", "purchase", "place order", "order now", "checkout", "check out",
    "subscribe", "upgrade", "transfer", "send money", "donate", "confirm payment", "bezahlen", "zahlen",
    "jetzt zahlen", "kaufen", "jetzt kaufen", "bestellen", "kostenpflichtig bestellen",
    "zahlungspflichtig bestellen", "abonnieren", "überweisen", "spenden", "دفع", "ادفع", "شراء", "اشتر",
    "اطلب الآن", "تحويل", "اشترك"};

constexpr std::array<std::string_view, 19> PERMISSION_WORDS = {
    "grant", "revoke", "permission", "permissions", "make admin", "make owner", "transfer ownership",
    "change password", "reset password", "api key", "berechtigung", "berechtigungen", "rechte",
    "zum administrator", "passwort ändern", "passwort zurücksetzen", "صلاحية", "صلاحيات", "كلمة المرور"};

constexpr std::array<std::string_view, 15> TYPING_VERBS = {
    "type", "write", "search for", "search", "look up", "find", "schreibe", "schreib", "tippe", "suche nach",
    "suche", "finde", "اكتب", "ابحث عن", "ابحث"};

constexpr std::array<std::string_view, 23> FIELD_WORDS = {
    "email", "e-mail", "name", "username", "user name", "phone", "telefon", "address", "adresse", "city", "stadt",
    "postal code", "zip", "plz", "query", "search term", "suchbegriff", "subject", "betreff", "البريد", "الاسم",
    "الهاتف", "العنوان"};

constexpr std::array<std::string_view, 7> VALUE_PREFIXES = {"in ", "is ", "to ", "auf ", "zu ", "ist ", "إلى "};
constexpr std::array<std::string_view, 7> VALUE_MARKERS = {"is", "ist", "lautet", "=", ":", "هو", "هي"};
constexpr std::array<std::string_view, 10> CLAUSE_ENDS = {" and ", " then ", " und ", " dann ", " ثم ",
                                                          ", ",    "; ",     ". ",   "! ",    "? "};

struct QuotePair {
    std::string_view open, close;
};
constexpr std::array<QuotePair, 5> QUOTE_PAIRS = {{{"\"", "\""},
                                                   {"'", "'"},
                                                   {"\u201E", "\u201C"},
                                                   {"\u201C", "\u201D"},
                                                   {"\u00AB", "\u00BB"}}};

constexpr std::array<std::string_view, 8> ACTION_NAMES = {"click",     "type_text", "press_key", "scroll_down",
                                                          "scroll_up", "wait",      "done",      "blocked"};

constexpr std::string_view TRIM_MARKS = "!\"',.:;?";

std::string_view trim_value(std::string_view v) {
    for (;;) {
        auto t = trim_white_space(v);
        std::size_t b = 0, e = t.size();
        while (b < e && TRIM_MARKS.find(t[b]) != std::string_view::npos) ++b;
        while (e > b && TRIM_MARKS.find(t[e - 1]) != std::string_view::npos) --e;
        t = t.substr(b, e - b);
        if (t.size() == v.size()) return t;
        v = t;
    }
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string checked_text(const std::optional<bool>& c) {
    if (!c) return "None";
    return *c ? "Some(true)" : "Some(false)";
}

struct ValueList {
    std::vector<std::string> values;
    void add(std::string_view v) {
        v = trim_value(v);
        auto n = char_count(v);
        if (n < 2 || n > 100) return;
        for (const auto& have : values)
            if (have == v) return;
        values.emplace_back(v);
    }
};

bool looks_like_email(std::string_view w) {
    return w.find('@') != std::string_view::npos && w.find('.') != std::string_view::npos && w.front() != '@';
}

bool looks_like_amount(std::string_view w) {
    int digits = 0;
    for (std::size_t i = 0; i < w.size();) {
        auto d = decode_at(w, i);
        if (d.cp >= '0' && d.cp <= '9')
            ++digits;
        else if (d.cp != ',' && d.cp != '-' && d.cp != '.' && d.cp != '/' && d.cp != U'\u20AC' && d.cp != '$')
            return false;
        i += d.len;
    }
    return digits >= 2;
}

// The earliest position at which any of the clause ends occurs, or npos.
std::size_t first_clause_end(std::string_view s) {
    std::size_t best = std::string_view::npos;
    for (auto end : CLAUSE_ENDS) best = std::min(best, s.find(end));
    return best;
}

}  // namespace

std::string_view surface_string(SurfaceKind kind) {
    switch (kind) {
        case SurfaceKind::isolated_browser:
            return "isolated_browser";
        case SurfaceKind::shared_browser:
            return "shared_browser";
        case SurfaceKind::native_desktop:
            return "native_desktop";
    }
    return "";
}

std::string_view computer_action_name(ComputerAction action) {
    auto i = static_cast<std::size_t>(action);
    return i < ACTION_NAMES.size() ? ACTION_NAMES[i] : std::string_view{};
}

std::optional<ComputerAction> computer_action_from_name(std::string_view name) {
    for (std::size_t i = 0; i < ACTION_NAMES.size(); ++i)
        if (ACTION_NAMES[i] == name) return static_cast<ComputerAction>(i);
    return std::nullopt;
}

std::span<const DecisionOption> key_table() {
    // The keys are the fixed options of the key question.
    return computer_decision_kind("computer.key_target").fixed_options;
}

std::string screen_location(std::string_view address) {
    auto scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        std::string_view cut = address;
        std::size_t i = 0, n = 0;
        while (i < cut.size() && n < 200) {
            i += decode_at(cut, i).len;
            ++n;
        }
        return std::string(cut.substr(0, i));
    }
    auto host_end = address.find_first_of("/?#", scheme + 3);
    return std::string(address.substr(0, host_end));
}

std::string normalize_screen_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = decode_at(text, i);
        // Control characters count as spaces; every white-space run becomes one.
        if (is_control(d.cp) || common::is_unicode_whitespace(d.cp)) {
            pending = true;
        } else {
            if (pending && !out.empty()) out.push_back(' ');
            pending = false;
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

std::string text_fingerprint(std::span<const std::string> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    const unsigned char sep = 0x1F;
    for (const auto& p : parts) {
        EVP_DigestUpdate(ctx.get(), p.data(), p.size());
        EVP_DigestUpdate(ctx.get(), &sep, 1);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 16 && i < len; ++i) {
        out.push_back(HEX[digest[i] >> 4]);
        out.push_back(HEX[digest[i] & 0xF]);
    }
    return out;
}

std::string screen_fingerprint(const ScreenObservation& o) {
    std::vector<std::string> parts{std::string(surface_string(o.surface)), o.location, o.title};
    for (const auto& e : o.elements)
        parts.push_back(fmt::format("{}|{}|{}|{}|{}|{}", e.id, e.role, e.name, e.value, bool_text(e.enabled),
                                    checked_text(e.checked)));
    return text_fingerprint(parts);
}

std::string screen_state_fingerprint(const ScreenObservation& o) {
    std::vector<std::string> parts{screen_fingerprint(o), o.visible_text};
    return text_fingerprint(parts);
}

std::string fields_fingerprint(const ScreenObservation& o) {
    std::vector<std::string> parts{std::string(surface_string(o.surface)), o.location, o.title};
    for (const auto& e : o.elements) {
        if (!e.editable) continue;
        parts.push_back(e.id);
        parts.push_back(e.value);
    }
    return text_fingerprint(parts);
}

bool is_secret_element(const ScreenElement& element) {
    return element.secret || contains_any_word(to_lower(element.name), SECRET_WORDS);
}

bool secret_word_before(std::string_view lower_text, std::size_t position) {
    position = std::min(position, lower_text.size());
    std::size_t start = position;
    for (int n = 0; n < 24 && start > 0; ++n) start = prev_char_start(lower_text, start);
    return contains_any_word(lower_text.substr(start, position - start), SECRET_WORDS);
}

ElementRisk classify_element_risk(const ScreenElement& element) {
    auto text = to_lower(fmt::format("{} {}", element.name, element.value));
    if (contains_any_word(text, DESTRUCTIVE_WORDS)) return ElementRisk::destructive;
    if (contains_any_word(text, PAYMENT_WORDS)) return ElementRisk::payment;
    if (contains_any_word(text, PERMISSION_WORDS)) return ElementRisk::permission;
    return ElementRisk::none;
}

std::string element_target_text(const ScreenElement& element) {
    auto out = fmt::format("{} \"{}\"", element.role, element.name);
    if (!element.value.empty() && !is_secret_element(element)) out += fmt::format(" = \"{}\"", element.value);
    if (element.checked) out += *element.checked ? " (checked)" : " (unchecked)";
    return out;
}

std::vector<ScreenTarget> key_targets(const ScreenObservation& observation) {
    // Enter can submit the form of the first risky element on the screen.
    ElementRisk enter_risk = ElementRisk::none;
    for (const auto& e : observation.elements) {
        if (!e.enabled) continue;
        auto r = classify_element_risk(e);
        if (r != ElementRisk::none) {
            enter_risk = r;
            break;
        }
    }
    std::vector<ScreenTarget> out;
    for (const auto& k : key_table()) {
        ScreenTarget t;
        t.id = std::string(k.id);
        t.description = redact_sensitive_text(k.description, 100);
        t.target.key = std::string(k.id);
        t.action = static_cast<std::uint8_t>(ComputerAction::press_key);
        t.risk = k.id == "enter" ? enter_risk : ElementRisk::none;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> extract_task_values(std::string_view task_text) {
    const std::string text = normalize_screen_text(task_text);
    const Lowered lowered = lower_mapped(text);
    const std::string_view lower = lowered.text;
    // Positions are found in the lower-cased text and read from `text`.
    auto orig = [&](std::size_t lower_pos) { return lowered.source[lower_pos]; };

    // Words that follow a secret word are secrets themselves, whatever else
    // later steps find.
    std::vector<std::string> secret_values;
    bool expecting = false;
    for (auto [offset, lword] : split_white_space(lower)) {
        auto begin = orig(offset), end = orig(offset + lword.size());
        auto w = trim_value(std::string_view(text).substr(begin, end - begin));
        if (expecting || secret_word_before(lower, offset)) {
            auto lw = to_lower(w);
            bool marker = false;
            for (auto m : VALUE_MARKERS) marker |= (lw == m);
            if (marker || w.empty()) {
                expecting = true;
                continue;
            }
            if (char_count(w) > 1) secret_values.emplace_back(w);
        }
        expecting = false;
    }

    ValueList values;

    // Quoted spans.
    for (const auto& q : QUOTE_PAIRS) {
        auto open = lower.find(q.open);
        while (open != std::string_view::npos) {
            auto close = lower.find(q.close, open + q.open.size());
            if (close == std::string_view::npos) break;
            if (!secret_word_before(lower, open)) {
                auto b = orig(open + q.open.size()), e = orig(close);
                values.add(std::string_view(text).substr(b, e - b));
            }
            open = lower.find(q.open, close + q.close.size());
        }
    }

    // Values after typing verbs and field words.
    auto keyword_values = [&](std::span<const std::string_view> keywords) {
        for (auto kw : keywords) {
            for (auto at = lower.find(kw); at != std::string_view::npos; at = lower.find(kw, at + kw.size())) {
                auto kw_end = at + kw.size();
                if (!stands_alone(lower, at, kw_end) || secret_word_before(lower, kw_end)) continue;
                std::string_view rest = std::string_view(text).substr(orig(kw_end));
                while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':' || rest.front() == '='))
                    rest.remove_prefix(1);
                for (auto p : VALUE_PREFIXES) {
                    if (rest.starts_with(p)) {
                        rest.remove_prefix(p.size());
                        break;
                    }
                }
                values.add(rest.substr(0, first_clause_end(rest)));
            }
        }
    };
    keyword_values(TYPING_VERBS);
    keyword_values(FIELD_WORDS);

    // E-mail addresses and numbers standing on their own.
    for (auto [offset, lword] : split_white_space(lower)) {
        if (secret_word_before(lower, offset)) continue;
        auto begin = orig(offset), end = orig(offset + lword.size());
        auto w = trim_value(std::string_view(text).substr(begin, end - begin));
        if (w.empty()) continue;
        if (looks_like_email(w) || looks_like_amount(w)) values.add(w);
    }

    // Sentences, then their clauses.
    auto split_at = [](std::string_view s, auto is_sep) {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (is_sep(s[i])) {
                out.push_back(s.substr(start, i - start));
                start = i + 1;
            }
        }
        out.push_back(s.substr(start));
        return out;
    };
    for (auto piece : split_at(text, [](char c) { return c == '!' || c == '?' || c == '\n'; })) {
        std::size_t start = 0;
        for (;;) {
            auto stop = piece.find(". ", start);
            auto sentence = piece.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
            values.add(sentence);
            for (auto part : split_at(sentence, [](char c) { return c == ',' || c == ';'; })) values.add(part);
            if (stop == std::string_view::npos) break;
            start = stop + 2;
        }
    }

    std::vector<std::string> out;
    for (auto& v : values.values) {
        if (out.size() == 12) break;
        if (contains_any_word(to_lower(v), SECRET_WORDS)) continue;
        bool holds_secret = false;
        for (const auto& s : secret_values) holds_secret |= v.find(s) != std::string::npos;
        if (holds_secret) continue;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<ScreenTarget> text_span_targets(std::span<const std::string> values) {
    std::vector<ScreenTarget> out;
    std::size_t n = 0;
    for (const auto& v : values) {
        ScreenTarget t;
        t.id = fmt::format("t{}", ++n);
        t.description = redact_sensitive_text(v, 100);
        t.target.text = v;
        t.action = static_cast<std::uint8_t>(ComputerAction::type_text);
        t.risk = ElementRisk::none;
        out.push_back(std::move(t));
    }
    return out;
}

std::string build_planner_prompt(std::string_view task_text, const ScreenObservation& observation,
                                 std::span<const ScreenTarget> targets, std::span<const ComputerStepRecord> steps) {
    std::string elements;
    for (const auto& t : targets) {
        auto line = fmt::format("[{}] {}\n", t.id, t.description);
        if (elements.size() + line.size() > 3600) break;
        elements += line;
    }

    std::string recent;
    if (steps.empty()) {
        recent = "nothing yet";
    } else {
        auto from = steps.size() > 8 ? steps.size() - 8 : 0;
        std::string raw;
        for (auto i = from; i < steps.size(); ++i) {
            const auto& s = steps[i];
            raw += fmt::format("{}{} {}{}; ", computer_action_name(static_cast<ComputerAction>(s.action)),
                               s.target_id ? " " + *s.target_id : std::string(), s.ok ? "ok" : "failed",
                               s.screen_changed ? "" : ", screen unchanged");
        }
        recent = redact_sensitive_text(raw, 800);
    }

    auto prompt = fmt::format(
        "GOAL: {}\nSCREEN: {} \u2014 {}\nELEMENTS:\n{}VISIBLE TEXT: {}\nRECENT: {}",
        redact_sensitive_text(task_text, 1500),
        redact_sensitive_text(normalize_screen_text(observation.location), 200),
        redact_sensitive_text(normalize_screen_text(observation.title), 200), elements,
        redact_sensitive_text(observation.visible_text, 1400), recent);
    prompt.resize(cut_bytes(prompt, 8000).size());
    return prompt;
}

bool is_operation_allowed(ComputerAction action, const OperationLists& lists) {
    switch (action) {
        case ComputerAction::click:
            return !lists.click_targets.empty();
        case ComputerAction::type_text:
            return !lists.field_targets.empty() && !lists.text_spans.empty();
        case ComputerAction::press_key:
            return !lists.key_targets.empty();
        case ComputerAction::scroll_down:
        case ComputerAction::scroll_up:
            return lists.scroll_allowed;
        case ComputerAction::wait:
        case ComputerAction::done:
        case ComputerAction::blocked:
            return true;
    }
    return false;
}

const DecisionKind& computer_decision_kind(std::string_view name) {
    if (const auto* kind = find_decision_kind(name, 1)) return *kind;
    std::fputs("computer-use decisions are registered\n", stderr);
    std::abort();
}

}  // namespace cvn::types

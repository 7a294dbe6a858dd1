#include "cvn-types/computer_use.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cvn-types/words.hpp"

namespace cvn::types {
namespace {

ScreenElement element(std::string name, std::string value = {}) {
    ScreenElement e;
    e.id = "x";
    e.role = "button";
    e.name = std::move(name);
    e.value = std::move(value);
    return e;
}

ScreenObservation page() {
    ScreenObservation o;
    o.location = "https://shop.example";
    o.title = "Cart";
    o.elements = {element("Buy now"), element("Search")};
    o.elements[1].role = "textbox";
    o.elements[1].editable = true;
    o.elements[1].value = "shoes";
    o.visible_text = "Your cart";
    return o;
}

TEST(NormalizeScreenText, TurnsControlsAndWhiteSpaceIntoSingleSpaces) {
    EXPECT_EQ(normalize_screen_text("  a\u0007b\r\n c\u0085\u3000d  "), "a b c d");
    EXPECT_EQ(normalize_screen_text("\t\n"), "");
}

TEST(ScreenLocation, KeepsSchemeAndHost) {
    EXPECT_EQ(screen_location("https://shop.example/cart?id=1"), "https://shop.example");
    EXPECT_EQ(screen_location("https://shop.example?q#f"), "https://shop.example");
    EXPECT_EQ(screen_location("about:blank"), "about:blank");
    EXPECT_EQ(char_count(screen_location(std::string(150, 'a') + std::string(100, 'b'))), 200u);
}

TEST(Fingerprints, AreStableAndSeeEveryPart) {
    const std::vector<std::string> ab{"ab", "c"}, a_bc{"a", "bc"};
    auto f = text_fingerprint(ab);
    EXPECT_EQ(f.size(), 32u);
    EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(f, text_fingerprint(ab));
    EXPECT_NE(f, text_fingerprint(a_bc));  // the separator keeps parts apart
    // SHA-256 of "" followed by 0x1F, cut to 32 hex digits.
    const std::vector<std::string> empty_part{""};
    EXPECT_EQ(text_fingerprint(empty_part), "ffe679bb831c95b67dc17819c63c5090");

    auto o = page();
    const auto screen = screen_fingerprint(o), state = screen_state_fingerprint(o), fields = fields_fingerprint(o);
    auto changed = o;
    changed.visible_text = "Other text";
    EXPECT_EQ(screen_fingerprint(changed), screen);
    EXPECT_NE(screen_state_fingerprint(changed), state);
    changed = o;
    changed.elements[0].checked = false;  // "None" becomes "Some(false)"
    EXPECT_NE(screen_fingerprint(changed), screen);
    EXPECT_EQ(fields_fingerprint(changed), fields);
    changed = o;
    changed.elements[1].value = "boots";
    EXPECT_NE(fields_fingerprint(changed), fields);
    changed = o;
    changed.surface = SurfaceKind::native_desktop;
    EXPECT_NE(screen_fingerprint(changed), screen);
}

TEST(Fingerprints, WriteTheElementPartsAsDocumented) {
    ScreenObservation o;
    o.location = "l";
    o.title = "t";
    auto e = element("n", "v");
    e.id = "i";
    e.checked = true;
    o.elements = {e};
    const std::vector<std::string> parts{"isolated_browser", "l", "t", "i|button|n|v|true|Some(true)"};
    EXPECT_EQ(screen_fingerprint(o), text_fingerprint(parts));
}

TEST(ElementRules, RiskAndSecrecy) {
    struct Case {
        std::string name;
        ElementRisk risk;
    };
    const Case cases[] = {
        {"Delete payment method", ElementRisk::destructive},
        {"Buy now", ElementRisk::payment},
        {"Grant access", ElementRisk::permission},
        {"Search", ElementRisk::none},
        {"Upgrade now", ElementRisk::payment},
        {"Jetzt kaufen", ElementRisk::payment},
        {"Konto schließen", ElementRisk::destructive},
        {"احذف الحساب", ElementRisk::destructive},
        {"Prepay", ElementRisk::none},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_element_risk(element(c.name)), c.risk) << c.name;
    EXPECT_EQ(classify_element_risk(element("Confirm", "buy now")), ElementRisk::payment);  // the value counts

    auto pw = element("Your Password", "hunter22");
    pw.role = "textbox";
    EXPECT_TRUE(is_secret_element(pw));
    EXPECT_EQ(element_target_text(pw), "textbox \"Your Password\"");
    auto marked = element("Code", "1234");
    marked.secret = true;
    EXPECT_TRUE(is_secret_element(marked));
    EXPECT_FALSE(is_secret_element(element("Pinboard")));
    auto box = element("Remember me", "yes");
    box.role = "checkbox";
    box.checked = false;
    EXPECT_EQ(element_target_text(box), "checkbox \"Remember me\" = \"yes\" (unchecked)");
}

TEST(KeyTargets, EnterTakesTheRiskOfTheFirstRiskyEnabledElement) {
    auto o = page();
    o.elements.insert(o.elements.begin(), element("Delete all"));
    o.elements[0].enabled = false;  // disabled elements do not count
    auto keys = key_targets(o);
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys[0].id, "enter");
    EXPECT_EQ(keys[0].risk, ElementRisk::payment);
    EXPECT_EQ(keys[0].action, 2);
    EXPECT_EQ(keys[0].target.key, "enter");
    EXPECT_EQ(keys[5].id, "backspace");
    EXPECT_EQ(keys[5].risk, ElementRisk::none);
    EXPECT_EQ(keys[1].description, "Escape: close a popup, menu or dialog.");
}

TEST(SecretWordBefore, LooksAtTheLast24Characters) {
    const std::string text = "the password is abc";
    EXPECT_TRUE(secret_word_before(text, text.find("abc")));
    const std::string far = "password and then a long way to go: abc";
    EXPECT_FALSE(secret_word_before(far, far.find("abc")));
    EXPECT_FALSE(secret_word_before("", 0));
}

TEST(ExtractTaskValues, FindsLiteralsInOrder) {
    struct Case {
        std::string goal;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"Search for cheap flights to Rome, then book",
         {"cheap flights to Rome", "for cheap flights to Rome", "Search for cheap flights to Rome, then book",
          "Search for cheap flights to Rome", "then book"}},
        {"Enter \"Berlin\" as the city", {"Berlin", "Enter \"Berlin\" as the city"}},
        {"Set e-mail: ana@example.org", {"ana@example.org", "Set e-mail: ana@example.org"}},
        {"Pay 12.50€ on 2024-05-01 for item 5",
         {"12.50€", "2024-05-01", "Pay 12.50€ on 2024-05-01 for item 5"}},
        {"Type \"send the pin\" now", {}},  // a secret word removes even a quoted value
        {"Log in, the password is Hunter22", {"Log in"}},
        {"Suche nach Ferienwohnung in Bern", {"Ferienwohnung in Bern", "nach Ferienwohnung in Bern",
                                              "Suche nach Ferienwohnung in Bern"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_task_values(c.goal), c.want) << c.goal;
}

TEST(ExtractTaskValues, KeepsAtMostTwelveValuesOfTwoTo100Characters) {
    std::string goal;
    for (int i = 0; i < 20; ++i) goal += fmt::format("\"v{}\" ", i);
    auto values = extract_task_values(goal);
    ASSERT_EQ(values.size(), 12u);
    EXPECT_EQ(values[0], "v0");
    EXPECT_EQ(values[11], "v11");
    EXPECT_TRUE(extract_task_values("\"" + std::string(101, 'x') + "\"").empty());
    EXPECT_TRUE(extract_task_values("\"a\"").empty());
}

TEST(TextSpanTargets, NumberTheValues) {
    const std::vector<std::string> values{"Rome", "ana@example.org"};
    auto t = text_span_targets(values);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, "t1");
    EXPECT_EQ(t[1].id, "t2");
    EXPECT_EQ(t[1].description, "[email]");
    EXPECT_EQ(t[1].target.text, "ana@example.org");
    EXPECT_EQ(t[1].action, 1);
    EXPECT_EQ(t[1].risk, ElementRisk::none);
}

TEST(BuildPlannerPrompt, LaysOutTheScreen) {
    auto o = page();
    o.location = "https://shop.example";
    o.title = "Cart\n page";
    std::vector<ScreenTarget> targets(2);
    targets[0].id = "e1";
    targets[0].description = "button \"Buy now\"";
    targets[1].id = "enter";
    targets[1].description = "Enter: submit";
    std::vector<ComputerStepRecord> steps(9);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].action = static_cast<std::uint8_t>(i % 8);
        steps[i].ok = i != 8;
        steps[i].screen_changed = i != 7;
    }
    steps[8].target_id = "e1";
    auto prompt = build_planner_prompt("Buy the shoes", o, targets, steps);
    EXPECT_EQ(prompt,
              "GOAL: Buy the shoes\n"
              "SCREEN: https://shop.example \u2014 Cart page\n"
              "ELEMENTS:\n"
              "[e1] button \"Buy now\"\n"
              "[enter] Enter: submit\n"
              "VISIBLE TEXT: Your cart\n"
              "RECENT: type_text ok; press_key ok; scroll_down ok; scroll_up ok; wait ok; done ok; "
              "blocked ok, screen unchanged; click e1 failed;");

    auto empty = build_planner_prompt("", ScreenObservation{}, {}, {});
    EXPECT_EQ(empty, "GOAL: \nSCREEN:  \u2014 \nELEMENTS:\nVISIBLE TEXT: \nRECENT: nothing yet");
}

TEST(BuildPlannerPrompt, ElementsStopAtTheFirstLineOver3600Bytes) {
    std::vector<ScreenTarget> targets(3);
    targets[0].id = "a";
    targets[0].description = std::string(3000, 'x');
    targets[1].id = "b";
    targets[1].description = std::string(700, 'y');
    targets[2].id = "c";
    targets[2].description = "short";
    auto prompt = build_planner_prompt("g", ScreenObservation{}, targets, {});
    EXPECT_NE(prompt.find("[a] "), std::string::npos);
    EXPECT_EQ(prompt.find("[b] "), std::string::npos);
    EXPECT_EQ(prompt.find("[c] "), std::string::npos);

    ScreenObservation big;
    big.visible_text = std::string(5000, 'v');
    targets.resize(1);
    auto long_prompt = build_planner_prompt(std::string(5000, 'g'), big, targets, {});
    EXPECT_LE(long_prompt.size(), 8000u);
}

TEST(IsOperationAllowed, FollowsTheTargetLists) {
    const std::vector<ScreenTarget> one(1);
    OperationLists none;
    OperationLists fields_only{.field_targets = one};
    OperationLists spans_only{.text_spans = one};
    OperationLists typing{.field_targets = one, .text_spans = one};
    OperationLists clicks{.click_targets = one, .key_targets = one, .scroll_allowed = true};
    EXPECT_FALSE(is_operation_allowed(ComputerAction::type_text, fields_only));
    EXPECT_FALSE(is_operation_allowed(ComputerAction::type_text, spans_only));
    EXPECT_TRUE(is_operation_allowed(ComputerAction::type_text, typing));
    EXPECT_FALSE(is_operation_allowed(ComputerAction::click, none));
    EXPECT_TRUE(is_operation_allowed(ComputerAction::click, clicks));
    EXPECT_TRUE(is_operation_allowed(ComputerAction::press_key, clicks));
    EXPECT_TRUE(is_operation_allowed(ComputerAction::scroll_up, clicks));
    EXPECT_FALSE(is_operation_allowed(ComputerAction::scroll_down, none));
    for (auto a : {ComputerAction::wait, ComputerAction::done, ComputerAction::blocked})
        EXPECT_TRUE(is_operation_allowed(a, none));
}

TEST(ComputerDecisionKind, FindsTheFiveKindsAndStopsOnAMissingOne) {
    for (auto name : {"computer.operation", "computer.click_target", "computer.type_target", "computer.text_span",
                      "computer.key_target"})
        EXPECT_EQ(computer_decision_kind(name).name, name);
    EXPECT_EQ(computer_action_from_name("scroll_down"), ComputerAction::scroll_down);
    EXPECT_FALSE(computer_action_from_name("jump"));
    EXPECT_DEATH(computer_decision_kind("computer.nothing"), "computer-use decisions are registered");
}

}  // namespace
}  // namespace cvn::types

// Records that describe a screen for computer use, and the pure rules over
// them: screen text cleaning, fingerprints, element risk, the literal values a
// goal allows to be typed, the prompt that shows Ravik the screen and which
// operations are possible.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cvn-types/decision.hpp"

namespace cvn::types {

enum class SurfaceKind : std::uint8_t { isolated_browser = 0, shared_browser = 1, native_desktop = 2 };
std::string_view surface_string(SurfaceKind kind);

struct ScreenElement {
    std::string id;
    std::string role;
    std::string name;
    std::string value;
    bool enabled = true;
    bool editable = false;
    bool secret = false;
    std::optional<bool> checked;
};

struct ScreenObservation {
    std::string location;  // see screen_location
    std::string title;     // at most 200 characters
    std::vector<ScreenElement> elements;
    std::string visible_text;  // at most 4000 characters
    SurfaceKind surface = SurfaceKind::isolated_browser;
};

enum class ComputerAction : std::uint8_t {
    click = 0,
    type_text = 1,
    press_key = 2,
    scroll_down = 3,
    scroll_up = 4,
    wait = 5,
    done = 6,
    blocked = 7,
};
std::string_view computer_action_name(ComputerAction action);
std::optional<ComputerAction> computer_action_from_name(std::string_view name);

enum class ElementRisk : std::uint8_t { payment = 0, destructive = 1, permission = 2, none = 255 };

// Exactly one member is set.
struct TargetRef {
    std::optional<std::string> element_id;
    std::optional<std::string> key;
    std::optional<std::string> text;
};

struct ScreenTarget {
    std::string id;
    std::string description;  // redacted, at most 100 bytes
    TargetRef target;
    std::uint8_t action = 0;  // ComputerAction index
    ElementRisk risk = ElementRisk::none;
};

struct ComputerStepRecord {
    std::optional<std::string> target_id;
    bool ok = false;
    bool screen_changed = false;
    std::uint8_t action = 0;  // ComputerAction index
};

struct OperationLists {
    std::span<const ScreenTarget> click_targets;
    std::span<const ScreenTarget> field_targets;
    std::span<const ScreenTarget> text_spans;
    std::span<const ScreenTarget> key_targets;
    bool scroll_allowed = false;
};

// The fixed key table, in order: key name and description.
std::span<const DecisionOption> key_table();

// The `location` of a browser page: scheme, "://" and host; the whole address
// cut to 200 characters when it has no "://".
std::string screen_location(std::string_view address);

std::string normalize_screen_text(std::string_view text);
std::string text_fingerprint(std::span<const std::string> parts);
std::string screen_fingerprint(const ScreenObservation& observation);
std::string screen_state_fingerprint(const ScreenObservation& observation);
std::string fields_fingerprint(const ScreenObservation& observation);

bool is_secret_element(const ScreenElement& element);
bool secret_word_before(std::string_view lower_text, std::size_t position);
ElementRisk classify_element_risk(const ScreenElement& element);

// What a click or field target of this element tells Ravik (before redaction):
// role and quoted name, the value unless the element is secret, the check state.
std::string element_target_text(const ScreenElement& element);
// The key targets of a screen: every key of the table; "enter" takes the risk
// of the first enabled element whose risk is not none.
std::vector<ScreenTarget> key_targets(const ScreenObservation& observation);

std::vector<std::string> extract_task_values(std::string_view task_text);
std::vector<ScreenTarget> text_span_targets(std::span<const std::string> values);
std::string build_planner_prompt(std::string_view task_text, const ScreenObservation& observation,
                                 std::span<const ScreenTarget> targets, std::span<const ComputerStepRecord> steps);
bool is_operation_allowed(ComputerAction action, const OperationLists& lists);

// The registered computer-use decision kind; a missing one ends the process.
const DecisionKind& computer_decision_kind(std::string_view name);

}  // namespace cvn::types

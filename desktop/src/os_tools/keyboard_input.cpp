#include "os_tools/keyboard_input.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "desk/input_guard.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/synthetic_events.hpp"
#include "platform/os/input_environment.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

// Key sequences and typings never interleave.
std::mutex KEYBOARD_LOCK;

constexpr std::pair<std::string_view, std::string_view> kKeyNames[] = {
    {"TAB", "Tab"},
    {"ENTER", "Enter"},
    {"RETURN", "Enter"},
    {"SPACE", "Space"},
    {"ESC", "Escape"},
    {"ESCAPE", "Escape"},
    {"BS", "Backspace"},
    {"BKSP", "Backspace"},
    {"BACKSPACE", "Backspace"},
    {"DEL", "Delete"},
    {"DELETE", "Delete"},
    {"INS", "Insert"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PGUP", "PageUp"},
    {"PAGEUP", "PageUp"},
    {"PGDN", "PageDown"},
    {"PGDOWN", "PageDown"},
    {"PAGEDOWN", "PageDown"},
    {"UP", "ArrowUp"},
    {"ARROWUP", "ArrowUp"},
    {"DOWN", "ArrowDown"},
    {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"},
    {"ARROWLEFT", "ArrowLeft"},
    {"RIGHT", "ArrowRight"},
    {"ARROWRIGHT", "ArrowRight"},
    {"PRTSC", "PrintScreen"},
    {"PRINTSCREEN", "PrintScreen"},
    {"BREAK", "Pause"},
    {"PAUSE", "Pause"},
    {"NUMLOCK", "NumLock"},
    {"CAPSLOCK", "CapsLock"},
    {"SCROLLLOCK", "ScrollLock"},
    {"ADD", "NumpadAdd"},
    {"SUBTRACT", "NumpadSubtract"},
    {"MULTIPLY", "NumpadMultiply"},
    {"DIVIDE", "NumpadDivide"},
    {"SHIFT", "ShiftLeft"},
    {"CTRL", "ControlLeft"},
    {"CONTROL", "ControlLeft"},
    {"ALT", "AltLeft"},
    {"OPTION", "AltLeft"},
    {"WIN", "MetaLeft"},
    {"LWIN", "MetaLeft"},
    {"META", "MetaLeft"},
    {"SUPER", "MetaLeft"},
    {"WINDOWS", "MetaLeft"},
    {"RWIN", "MetaRight"},
    {"APPS", "ContextMenu"},
    {"MENU", "ContextMenu"},
    {"CONTEXTMENU", "ContextMenu"},
};

using common::plain_unsigned;

struct Pending {
  bool shift = false, ctrl = false, alt = false;
  void apply(KeyStep& s) const {
    s.shift = s.shift || shift;
    s.ctrl = s.ctrl || ctrl;
    s.alt = s.alt || alt;
  }
};

std::vector<std::u32string> split_words(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : text) {
    if (common::is_unicode_whitespace(c)) {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

Result<KeyStep> braced_key(std::u32string_view key_text) {
  const auto words = split_words(key_text);
  if (words.empty()) return fail("an empty {} key");
  if (words.size() > 2) return fail("the key {" + common::encode_utf8(key_text) + "}");
  // The count is read first: "{Page Up}" is a key with a bad count.
  std::uint32_t count = 1;
  if (words.size() == 2) {
    const std::string word = common::encode_utf8(words[1]);
    auto n = plain_unsigned(word);
    if (!n || *n < 1 || *n > 100) return fail("a repeat count of " + word);
    count = *n;
  }
  KeyStep step;
  if (words[0].size() == 1) {
    step = KeyStep::of_char(words[0][0]);
  } else if (auto name = canonical_key_name(common::encode_utf8(words[0]))) {
    step = KeyStep::named(*name);
  } else {
    return fail("the key {" + common::encode_utf8(words[0]) + "}");
  }
  step.count = count;
  return step;
}

Result<KeySequence> parse_chars(std::u32string_view text) {
  KeySequence steps;
  Pending pending;
  auto add = [&](KeyStep step) {
    pending.apply(step);
    pending = {};
    steps.push_back(std::move(step));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    switch (c) {
      case U'+': pending.shift = true; continue;
      case U'^': pending.ctrl = true; continue;
      case U'%': pending.alt = true; continue;
      case U'\t': add(KeyStep::named("Tab")); continue;
      case U'\n':
      case U'~': add(KeyStep::named("Enter")); continue;
      case U' ': add(KeyStep::named("Space")); continue;
      case U'\r': continue;
      case U')': return fail("a ) with no group open");
      case U'(': {
        const auto close = text.find(U')', i + 1);
        if (close == std::u32string_view::npos) return fail("an unclosed ( group");
        auto inner = parse_chars(text.substr(i + 1, close - i - 1));
        if (!inner) return inner;
        for (auto& step : *inner) {
          pending.apply(step);
          steps.push_back(std::move(step));
        }
        pending = {};
        i = close;
        continue;
      }
      case U'{': {
        if (i + 2 < text.size() && text[i + 1] == U'}' && text[i + 2] == U'}') {
          add(KeyStep::of_char(U'}'));
          i += 2;
          continue;
        }
        const auto close = text.find(U'}', i + 1);
        if (close == std::u32string_view::npos) return fail("an unclosed { key name");
        auto step = braced_key(text.substr(i + 1, close - i - 1));
        if (!step) return fail(step.error());
        add(std::move(*step));
        i = close;
        continue;
      }
      default: add(KeyStep::of_char(c)); continue;
    }
  }
  if (steps.empty()) return fail("no key to press");
  return steps;
}

char32_t lower_first(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

bool typing_revoked() { return thread_lease_revoked() || desk::guard_stop_requested(); }

}  // namespace

std::string normalize_key_name(std::string_view name) {
  std::string norm;
  for (char c : common::trim_unicode(name, common::InvalidBytes::keep)) {
    if (c == ' ' || c == '-' || c == '_') continue;
    norm += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return norm;
}

std::optional<std::string> canonical_key_name(std::string_view name) {
  const std::string norm = normalize_key_name(name);
  if (norm.size() > 1 && norm[0] == 'F') {
    if (auto n = plain_unsigned(std::string_view(norm).substr(1)); n && *n >= 1 && *n <= 24)
      return "F" + std::to_string(*n);
  }
  for (const auto& [input, code] : kKeyNames)
    if (input == norm) return std::string(code);
  return std::nullopt;
}

Result<KeySequence> parse_key_sequence(std::string_view text) { return parse_chars(common::decode_utf8(text)); }

namespace {

// What one step presses: the modifiers, then a named key, a keysym (a
// shortcut on a character) or a typed character.
struct StepPlan {
  std::vector<std::string> modifiers;
  std::string name;
  std::optional<std::uint32_t> keysym;
  char32_t character = 0;
};

Result<StepPlan> plan_step(const KeyStep& step) {
  StepPlan plan;
  if (step.ctrl) plan.modifiers.push_back("ControlLeft");
  if (step.alt) plan.modifiers.push_back("AltLeft");
  if (step.shift) plan.modifiers.push_back("ShiftLeft");
  if (step.win) plan.modifiers.push_back("MetaLeft");
  if (!step.name.empty()) {
    plan.name = step.name;
  } else if (step.shift || step.ctrl || step.alt || step.win) {
    const char32_t c = lower_first(step.character);
    os::KeyLookupResult key;
    if (c <= 0xFFFF) key = os::key_for_character(c);
    if (key.outcome != os::KeyLookup::found)
      return fail("no plain key on this keyboard layout produces " +
                  common::quoted_literal(std::u32string(1, step.character), U'\'') + ", so a shortcut cannot hold it");
    plan.keysym = key.key.keysym;
    if (key.key.shift && !step.shift) plan.modifiers.push_back("ShiftLeft");
  } else {
    plan.character = step.character;
  }
  return plan;
}

}  // namespace

Status send_key_steps(const KeySequence& steps) {
  std::lock_guard lock(KEYBOARD_LOCK);
  for (const auto& step : steps) {
    auto plan = plan_step(step);
    if (!plan) return fail(plan.error());
    for (const auto& m : plan->modifiers) {
      (void)send_key_by_code(m, true);
      std::this_thread::sleep_for(8ms);
    }
    Status outcome = ok();
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(step.count, 1); ++i) {
      if (!plan->name.empty()) {
        if (!tap_key_by_code(plan->name)) {
          outcome = fail("the key " + plan->name + " is not one this can press");
          break;
        }
      } else if (plan->keysym) {
        (void)send_key_by_vk(*plan->keysym, true);
        std::this_thread::sleep_for(12ms);
        (void)send_key_by_vk(*plan->keysym, false);
      } else {
        (void)type_unicode_text(std::u32string(1, plan->character));
      }
      std::this_thread::sleep_for(25ms);
    }
    for (auto it = plan->modifiers.rbegin(); it != plan->modifiers.rend(); ++it) {
      (void)send_key_by_code(*it, false);
      std::this_thread::sleep_for(8ms);
    }
    if (!outcome) return outcome;
  }
  return ok();
}

int typing_delay_ms(std::size_t n) {
  const std::size_t d = 1500 / std::max<std::size_t>(n, 1);
  if (d < 5) return 4;
  if (d > 12) return 12;
  return static_cast<int>(d);
}

Status type_text_paced(std::string_view text) {
  std::lock_guard lock(KEYBOARD_LOCK);
  if (text.empty()) return ok();
  const std::u32string chars = common::decode_utf8(text);
  const auto delay = std::chrono::milliseconds(typing_delay_ms(chars.size()));
  for (char32_t c : chars) {
    if (typing_revoked()) return fail(std::string(kTypingRevoked));
    if (c == U'\r') continue;
    if (c == U'\t') {
      (void)tap_key_by_code("Tab");
    } else if (c == U'\n') {
      (void)tap_key_by_code("Enter");
    } else {
      (void)type_unicode_text(std::u32string(1, c));
    }
    std::this_thread::sleep_for(delay);
  }
  return ok();
}

bool type_unicode_text(std::u32string_view text) {
  std::vector<InputRecord> batch;
  batch.reserve(text.size() * 2);
  for (char32_t c : text) {
    batch.push_back(InputRecord::of(KeyRecord{static_cast<std::uint32_t>(c), os::kKeyUnicode}));
    batch.push_back(InputRecord::of(KeyRecord{static_cast<std::uint32_t>(c), os::kKeyUnicode | os::kKeyUp}));
  }
  return send_input_batch(batch);
}

bool send_key_by_vk(std::uint32_t keysym, bool down) {
  return send_input_batch({InputRecord::of(KeyRecord{keysym, down ? 0u : os::kKeyUp})});
}

bool send_fraction_move(double fx, double fy) {
  auto axis = [](double f) {
    if (std::isnan(f)) f = 0;
    return static_cast<std::int32_t>(std::lround(std::clamp(f, 0.0, 1.0) * 65535.0));
  };
  return send_input_batch({InputRecord::of(
      MouseRecord{axis(fx), axis(fy), 0, os::kMouseMove | os::kMouseVirtualDesk | os::kMouseAbsolute, 0})});
}

bool send_wheel_notches(double horizontal, double vertical) {
  return send_input_batch(wheel_records(horizontal, vertical, std::nullopt, 0));
}

}  // namespace cvn::os_tools

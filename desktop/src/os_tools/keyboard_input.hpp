#pragma once
// The agent's keyboard: a compact key sequence syntax (letters, named keys
// in braces, repeat counts, modifier prefixes and groups), the sender that
// holds modifiers around each key, and typing of plain text, paced like a
// person or in one batch. Also the two small senders remote viewers use.
//
// Everything that sends runs on a blocking thread holding a desktop lease
// in its thread slot; batches go through send_input_batch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace cvn::os_tools {

// One step of a key sequence: a key code name ("Enter", "F5") or one
// character, pressed `count` times (0 counts as 1) with the modifiers held.
struct KeyStep {
  std::string name;         // a key code name; empty for a character
  char32_t character = 0;   // the character when `name` is empty
  std::uint32_t count = 1;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool win = false;

  static KeyStep named(std::string n) { return KeyStep{std::move(n), 0}; }
  static KeyStep of_char(char32_t c) { return KeyStep{{}, c}; }
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};
using KeySequence = std::vector<KeyStep>;

inline constexpr std::string_view kTypingRevoked = "Desktop control was revoked.";

// A key name as written, trimmed, without spaces, hyphens and underscores,
// ASCII letters upper-cased.
std::string normalize_key_name(std::string_view name);
// The key code name for a name as people write it ("pgup", "Page-Down",
// "f5"); none for anything else.
std::optional<std::string> canonical_key_name(std::string_view name);

// A key sequence, or the fragment that says what is wrong with the text.
Result<KeySequence> parse_key_sequence(std::string_view text);

// Presses the keys; the first error stops the sequence.
Status send_key_steps(const KeySequence& steps);

// The pause between typed characters for a text of n characters.
int typing_delay_ms(std::size_t n);
// Types character by character, checking before each that the desktop is
// still ours; what was typed before a revocation stays.
Status type_text_paced(std::string_view text);
// The whole text as character key records in one batch.
bool type_unicode_text(std::u32string_view text);
// One key record for an X keysym.
bool send_key_by_vk(std::uint32_t keysym, bool down);

// An absolute move to fractions of the desktop (remote viewers).
bool send_fraction_move(double fx, double fy);
// Wheel notches without a position (remote viewers).
bool send_wheel_notches(double horizontal, double vertical);

}  // namespace cvn::os_tools

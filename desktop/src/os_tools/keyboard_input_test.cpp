// The key sequence syntax, key names, chords and typing pace.
#include "os_tools/keyboard_input.hpp"

#include <gtest/gtest.h>

#include "os_tools/key_chords.hpp"
#include "os_tools/pointer_gestures.hpp"
#include "os_tools/synthetic_events.hpp"
#include "platform/os/synthetic_input.hpp"
#include "support/leased_fixture.hpp"

#include <future>

namespace cvn::os_tools {
namespace {

KeyStep with(KeyStep s, bool shift, bool ctrl, bool alt, std::uint32_t count = 1) {
  s.shift = shift;
  s.ctrl = ctrl;
  s.alt = alt;
  s.count = count;
  return s;
}
KeyStep ch(char32_t c) { return KeyStep::of_char(c); }
KeyStep key(const char* name) { return KeyStep::named(name); }

TEST(KeySequence, ParsesIntoSteps) {
  const struct {
    const char* text;
    KeySequence steps;
  } cases[] = {
      {"^c", {with(ch(U'c'), false, true, false)}},
      {"^+{TAB 3}", {with(key("Tab"), true, true, false, 3)}},
      {"+(ab)", {with(ch(U'a'), true, false, false), with(ch(U'b'), true, false, false)}},
      {"a~b", {ch(U'a'), key("Enter"), ch(U'b')}},
      {"{}}", {ch(U'}')}},
      {"{{}", {ch(U'{')}},
      {"{page_up}", {key("PageUp")}},
      {"%{F+04}", {with(key("F4"), false, false, true)}},
      {"a\tb\nc d\r", {ch(U'a'), key("Tab"), ch(U'b'), key("Enter"), ch(U'c'), key("Space"), ch(U'd')}},
      {"^\rx", {with(ch(U'x'), false, true, false)}},  // a carriage return keeps what is pending
      {"%(^a)b", {with(ch(U'a'), false, true, true), ch(U'b')}},
      {"{é 2}x+", {with(ch(U'é'), false, false, false, 2), ch(U'x')}},  // modifiers left at the end are dropped
      {"{ESC +100}", {with(key("Escape"), false, false, false, 100)}},
  };
  for (const auto& c : cases) {
    auto got = parse_key_sequence(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.steps) << c.text;
  }
}

TEST(KeySequence, RefusesWithTheFragmentThatSaysWhy) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "an empty {} key"},
      {"{ }", "an empty {} key"},
      {"{TAB 101}", "a repeat count of 101"},
      {"{TAB 0}", "a repeat count of 0"},
      {"{TAB x}", "a repeat count of x"},
      {"{TAB 99999999999}", "a repeat count of 99999999999"},
      {"{Page Up}", "a repeat count of Up"},
      {"{a b c}", "the key {a b c}"},
      {"{NumpadAdd}", "the key {NumpadAdd}"},
      {"{F25}", "the key {F25}"},
      {"((a))", "an unclosed ( group"},
      {"(a", "an unclosed ( group"},
      {"a)", "a ) with no group open"},
      {"{tab", "an unclosed { key name"},
      {"^", "no key to press"},
      {"", "no key to press"},
      {"()", "no key to press"},
      {"\r", "no key to press"},
  };
  for (const auto& c : cases) {
    auto got = parse_key_sequence(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(KeySequence, CanonicalKeyNames) {
  const struct {
    const char* input;
    std::optional<std::string> name;
  } cases[] = {
      {"F1", "F1"},          {" f 12 ", "F12"},      {"F+05", "F5"},         {"F24", "F24"},        {"F0", std::nullopt},
      {"F25", std::nullopt}, {"F", std::nullopt},    {"esc", "Escape"},      {"Page-Down", "PageDown"},
      {"pg_dn", "PageDown"}, {"bksp", "Backspace"},  {"prtsc", "PrintScreen"}, {"break", "Pause"},
      {"add", "NumpadAdd"},  {"ctrl", "ControlLeft"}, {"Option", "AltLeft"},  {"super", "MetaLeft"},
      {"rwin", "MetaRight"}, {"apps", "ContextMenu"}, {"ShiftLeft", std::nullopt}, {"NumpadAdd", std::nullopt},
      {"arrow up", "ArrowUp"}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_key_name(c.input), c.name) << c.input;
}

TEST(KeyChord, ChordsAndWhatGoesToTheSequenceParser) {
  auto step = [](KeyStep s, bool win, bool shift, bool ctrl, bool alt) {
    s.win = win;
    s.shift = shift;
    s.ctrl = ctrl;
    s.alt = alt;
    return KeySequence{s};
  };
  const struct {
    const char* text;
    KeySequence steps;
  } cases[] = {
      {"ctrl+shift+t", step(ch(U't'), false, true, true, false)},
      {"CTRL+Alt+delete", step(key("Delete"), false, false, true, true)},
      {"ctrl++", step(ch(U'+'), false, false, true, false)},
      {"ctrl+plus", step(ch(U'+'), false, false, true, false)},
      {"  alt+f4 ", step(key("F4"), false, false, false, true)},
      {"cmd+c", step(ch(U'c'), true, false, false, false)},
      {"win+d", step(ch(U'd'), true, false, false, false)},
      {"shift+ctrl+shift+BracketLeft", step(ch(U'['), false, true, true, false)},
      {"enter", step(key("Enter"), false, false, false, false)},
      {"backtick", step(ch(U'`'), false, false, false, false)},
      // Not chords: the sequence parser reads them.
      {"a", {ch(U'a')}},
      {"hyper+a", {ch(U'h'), ch(U'y'), ch(U'p'), ch(U'e'), with(ch(U'r'), false, false, false), with(ch(U'a'), true, false, false)}},
      {"ctrl + c", {ch(U'c'), ch(U't'), ch(U'r'), ch(U'l'), key("Space"), with(key("Space"), true, false, false), ch(U'c')}},
      {"foo", {ch(U'f'), ch(U'o'), ch(U'o')}},
      {"ctrl+", {ch(U'c'), ch(U't'), ch(U'r'), ch(U'l')}},
  };
  for (const auto& c : cases) {
    auto got = parse_key_chord(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.steps) << c.text;
  }
  auto bad = parse_key_chord("ctrl+foo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "\"foo\" is not a key this can press — use a letter, a digit, or a name like enter, tab, escape, f5, "
            "pageup, delete, plus, minus");
  // A chord with a space is handed over untrimmed.
  auto spaced = parse_key_chord("ctrl+\u00a0a");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->size(), 6u);
  EXPECT_EQ(parse_key_chord("{TAB 0}").error(), "a repeat count of 0");
}

TEST(KeyChord, PunctuationNames) {
  EXPECT_EQ(punctuation_key_char("at"), U'@');
  EXPECT_EQ(punctuation_key_char(" back-slash "), U'\\');
  EXPECT_EQ(punctuation_key_char("bracket_right"), U']');
  EXPECT_EQ(punctuation_key_char("Tilde"), U'~');
  EXPECT_EQ(punctuation_key_char("caret"), std::nullopt);
}

TEST(Typing, PaceFollowsTheLength) {
  const struct {
    std::size_t n;
    int ms;
  } cases[] = {{0, 12}, {1, 12}, {100, 12}, {125, 12}, {126, 11}, {200, 7}, {300, 5}, {301, 4}, {1500, 4}};
  for (const auto& c : cases) EXPECT_EQ(typing_delay_ms(c.n), c.ms) << c.n;
}

TEST(KeyCodes, TableOfNamesAndKeysyms) {
  const struct {
    const char* code;
    std::optional<std::uint32_t> keysym;
  } cases[] = {
      {"KeyA", 0x61},           {"KeyZ", 0x7a},          {"Keya", std::nullopt},   {"KeyAB", std::nullopt},
      {"Digit7", 0x37},         {"Digit", std::nullopt}, {"Numpad0", 0xffb0},      {"Numpad+09", 0xffb9},
      {"Numpad10", std::nullopt}, {"F1", 0xffbe},        {"F24", 0xffd5},          {"F25", std::nullopt},
      {"F0", std::nullopt},     {"Enter", 0xff0d},       {"NumpadEnter", 0xff8d},  {"ShiftRight", 0xffe2},
      {"ControlRight", 0xffe4}, {"AltRight", 0xffea},    {"MetaLeft", 0xffeb},     {"OSLeft", 0xffeb},
      {"MetaRight", 0xffec},    {"ContextMenu", 0xff67}, {"PageUp", 0xff55},       {"PrintScreen", 0xff61},
      {"NumpadDivide", 0xffaf}, {"Backquote", 0x60},     {"AudioVolumeMute", 0x1008ff12},
      {"MediaPlayPause", 0x1008ff14}, {"enter", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(key_code_to_virtual_key(c.code), c.keysym) << c.code;
}

TEST(KeyCodes, WheelUnitsRoundAndClamp) {
  const struct {
    double notches;
    std::int32_t units;
  } cases[] = {{0.004, 0}, {12.5, 1200}, {-12.5, -1200}, {1, 120}, {-0.5, -60}, {0.5, 60}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(wheel_units(c.notches), c.units) << c.notches;
  // Vertical first, a zero amount gives no record, and without a position
  // the record carries the wheel flag alone.
  auto records = wheel_records(2, 0.004, std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mouse.flags, os::kMouseHWheel);
  EXPECT_EQ(records[0].mouse.data, 240);
  records = wheel_records(-1, 1, AbsolutePoint{100, 200});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].mouse.flags, os::kMouseWheel | os::kMouseMove | os::kMouseVirtualDesk | os::kMouseAbsolute);
  EXPECT_EQ(records[0].mouse.dx, 100);
  EXPECT_EQ(records[1].mouse.data, -120);
  EXPECT_EQ(records[1].mouse.extra, kOwnInputMarker);
}

TEST(KeysWithoutALease, NamedKeysStopTheSequenceAndTypingIsRevoked) {
  ASSERT_FALSE(current_thread_lease());
  auto steps = parse_key_sequence("a{ENTER}b");
  ASSERT_TRUE(steps);
  // The character is typed and its refusal ignored; the named key stops.
  auto sent = send_key_steps(*steps);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "the key Enter is not one this can press");
  auto typed = type_text_paced("hello");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Desktop control was revoked.");
  EXPECT_TRUE(type_text_paced(""));
  EXPECT_TRUE(send_input_batch({}));
  EXPECT_FALSE(send_key_by_code("NoSuchKey", true));
}

TEST(KeysWithALease, AKeyboardLeaseSendsKeyBatchesAndRefusesPointerOnes) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  test::PhysicalPointerLock pointer;
  reset_desktop_broker();
  auto approval = acquire_desktop_control("keys-only", "keys", DesktopScope::Keyboard);
  ASSERT_TRUE(approval) << approval.error();
  auto lease = redeem_desktop_approval(*approval, false);
  ASSERT_TRUE(lease) << lease.error();
  {
    auto installed = install_thread_lease(*lease);
    EXPECT_TRUE(send_key_by_vk(0xffe1, true));  // Shift_L
    EXPECT_TRUE(send_key_by_vk(0xffe1, false));
    EXPECT_FALSE(send_pointer_move(10, 10));
    EXPECT_FALSE(send_input_batch({InputRecord::of(KeyRecord{'a', 0}), InputRecord::of(MouseRecord{})}));
    EXPECT_FALSE(send_fraction_move(0.5, 0.5));
  }
  release_desktop_control(std::nullopt, false);
  reset_desktop_broker();
}

class KeysOnTheFixture : public test::LeasedFixture {
 protected:
  void focus_entry() {
    const auto name = where("name");
    ASSERT_TRUE(click_mouse(ScreenPoint{name.center_x(), name.center_y()}, MouseButton::left, 1));
  }
  // The entry's text once it has settled (`text` when it says nothing new).
  std::string settled_text(std::string text = {}) {
    while (auto line = window_->wait_line("text name ", std::chrono::milliseconds(700))) text = line->substr(10);
    return text;
  }
};

TEST_F(KeysOnTheFixture, ShortcutsReachTheWindowWithTheirModifiers) {
  focus_entry();
  const struct {
    const char* chord;
    const char* key_line;
  } cases[] = {
      {"ctrl+shift+t", "key T ctrl shift"},
      {"ctrl+!", "key exclam ctrl shift"},  // Shift added: '!' is on the shift level
      {"ctrl+A", "key a ctrl"},             // the letter's own key, without Shift
      {"alt+f4", "key F4 alt"},
      {"{F5}", "key F5"},
  };
  for (const auto& c : cases) {
    auto steps = parse_key_chord(c.chord);
    ASSERT_TRUE(steps) << c.chord;
    auto sent = send_key_steps(*steps);
    ASSERT_TRUE(sent) << c.chord << ": " << sent.error();
    EXPECT_EQ(window_->wait_line(c.key_line), c.key_line) << c.chord;
  }
  EXPECT_TRUE(held_inputs().empty());
}

TEST_F(KeysOnTheFixture, AShortcutWithoutAPlainKeyIsRefusedBeforeAnythingIsPressed) {
  for (const char* chord : {"ctrl+€", "ctrl+😀"}) {
    auto steps = parse_key_chord(chord);
    ASSERT_TRUE(steps);
    auto sent = send_key_steps(*steps);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), std::string("no plain key on this keyboard layout produces '") + (chord + 5) +
                                "', so a shortcut cannot hold it");
    EXPECT_FALSE(window_->wait_line("key Control_L", std::chrono::milliseconds(200)));
  }
}

TEST_F(KeysOnTheFixture, PacedTypingTakesAboutTwelveMillisecondsACharacter) {
  focus_entry();
  std::string text;
  for (int i = 0; i < 50; ++i) text += static_cast<char>('a' + i % 26);
  text += "é€😀" + std::string(47, 'Z');  // 100 characters
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(type_text_paced(text));
  const auto spent = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(spent, std::chrono::milliseconds(100 * 12));
  EXPECT_EQ(settled_text(), text);
}

TEST_F(KeysOnTheFixture, ALeaseEndedMidTypingStopsItAndKeepsWhatWasTyped) {
  focus_entry();
  const std::string text(300, 'q');
  auto typing = std::async(std::launch::async, [&] {
    auto lease = install_thread_lease(lease_);
    return type_text_paced(text);
  });
  std::optional<std::string> line;
  do line = window_->wait_line("text name ");
  while (line && line->size() < 10 + 20);
  ASSERT_TRUE(line);
  release_desktop_control(std::string(kTask), false);
  auto typed = typing.get();
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), "Desktop control was revoked.");
  const std::string kept = settled_text(line->substr(10));
  EXPECT_GE(kept.size(), 20u);
  EXPECT_LT(kept.size(), text.size());
  EXPECT_EQ(kept, std::string(kept.size(), 'q'));
}

TEST_F(KeysOnTheFixture, RemoteViewerSendersMoveByFractionsAndTurnTheWheel) {
  const struct {
    double fx, fy;
    int x, y;
  } cases[] = {{0.5, 0.5, 640, 400}, {std::nan(""), 2, 0, 799}, {-1, 0.25, 0, 200}, {1, 0, 1279, 0}};
  auto size = os::screen_size();
  ASSERT_TRUE(size);
  if (size->x != 1280 || size->y != 800) GTEST_SKIP() << "the cases are for a 1280 x 800 screen";
  for (const auto& c : cases) {
    ASSERT_TRUE(send_fraction_move(c.fx, c.fy));
    EXPECT_EQ(read_cursor_position(), (ScreenPoint{c.x, c.y})) << c.fx << " " << c.fy;
  }
  const auto list = where("list");
  ASSERT_TRUE(send_fraction_move((list.center_x() + 0.5) / 1280.0, (list.center_y() + 0.5) / 800.0));
  EXPECT_TRUE(send_wheel_notches(0, 0));  // nothing to send
  ASSERT_TRUE(send_wheel_notches(0, -2));
  auto line = window_->wait_line("scrolled ");
  ASSERT_TRUE(line);
  EXPECT_GT(std::stoi(line->substr(9)), 0);
}

}  // namespace
}  // namespace cvn::os_tools

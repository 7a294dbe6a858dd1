// Input records through XTest on the fixture window, the held-input list
// and its release at the end of a desktop session.
#include "os_tools/input_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desk/window_host.hpp"
#include "os_tools/desktop_broker.hpp"
#include "os_tools/held_inputs.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/fixture_window.hpp"
#include "rt/time.hpp"
#include "support/desktop_session.hpp"
#include "support/eventually.hpp"

namespace {
// Started again as the fixture window, this binary shows it and exits here.
const bool kFixtureChild = cvn::os::run_fixture_window_if_asked();
}  // namespace

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;
using cvn::test::eventually;

TEST(InputRecords, NormalizeAxis) {
  const struct {
    std::int64_t value, origin, size;
    std::int32_t expected;
  } cases[] = {
      {0, 0, 1280, 0},        {640, 0, 1280, 32768},  {1279, 0, 1280, 65485}, {5000, 0, 1280, 65485},
      {-20, 0, 1280, 0},      {100, 100, 1, 0},   {0, 0, 65536, 0},       {65535, 0, 65536, 65535},
      {-1280, -1280, 2560, 0}, {0, -1280, 2560, 32768}, {10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_axis(c.value, c.origin, c.size), c.expected) << c.value << " " << c.origin << " " << c.size;
  }
}

TEST(InputRecords, TrackingKeepsOneEntryPerInputInOrder) {
  release_held_inputs();
  track_held_input(HeldInput::key(0xffe1), true);  // Shift_L
  track_held_input(HeldInput::mouse(MouseButton::left), true);
  track_held_input(HeldInput::key(0xffe1), true);
  track_held_input(HeldInput::key(0xffe2), true);  // Shift_R is another key
  EXPECT_EQ(held_inputs(), (std::vector<HeldInput>{HeldInput::key(0xffe1), HeldInput::mouse(MouseButton::left),
                                                   HeldInput::key(0xffe2)}));
  track_held_input(HeldInput::key(0xffe1), false);
  track_held_input(HeldInput::mouse(MouseButton::right), false);
  EXPECT_EQ(held_inputs(), (std::vector<HeldInput>{HeldInput::mouse(MouseButton::left), HeldInput::key(0xffe2)}));
  release_held_inputs();
  EXPECT_TRUE(held_inputs().empty());
}

// The fixture window on an accessibility bus, to find its controls.
class OnFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
    std::string why;
    if (!test::start_accessibility_bus(&why)) GTEST_SKIP() << why;
    if (auto w = test::FixtureWindow::start("Input fixture")) window_.emplace(std::move(*w));
    ASSERT_TRUE(window_);
    for (int i = 0; i < 100 && !found("name"); ++i) {
      description_ = desk::describe_window(window_->xid());
      if (!found("name")) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(found("name"));
    release_held_inputs();
  }

  bool found(const std::string& id) const { return control(id) != nullptr; }
  const desk::WindowControl* control(const std::string& id) const {
    if (!description_) return nullptr;
    for (const auto& c : description_->controls)
      if (c.automation_id == id) return &c;
    return nullptr;
  }
  static InputRecord move_to(int x, int y) {
    auto p = normalize_virtual_desktop_point(x, y);
    EXPECT_TRUE(p);
    return InputRecord::of(MouseRecord{p->x, p->y, 0, os::kMouseMove | os::kMouseAbsolute | os::kMouseVirtualDesk,
                                       kOwnInputMarker});
  }
  static InputRecord key(std::uint32_t sym, bool up) { return InputRecord::of(KeyRecord{sym, up ? os::kKeyUp : 0u}); }
  static InputRecord text_char(char32_t c, bool up) {
    return InputRecord::of(KeyRecord{static_cast<std::uint32_t>(c), os::kKeyUnicode | (up ? os::kKeyUp : 0u)});
  }
  void click_at(int x, int y) {
    ASSERT_TRUE(send_and_track_inputs({move_to(x, y), InputRecord::of(MouseRecord{0, 0, 0, os::kMouseLeftDown, kOwnInputMarker}),
                                       InputRecord::of(MouseRecord{0, 0, 0, os::kMouseLeftUp, kOwnInputMarker})}));
  }

  std::optional<test::FixtureWindow> window_;
  Result<desk::WindowDescription> description_ = fail("not described");
};

TEST_F(OnFixture, AMoveLandsOnItsPixel) {
  for (auto [x, y] : {std::pair{0, 0}, std::pair{213, 377}, std::pair{1279, 799}, std::pair{641, 1}}) {
    ASSERT_TRUE(send_and_track_inputs({move_to(x, y)}));
    auto at = os::pointer_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, x);
    EXPECT_EQ(at->y, y);
  }
}

TEST_F(OnFixture, TwoWheelNotchesScrollTheList) {
  const auto* more = control("more");
  ASSERT_NE(more, nullptr);
  // The list sits right below the expander.
  ASSERT_TRUE(send_and_track_inputs({move_to(static_cast<int>((more->bounds.left + more->bounds.right) / 2),
                                             static_cast<int>(more->bounds.bottom + 50)),
                                     InputRecord::of(MouseRecord{0, 0, -2 * os::kWheelDelta, os::kMouseWheel, kOwnInputMarker})}));
  auto line = window_->wait_line("scrolled ");
  ASSERT_TRUE(line);
  EXPECT_GT(std::stoi(line->substr(9)), 0);
}

TEST_F(OnFixture, KeysymAndCodePointRecordsTypeTheTextAsItself) {
  const auto* name = control("name");
  ASSERT_NE(name, nullptr);
  click_at(static_cast<int>((name->bounds.left + name->bounds.right) / 2),
           static_cast<int>((name->bounds.top + name->bounds.bottom) / 2));
  // "h" and "i" by keysym from the map, "é" by keysym though the US map has
  // no key for it, "€" and "😀" as code points.
  std::vector<InputRecord> batch = {key('h', false), key('i', false), key('i', true), key('h', true),
                                    key(0xe9, false), key(0xe9, true)};
  for (char32_t c : {U'€', U'😀'}) {
    batch.push_back(text_char(c, false));
    batch.push_back(text_char(c, true));
  }
  ASSERT_TRUE(send_and_track_inputs(batch));
  EXPECT_TRUE(held_inputs().empty());
  std::optional<std::string> line;
  do {
    line = window_->wait_line("text name ");
  } while (line && *line != "text name hié€😀");
  EXPECT_EQ(line, "text name hié€😀");
}

TEST_F(OnFixture, AShiftAndALeftButtonLeftDownAreUpAfterTheSessionExpires) {
  rt::ManualClock clock;
  set_desktop_broker_clock(&clock);
  reset_desktop_broker();
  auto a = acquire_desktop_control("run-1", "typing", DesktopScope::Mouse);
  ASSERT_TRUE(a) << a.error();
  auto lease = redeem_desktop_approval(*a, false);
  ASSERT_TRUE(lease);
  std::vector<InputRecord> press = {key(0xffe1, false), move_to(300, 300),
                                    InputRecord::of(MouseRecord{0, 0, 0, os::kMouseLeftDown, kOwnInputMarker})};
  // A keyboard-only lease refuses a batch with a mouse record.
  auto refused = lease_send_input(DesktopLease{lease->task, lease->stop, lease->generation, DesktopScope::Keyboard},
                                  DesktopScope::Mouse, press);
  EXPECT_FALSE(refused);
  auto sent = lease_send_input(*lease, DesktopScope::Mouse, press);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(*sent);
  EXPECT_EQ(held_inputs(), (std::vector<HeldInput>{HeldInput::key(0xffe1), HeldInput::mouse(MouseButton::left)}));
  EXPECT_TRUE(os::pointer_button_down(1));

  clock.advance(4s);
  EXPECT_TRUE(expire_desktop_session());
  EXPECT_TRUE(held_inputs().empty());
  EXPECT_TRUE(eventually([] { return !os::pointer_button_down(1); }));
  // Shift is up: a typed letter arrives in lower case.
  const auto* name = control("name");
  ASSERT_NE(name, nullptr);
  click_at(static_cast<int>((name->bounds.left + name->bounds.right) / 2),
           static_cast<int>((name->bounds.top + name->bounds.bottom) / 2));
  ASSERT_TRUE(send_and_track_inputs({key('q', false), key('q', true)}));
  std::optional<std::string> line;
  do {
    line = window_->wait_line("text name ");
  } while (line && line->back() != 'q' && line->back() != 'Q');
  EXPECT_EQ(line, "text name q");
  set_desktop_broker_clock(nullptr);
  reset_desktop_broker();
}

}  // namespace
}  // namespace cvn::os_tools

#include "platform/os/desktop_windows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "platform/os/accessibility.hpp"
#include "platform/os/fixture_window.hpp"
#include "support/desktop_session.hpp"

namespace {
// Started again as the fixture window, this binary shows it and exits here.
const bool kFixtureChild = cvn::os::run_fixture_window_if_asked();
}  // namespace

namespace cvn::os {
namespace {

using namespace std::chrono_literals;

std::optional<test::FixtureWindow> fixture_or_skip(const std::string& title) {
  if (!display_available()) return std::nullopt;
  return test::FixtureWindow::start(title);
}

TEST(DesktopWindows, ListsDescribesAndPicturesAnotherProgramsWindow) {
  auto w = fixture_or_skip("Fixture listing");
  if (!w) GTEST_SKIP() << "no display";
  auto listed = list_top_windows();
  EXPECT_NE(std::find(listed.begin(), listed.end(), w->xid()), listed.end());

  auto facts = read_window_facts(w->xid());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->title, "Fixture listing");
  EXPECT_EQ(facts->pid, w->pid());
  EXPECT_EQ(facts->exe_name, "platform_tests");
  EXPECT_FALSE(facts->class_name.empty());
  EXPECT_FALSE(facts->elevated);
  EXPECT_FALSE(facts->minimized);
  EXPECT_TRUE(window_is_visible(w->xid()));
  EXPECT_EQ(window_state(w->xid()), WindowState::usable);

  auto rect = window_rect(w->xid());
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_GT(rect->width(), 100);
  EXPECT_GT(rect->height(), 100);
  auto pic = capture_window_pixels(w->xid(), rect->width(), rect->height());
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_EQ(pic->pixels.size(), static_cast<std::size_t>(rect->width()) * rect->height() * 4);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 3 < pic->pixels.size(); i += 4)
    colours.insert(pic->pixels[i] | pic->pixels[i + 1] << 8 | pic->pixels[i + 2] << 16);
  EXPECT_GE(colours.size(), 2u) << "the picture is one flat colour " << std::hex << *colours.begin();

  EXPECT_TRUE(activate_window(w->xid()));

  w->send("minimize");
  ASSERT_TRUE(w->wait_line("minimized"));
  EXPECT_EQ(window_state(w->xid()), WindowState::minimized);
  EXPECT_TRUE(window_is_visible(w->xid()));
  request_window_restore(w->xid());
  bool restored = false;
  for (int i = 0; i < 50 && !restored; ++i) {
    restored = window_state(w->xid()) == WindowState::usable;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(restored);
}

TEST(DesktopWindows, AWindowThatDoesNotExistIsGone) {
  if (!display_available()) GTEST_SKIP() << "no display";
  const WindowHandle bogus = 0x3fffff01;
  EXPECT_EQ(window_state(bogus), WindowState::gone);
  EXPECT_FALSE(read_window_facts(bogus));
  EXPECT_FALSE(window_is_visible(bogus));
  EXPECT_FALSE(window_rect(bogus));
  EXPECT_FALSE(window_is_visible(0));
}

// Finds the first element, depth first, whose facts satisfy the test.
std::optional<std::pair<A11yElement, A11yFacts>> find(A11ySession& s, const A11yElement& root,
                                                       const std::function<bool(const A11yFacts&)>& want,
                                                       int depth = 0) {
  if (depth > 40) return std::nullopt;
  for (auto& child : s.children(root)) {
    auto f = s.read(child);
    if (want(f)) return std::make_pair(child, f);
    if (auto hit = find(s, child, want, depth + 1)) return hit;
  }
  return std::nullopt;
}

TEST(Accessibility, ReadsAndDrivesTheControlsOfAnotherProgram) {
  if (!display_available()) GTEST_SKIP() << "no display";
  std::string why;
  if (!test::start_accessibility_bus(&why)) GTEST_SKIP() << why;
  auto w = test::FixtureWindow::start("Fixture controls");
  ASSERT_TRUE(w);
  auto session = A11ySession::open();
  ASSERT_TRUE(session) << session.error();
  Result<A11yElement> root = fail("not yet");
  // The window registers on the bus a moment after it shows.
  for (int i = 0; i < 100 && !root; ++i) {
    root = (*session)->window_element(w->xid());
    if (!root) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(root) << root.error();
  auto& s = **session;

  auto press = find(s, *root, [](const A11yFacts& f) { return f.name == "Press me"; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->second.control_type, control_type::button);
  EXPECT_TRUE(press->second.patterns.invoke);
  EXPECT_EQ(press->second.offscreen, std::optional<bool>(false));
  ASSERT_TRUE(press->second.bounds);
  EXPECT_GT(press->second.bounds->right, press->second.bounds->left);
  ASSERT_TRUE(s.perform(press->first, A11yAction::invoke));
  EXPECT_TRUE(w->wait_line("clicked press"));

  auto check = find(s, *root, [](const A11yFacts& f) { return f.automation_id == "remember"; });
  ASSERT_TRUE(check);
  EXPECT_EQ(check->second.control_type, control_type::check_box);
  EXPECT_TRUE(check->second.patterns.toggle);
  EXPECT_EQ(check->second.toggle_state, 0);
  ASSERT_TRUE(s.perform(check->first, A11yAction::toggle));
  EXPECT_TRUE(w->wait_line("toggled remember 1"));

  auto name = find(s, *root, [](const A11yFacts& f) { return f.automation_id == "name"; });
  ASSERT_TRUE(name);
  EXPECT_EQ(name->second.control_type, control_type::edit);
  EXPECT_TRUE(name->second.patterns.value);
  EXPECT_FALSE(name->second.value_read_only);
  ASSERT_TRUE(s.set_value(name->first, "Ada"));
  EXPECT_TRUE(w->wait_line("text name Ada"));

  auto password = find(s, *root, [](const A11yFacts& f) { return f.automation_id == "password"; });
  ASSERT_TRUE(password);
  EXPECT_TRUE(password->second.password);
  EXPECT_FALSE(password->second.value) << "a password's text is never read";

  auto serial = find(s, *root, [](const A11yFacts& f) { return f.automation_id == "serial"; });
  ASSERT_TRUE(serial);
  EXPECT_TRUE(serial->second.value_read_only);
  EXPECT_EQ(serial->second.value, std::optional<std::string>("AB-12"));

  auto list = find(s, *root, [](const A11yFacts& f) { return f.patterns.scroll; });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->second.name, "Long list");
  ASSERT_TRUE(s.scroll_page(list->first, true));
  EXPECT_TRUE(w->wait_line("scrolled "));
}

}  // namespace
}  // namespace cvn::os

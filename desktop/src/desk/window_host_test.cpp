#include "desk/window_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/os/fixture_window.hpp"
#include "support/desktop_session.hpp"

namespace {
// Started again as the fixture window, this binary shows it and exits here.
const bool kFixtureChild = cvn::os::run_fixture_window_if_asked();
}  // namespace

namespace cvn::desk {
namespace {

using namespace std::chrono_literals;
namespace ct = os::control_type;

// A fixture window on an accessibility bus; skips where there is none.
std::optional<test::FixtureWindow> accessible_fixture(const std::string& title,
                                                      const std::map<std::string, std::string>& env = {}) {
  if (!os::display_available()) return std::nullopt;
  std::string why;
  if (!test::start_accessibility_bus(&why)) return std::nullopt;
  return test::FixtureWindow::start(title, env);
}

// The window registers on the bus a moment after it shows.
Result<WindowDescription> describe_when_ready(WindowHandle w) {
  Result<WindowDescription> d = fail("not yet");
  for (int i = 0; i < 100; ++i) {
    d = describe_window(w);
    if (d && !d->controls.empty()) return d;
    std::this_thread::sleep_for(50ms);
  }
  return d;
}

const WindowControl* named(const WindowDescription& d, const std::string& id) {
  auto it = std::find_if(d.controls.begin(), d.controls.end(), [&](const WindowControl& c) { return c.automation_id == id; });
  return it == d.controls.end() ? nullptr : &*it;
}

ControlRef ref_of(const WindowControl& c, std::optional<std::size_t> hint = std::nullopt) {
  return {c.name, c.automation_id, c.path, c.control_type, hint};
}

TEST(WindowHost, DescribesActsOnAndRefusesControlsOfAnotherProgram) {
  auto w = accessible_fixture("Host fixture");
  if (!w) GTEST_SKIP() << "no display or accessibility bus";
  auto d = describe_when_ready(w->xid());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->title, "Host fixture");
  EXPECT_FALSE(d->truncated);
  EXPECT_TRUE(d->scrollable);
  EXPECT_GT(d->bounds.right, d->bounds.left);

  const WindowControl* press = named(*d, "");
  for (const auto& c : d->controls) {
    if (c.name == "Press me") press = &c;
  }
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->control_type, ct::button);
  EXPECT_TRUE(press->can_invoke);
  EXPECT_EQ(press->path, "");
  const WindowControl* bold = named(*d, "bold");
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->path, "Main toolbar");

  EXPECT_EQ(act_on_control(w->xid(), ref_of(*press), SimpleAction::invoke), ControlOutcome{});
  EXPECT_TRUE(w->wait_line("clicked press"));

  const WindowControl* name = named(*d, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->can_set_value);
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*name), SetValue{"Grace"}), ControlOutcome{});
  EXPECT_TRUE(w->wait_line("text name Grace"));

  const WindowControl* password = named(*d, "password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->password);
  EXPECT_FALSE(password->value);
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*password), SetValue{"x"}).kind, ControlOutcome::refused);
  const WindowControl* serial = named(*d, "serial");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->value, std::optional<std::string>("AB-12"));
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*serial), SetValue{"x"}).kind, ControlOutcome::refused);
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*serial), SimpleAction::invoke).kind, ControlOutcome::not_supported);

  const WindowControl* remember = named(*d, "remember");
  ASSERT_NE(remember, nullptr);
  EXPECT_EQ(remember->toggle_state, 0);
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*remember), SimpleAction::toggle), ControlOutcome{});
  EXPECT_TRUE(w->wait_line("toggled remember 1"));

  // Two alike buttons: only an index hint tells them apart.
  std::vector<std::size_t> twins;
  for (std::size_t i = 0; i < d->controls.size(); ++i) {
    if (d->controls[i].automation_id == "twin") twins.push_back(i);
  }
  ASSERT_EQ(twins.size(), 2u);
  const WindowControl& twin = d->controls[twins[0]];
  EXPECT_EQ(act_on_control(w->xid(), ref_of(twin), SimpleAction::invoke).kind, ControlOutcome::not_found);
  EXPECT_EQ(act_on_control(w->xid(), ref_of(twin, twins[1]), SimpleAction::invoke), ControlOutcome{});
  EXPECT_TRUE(w->wait_line("clicked twin-2"));

  EXPECT_EQ(scroll_window(w->xid(), true), ControlOutcome{});
  EXPECT_TRUE(w->wait_line("scrolled "));

  ControlRef missing{"No such", "", "", ct::button, std::nullopt};
  EXPECT_EQ(act_on_control(w->xid(), missing, SimpleAction::invoke).kind, ControlOutcome::not_found);

  w->send("minimize");
  ASSERT_TRUE(w->wait_line("minimized"));
  EXPECT_EQ(act_on_control(w->xid(), ref_of(*press), SimpleAction::invoke).kind, ControlOutcome::window_unavailable);
  EXPECT_EQ(scroll_window(w->xid(), false).kind, ControlOutcome::window_unavailable);
  EXPECT_EQ(describe_window(w->xid()).error(), "minimized");
  EXPECT_EQ(capture_window(w->xid(), 320, 200).error(), "minimized");
  EXPECT_EQ(check_window_usable(0x3fffff01), std::optional<std::string>("gone"));
}

TEST(WindowHost, ADeepTreeStopsAtTheDepthLimitWithWhatWasFound) {
  auto w = accessible_fixture("Deep fixture", {{"CVN_FIXTURE_DEPTH", "70"}});
  if (!w) GTEST_SKIP() << "no display or accessibility bus";
  auto d = describe_when_ready(w->xid());
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->truncated);
  EXPECT_NE(named(*d, "remember"), nullptr);
  EXPECT_EQ(named(*d, "deep"), nullptr);
}

TEST(WindowHost, PicturesFitTheirBoxWithoutGrowing) {
  struct Case {
    int w, h, max_w, max_h, want_w, want_h;
  };
  for (auto c : {Case{4000, 3000, 320, 200, 267, 200}, Case{100, 50, 320, 200, 100, 50},
                 Case{10000, 1, 320, 200, 320, 1}, Case{640, 400, 320, 200, 320, 200}}) {
    EXPECT_EQ(fit_picture_size(c.w, c.h, c.max_w, c.max_h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
}

TEST(WindowHost, CapturesAndEncodesAListPicture) {
  if (!os::display_available()) GTEST_SKIP() << "no display";
  auto w = test::FixtureWindow::start("Picture fixture");
  ASSERT_TRUE(w);
  auto pic = capture_window(w->xid(), 320, 200);
  ASSERT_TRUE(pic) << pic.error();
  EXPECT_LE(pic->width, 320);
  EXPECT_EQ(pic->height, 200);
  EXPECT_EQ(pic->rgb.size(), static_cast<std::size_t>(pic->width) * pic->height * 3);
  auto jpeg = encode_jpeg(*pic, 55);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GT(jpeg->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);

  auto listed = attach_window_thumbnails({w->xid(), 0x3fffff01, w->xid()}, 2);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].jpeg);
  EXPECT_EQ(listed[0].picture_height, 200);
  EXPECT_FALSE(listed[1].jpeg) << "a window that cannot be pictured stays in the list without one";

  auto info = read_visible_window_info(w->xid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "Picture fixture");
  EXPECT_FALSE(read_visible_window_info(0));
  EXPECT_TRUE(bring_window_to_front(w->xid()));
}

}  // namespace
}  // namespace cvn::desk

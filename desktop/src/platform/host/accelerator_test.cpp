#include "platform/host/accelerator.hpp"

#include <gtest/gtest.h>

namespace cvn::host {
namespace {

TEST(Accelerator, ReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    Accelerator want;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Space", {true, true, false, false, "space"}},
      {"CmdOrCtrl+Alt+Shift+F12", {true, true, true, false, "F12"}},
      {"ctrl+a", {true, false, false, false, "a"}},
      {"Super+Q", {false, false, false, true, "q"}},
      {"Alt+PageDown", {false, false, true, false, "Next"}},
      {"Ctrl++", {true, false, false, false, "plus"}},
      {"F1", {false, false, false, false, "F1"}},
      {"Shift+7", {false, true, false, false, "7"}},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNotAShortcut) {
  for (const char* bad : {"", "Ctrl", "Ctrl+Shift", "Ctrl+A+B", "Ctrl+Nope", "F0", "F25", "Ctrl++A"}) {
    EXPECT_FALSE(parse_accelerator(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace cvn::host

#include "context/command_names.hpp"

#include <gtest/gtest.h>

namespace cvn::context {
namespace {

TEST(CommandNames, LookupIsExactAndWhole) {
  EXPECT_TRUE(is_command("tabs_get"));
  for (std::string_view miss : {"Tabs_get", "tabs_get ", "tabs_ge", "tabs-get", ""})
    EXPECT_FALSE(is_command(miss)) << miss;
  EXPECT_FALSE(is_command(std::string_view("tabs_get\0", 9)));
  for (std::size_t i = 0; i < command_count; ++i) EXPECT_EQ(command_index(command_names[i]), i);
  EXPECT_FALSE(command_index("aaa"));
  EXPECT_FALSE(command_index("zzz"));
}

TEST(CommandNames, ArgumentKeysSplitWithTheirOptionalMarks) {
  const auto& info = command_table[*command_index("tabs_update")];
  EXPECT_EQ(info.kind, CommandKind::Sync);
  std::vector<std::pair<std::string, bool>> keys;
  for_each_arg(info.args, [&](std::string_view key, bool optional) { keys.emplace_back(key, optional); });
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{{"tabId", true}, {"props", false}}));
  EXPECT_EQ(command_table[*command_index("bus_subscribe")].kind, CommandKind::Inline);
  EXPECT_EQ(command_table[*command_index("tabs_send_message")].args, "tabId message");
  int none = 0;
  for_each_arg(command_table[*command_index("app_get_version")].args, [&](auto, bool) { ++none; });
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace cvn::context

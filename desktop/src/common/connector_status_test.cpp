#include "common/connector_status.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::common {
namespace {

TEST(ConnectorStatusLines, JoinIdAndStatus) {
  auto lists = std::vector<boost::json::array>{
      json::parse(R"([{"connector_id":"gmail","status":"ok"},{"connector_id":"drive"},7])")->as_array(),
      json::parse(R"([{"connector_id":3,"status":"down"},{"connector_id":"x","status":"y"}])")->as_array()};
  EXPECT_EQ(format_connector_status_lines(lists, 10),
            (std::vector<std::string>{"gmail=ok", "drive=", "=", "=down", "x=y"}));
  EXPECT_EQ(format_connector_status_lines(lists, 2), (std::vector<std::string>{"gmail=ok", "drive="}));
  EXPECT_TRUE(format_connector_status_lines(lists, 0).empty());
}

}  // namespace
}  // namespace cvn::common

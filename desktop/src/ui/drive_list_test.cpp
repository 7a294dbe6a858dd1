#include "ui/drive_list.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace cvn::ui {
namespace {

TEST(DriveList, AnswersTheDrivesUnderOneMemberWithTheirFieldsInOrder) {
  std::vector<os::DriveInfo> drives = {{"/", "Local Disk", "fixed", 5000000000000ull, 123, true},
                                       {"/mnt/share", "Network Drive", "network", 0, 0, false}};
  EXPECT_EQ(boost::json::serialize(drives_answer(drives)),
            R"({"drives":[{"path":"/","label":"Local Disk","kind":"fixed","total":5000000000000,"free":123,)"
            R"("is_system":true},{"path":"/mnt/share","label":"Network Drive","kind":"network","total":0,"free":0,)"
            R"("is_system":false}]})");
  EXPECT_EQ(boost::json::serialize(drives_answer({})), R"({"drives":[]})");
}

}  // namespace
}  // namespace cvn::ui

#include "brain/cloud/link_state.hpp"

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/cloud/cloud_test_util.hpp"
#include "common/json.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using cvn::test::J;

struct LinkState : ::testing::Test, test::CloudFixture {};

TEST_F(LinkState, ANeverLinkedComputerKeepsOneIdentifier) {
  const std::string id = get_device_id(*brain);
  ASSERT_TRUE(chat::parse_uuid(id));
  EXPECT_EQ(chat::parse_uuid(id)->text(), id);
  EXPECT_EQ(stored_value("remoteDevice"), (bj::object{{"id", id}}));
  EXPECT_EQ(get_device_id(*brain), id);

  // The program again, over the same store.
  brain::BrainContext context;
  context.store = store;
  context.runtime = &runtime;
  context.data_folder = data();
  auto again = std::make_shared<brain::Brain>(std::move(context), nullptr);
  EXPECT_EQ(get_device_id(*again), id);

  // Once linked, the cloud's identifier counts, whatever remoteDevice holds.
  sign_in(session("tok", 3'600'000));
  EXPECT_EQ(get_device_id(*again), test::kDevice);
}

TEST_F(LinkState, StatusKeepsItsKeyOrder) {
  record_cloud_link_status(*brain, "connected", J(R"({"deviceId":"d1"})").as_object());
  EXPECT_EQ(json::dump(stored_value("cloudLinkStatus")),
            R"({"state":"connected","at":)" + std::to_string(now()) + R"(,"deviceId":"d1"})");
  record_cloud_link_status(*brain, "connecting", J(R"({"extra":1,"state":"replaced"})").as_object());
  EXPECT_EQ(json::dump(stored_value("cloudLinkStatus")),
            R"({"state":"replaced","at":)" + std::to_string(now()) + R"(,"extra":1})");
}

}  // namespace
}  // namespace cvn::cloud

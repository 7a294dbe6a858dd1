#include "brain/chat/history_export.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/message_images.hpp"
#include "common/json.hpp"
#include "rt/rt_test_util.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;

struct Export : ::testing::Test, brain::test::BrainFixture {};

TEST_F(Export, ConversationsInTheOrderAskedWithPicturesBack) {
  const auto folder = *conversation_folder(data(), "c_b");
  ASSERT_TRUE(write_image_file(folder, "0123456789abcdef.png", "PIXELS"));
  store::write_local_store_value(
      *store, "conv:c_b",
      bj::parse(R"([{"role":"tool","results":[{"image":{"mediaType":"image/png","imageRef":"0123456789abcdef.png"}}]}])"));
  store::write_local_store_value(*store, "conv:c.x", bj::parse(R"([{"role":"user","text":"odd id"}])"));

  const std::vector<std::string> ids = {"c_b", "c_a", "c.x", "c_b"};
  const std::string text = rt::test::run_task(runtime, export_history(brain, ids));
  const auto out = cvn::json::parse(text)->as_object();
  ASSERT_EQ(out.size(), 3u);
  auto it = out.begin();
  EXPECT_EQ(it->key(), "conv:c_b");
  EXPECT_EQ((++it)->key(), "conv:c_a");
  EXPECT_EQ((++it)->key(), "conv:c.x");
  EXPECT_EQ(out.at("conv:c_a"), bj::array());
  EXPECT_EQ(out.at("conv:c.x").as_array().size(), 1u);
  const auto& image =
      out.at("conv:c_b").as_array()[0].as_object().at("results").as_array()[0].as_object().at("image").as_object();
  EXPECT_EQ(image.at("data"), bj::value(base64_encode("PIXELS")));
}

TEST_F(Export, ToolImageReplies) {
  const auto folder = *conversation_folder(data(), "c_1");
  ASSERT_TRUE(write_image_file(folder, "0123456789abcdef.jpg", "JPEG"));
  const auto ask = [&](std::string_view json) { return tool_image_reply(data(), bj::parse(json).as_object()); };

  const auto ok = ask(R"({"id":7,"ref":"0123456789abcdef.jpg","convId":"c_1"})");
  EXPECT_EQ(cvn::json::dump(ok),
            "{\"type\":\"tool_image\",\"id\":7,\"mediaType\":\"image/jpeg\",\"data\":\"" + base64_encode("JPEG") +
                "\"}");
  for (const char* bad : {R"({"ref":"0123456789ABCDEF.jpg","convId":"c_1"})",
                          R"({"ref":"../c_1/0123456789abcdef.jpg","convId":"c_1"})",
                          R"({"ref":"0123456789abcdef.jpeg","convId":"c_1"})",
                          R"({"ref":"0123456789abcdef.png","convId":"c_1"})",
                          R"({"ref":"0123456789abcdef.jpg","convId":"../c_1"})"}) {
    const auto reply = ask(bad);
    EXPECT_EQ(cvn::json::dump(reply),
              "{\"type\":\"tool_image\",\"id\":null,\"error\":\"This screenshot is no longer on this computer.\"}")
        << bad;
  }
}

}  // namespace
}  // namespace cvn::chat

#include "brain/chat/conversation_save.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversations_test_util.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/message_images.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

struct Save : test::ConversationsFixture {
  Save() {
    store::write_local_store_value(*store, "conversations",
                                   bj::parse(R"([{"id":"c_1","title":"t","createdAt":1,"updatedAt":1}])"));
  }
};

bj::value shot(std::string_view bytes) {
  bj::object image;
  image["data"] = base64_encode(bytes);
  image["mediaType"] = "image/png";
  bj::object result;
  result["image"] = std::move(image);
  bj::object m;
  m["role"] = "tool";
  m["results"] = bj::array{std::move(result)};
  return m;
}

TEST_F(Save, PreviewIsPostedOnlyWhenItChanges) {
  bj::array messages = bj::parse(R"([{"role":"user","text":"**Hello** world"}])").as_array();
  save_conversation_messages(*brain, "c_1", messages, post);
  auto record = get("conversations").as_array()[0].as_object();
  EXPECT_EQ(record.at("preview"), bj::value("Hello world"));
  EXPECT_EQ(record.at("previewFromUser"), bj::value(true));
  auto first = take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].as_object().at("type"), bj::value("chat_preview"));
  EXPECT_EQ(first[0].as_object().at("updatedAt"), record.at("updatedAt"));

  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  save_conversation_messages(*brain, "c_1", messages, post);
  EXPECT_TRUE(take().empty());
  EXPECT_GT(get("conversations").as_array()[0].as_object().at("updatedAt").to_number<std::int64_t>(),
            record.at("updatedAt").to_number<std::int64_t>());

  // No message gives a preview any more: removed, and the page told.
  bj::array tools = bj::parse(R"([{"role":"tool","text":"x"}])").as_array();
  save_conversation_messages(*brain, "c_1", tools, post);
  EXPECT_FALSE(get("conversations").as_array()[0].as_object().contains("preview"));
  const auto removed = take();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].as_object().at("preview"), bj::value(""));
  EXPECT_EQ(removed[0].as_object().at("previewFromUser"), bj::value(false));
}

TEST_F(Save, UnknownConversationWritesNothing) {
  bj::array messages = bj::parse(R"([{"role":"user","text":"hi"}])").as_array();
  save_conversation_messages(*brain, "c_zz", messages, post);
  EXPECT_FALSE(store->read_store_value("conv:c_zz"));
  EXPECT_TRUE(take().empty());
}

TEST_F(Save, PicturesGoToFilesAndShorteningDeletesUnusedOnes) {
  const fs::path folder = data() / "shots" / "c_1";
  bj::array messages = {shot("one"), shot("two"), bj::parse(R"({"role":"assistant","text":"done"})")};
  save_conversation_messages(*brain, "c_1", messages, post);
  const auto stored = get("conv:c_1").as_array();
  const auto& image = stored[0].as_object().at("results").as_array()[0].as_object().at("image").as_object();
  EXPECT_FALSE(image.contains("data"));
  const std::string first_ref(image.at("imageRef").as_string());
  EXPECT_TRUE(fs::exists(folder / first_ref));
  // The caller's list keeps the data and gains the reference.
  EXPECT_TRUE(messages[0].as_object().at("results").as_array()[0].as_object().at("image").as_object().contains("data"));

  // A compaction that drops the first picture's message.
  bj::array shorter = {messages[1], messages[2]};
  save_conversation_messages(*brain, "c_1", shorter, post);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists(folder / first_ref) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(fs::exists(folder / first_ref));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Save, ConversationWithoutAFolderKeepsPicturesInline) {
  store::write_local_store_value(*store, "conversations", bj::parse(R"([{"id":"c.odd","title":"t"}])"));
  bj::array messages = {shot("one")};
  save_conversation_messages(*brain, "c.odd", messages, post);
  const auto stored = get("conv:c.odd").as_array();
  EXPECT_TRUE(stored[0].as_object().at("results").as_array()[0].as_object().at("image").as_object().contains("data"));
}

// What a save moved into the conversation's folder comes back inline when the
// conversation is loaded for a turn; a picture whose file is gone leaves its
// result.
TEST_F(Save, LoadingPutsSavedPicturesBackInline) {
  const auto image_of = [](const bj::array& messages, std::size_t i) -> const bj::object* {
    const auto& result = messages[i].as_object().at("results").as_array()[0].as_object();
    const auto* image = result.if_contains("image");
    return image ? &image->as_object() : nullptr;
  };
  bj::array messages{bj::parse(R"({"role":"user","text":"look"})"), shot("old"), shot("new")};
  save_conversation_messages(*brain, "c_1", messages, post);
  const bj::array stored = read_conversation_messages(*store, "c_1");
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_FALSE(image_of(stored, 2)->contains("data"));

  bj::array loaded = load_conversation_messages(*brain, "c_1");
  EXPECT_EQ(image_of(loaded, 1)->at("data"), bj::value(base64_encode("old")));
  EXPECT_EQ(image_of(loaded, 2)->at("data"), bj::value(base64_encode("new")));

  const auto folder = conversation_folder(data(), "c_1");
  ASSERT_TRUE(folder);
  fs::remove(*folder / std::string(image_of(stored, 2)->at("imageRef").as_string()));
  loaded = load_conversation_messages(*brain, "c_1");
  EXPECT_EQ(image_of(loaded, 2), nullptr);
  EXPECT_EQ(image_of(loaded, 1)->at("data"), bj::value(base64_encode("old")));

  EXPECT_TRUE(load_conversation_messages(*brain, "c_none").empty());
}

}  // namespace
}  // namespace cvn::chat

#include "brain/chat/folder_upkeep.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/message_images.hpp"
#include "store/shortcuts.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

struct Upkeep : ::testing::Test, brain::test::BrainFixture {
  fs::path folder(const std::string& id) { return data() / "shots" / id; }
  void make_folder(const std::string& id) {
    fs::create_directories(folder(id));
    std::ofstream(folder(id) / "0000000000000000.png") << "x";
  }
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(*store, key, bj::parse(json)); }
  // Background deletions have finished once a marker job posted after them ran.
  void drain() {
    std::atomic<bool> done{false};
    runtime.post_blocking([&] { done = true; });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

TEST_F(Upkeep, DeletesOnlyFoldersOfConversationsWhoseMessagesAreGone) {
  put("conversations", R"([{"id":"c_a"},{"id":"c_b"},{"id":"c_c"}])");
  put("conv:c_b", R"([{"role":"user","text":"kept"}])");
  for (const char* id : {"c_a", "c_b", "c_c"}) make_folder(id);

  reap_deleted_conversation_folders(*brain);  // before start-up remembered: nothing
  put("conversations", R"([{"id":"c_c"}])");
  reap_deleted_conversation_folders(*brain);
  drain();
  for (const char* id : {"c_a", "c_b", "c_c"}) EXPECT_TRUE(fs::exists(folder(id))) << id;

  put("conversations", R"([{"id":"c_a"},{"id":"c_b"},{"id":"c_c"}])");
  remember_conversation_ids(*brain);
  put("conversations", R"([{"id":"c_c"}])");
  reap_deleted_conversation_folders(*brain);
  drain();
  EXPECT_FALSE(fs::exists(folder("c_a")));
  EXPECT_TRUE(fs::exists(folder("c_b")));  // its messages are still stored
  EXPECT_TRUE(fs::exists(folder("c_c")));
}

TEST_F(Upkeep, SweepRunsOnceAndMovesInlinePictures) {
  bj::object image;
  image["data"] = base64_encode("pixels");
  image["mediaType"] = "image/png";
  bj::object result;
  result["image"] = image;
  bj::object tool;
  tool["role"] = "tool";
  tool["results"] = bj::array{result};
  put("conversations", R"([{"id":"c_a"}])");
  store::write_local_store_value(*store, "conv:c_a", bj::array{tool});

  start_shots_sweep(*brain);
  start_shots_sweep(*brain);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bj::value stored;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stored = store::read_local_store_value(*store, "conv:c_a");
  } while (stored.as_array()[0].as_object().at("results").as_array()[0].as_object().at("image").as_object().contains(
               "data") &&
           std::chrono::steady_clock::now() < deadline);
  const auto& stored_image = stored.as_array()[0].as_object().at("results").as_array()[0].as_object().at("image").as_object();
  EXPECT_FALSE(stored_image.contains("data"));
  EXPECT_TRUE(fs::exists(folder("c_a") / std::string(stored_image.at("imageRef").as_string())));
  EXPECT_TRUE(brain->state<ConversationFolderState>().sweep_started.load());
}

}  // namespace
}  // namespace cvn::chat

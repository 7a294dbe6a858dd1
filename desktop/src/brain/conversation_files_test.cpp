#include "brain/conversation_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/shortcuts.hpp"
#include "support/store_fixture.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using store::test::J;
using store::test::O;
using ::testing::ElementsAre;

constexpr const char* kRefA = "0123456789abcdef.png";
constexpr const char* kRefB = "fedcba9876543210.jpg";
constexpr const char* kRefC = "00000000000000aa.webp";

bj::value tool_message(std::initializer_list<const char*> refs) {
  bj::array results;
  for (const char* ref : refs) results.push_back(bj::object{{"image", bj::object{{"imageRef", ref}}}});
  return bj::object{{"role", "tool"}, {"results", std::move(results)}};
}

TEST(ImageNames, WhatCountsAsAStoredImage) {
  for (const char* ok : {kRefA, kRefB, kRefC, "0123456789abcdef.gif", "0123456789abcdef.bin"})
    EXPECT_TRUE(is_stored_image_name(ok)) << ok;
  for (const char* bad : {"0123456789ABCDEF.png", "0123456789abcde.png", "0123456789abcdef.jpeg",
                          "0123456789abcdef.", "0123456789abcdefg.png", "../0123456789abcd.png", ""})
    EXPECT_FALSE(is_stored_image_name(bad)) << bad;
}

TEST(ImageNames, FolderIds) {
  EXPECT_TRUE(is_conversation_folder_id("c_abc-09XY"));
  EXPECT_TRUE(is_conversation_folder_id(std::string(64, 'a')));
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("c.1"), std::string("a/b"),
                                std::string(".."), std::string("c\u00e9")})
    EXPECT_FALSE(is_conversation_folder_id(bad)) << bad;
}

TEST(ImageRefs, CollectedFromToolResultsOnly) {
  bj::array messages{tool_message({kRefA, "not-a-name.png"}),
                     bj::object{{"role", "assistant"}, {"results", bj::array{bj::object{{"image", bj::object{{"imageRef", kRefB}}}}}}},
                     bj::object{{"role", "tool"}, {"results", "none"}},
                     tool_message({kRefC, kRefA})};
  EXPECT_THAT(collect_image_refs(messages), ElementsAre(kRefC, kRefA));
}

TEST(ImageRefs, UnreferencedOnlyWhenTheListGotShorter) {
  bj::array earlier{tool_message({kRefB}), tool_message({kRefA}), tool_message({kRefC})};
  bj::array same_length{tool_message({}), tool_message({}), tool_message({})};
  EXPECT_TRUE(unreferenced_image_refs(earlier, same_length).empty());
  bj::array shorter{tool_message({kRefA})};
  EXPECT_THAT(unreferenced_image_refs(earlier, shorter), ElementsAre(kRefC, kRefB));
}

struct SweepTest : ::testing::Test, store::test::StoreFixture {
  std::shared_ptr<store::JsonStore> store = open();
  fs::path shots = dir / "shots";
  std::vector<std::string> moved;  // folders the mover was called for

  SweepTest() { fs::create_directories(shots); }

  // A folder whose one file was last written `age` ago.
  void folder(const std::string& name, std::chrono::hours age) {
    fs::create_directories(shots / name);
    const auto file = shots / name / kRefA;
    cvn::test::write_file(file, "png");
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  }
  void sweep(const InlineImageMover& mover = {}) {
    sweep_conversation_files(*store, shots, mover ? mover : [this](bj::array& messages, const fs::path& f) {
      moved.push_back(f.filename().string());
      for (auto& m : messages) {
        auto* results = m.as_object().if_contains("results");
        if (!results) continue;
        for (auto& r : results->as_array()) {
          auto& image = r.as_object()["image"].as_object();
          image.erase("data");
          image["imageRef"] = kRefA;
        }
      }
    });
  }
};

TEST_F(SweepTest, OrphanFoldersGoAfterThirtyDays) {
  using std::chrono::hours;
  store->set_storage_items("local", O(R"({"conversations": [{"id": "c_live"}], "conv:c_kept": []})"));
  folder("c_live", hours(24 * 400));
  folder("c_kept", hours(24 * 400));   // its messages are still stored
  folder("c_old", hours(24 * 31));
  folder("c_recent", hours(24 * 29));
  fs::create_directories(shots / "c_empty");
  cvn::test::write_file(shots / "plain-file", "x");
  fs::last_write_time(shots / "plain-file", fs::file_time_type::clock::now() - hours(24 * 400));

  sweep();
  EXPECT_TRUE(fs::exists(shots / "c_live"));
  EXPECT_TRUE(fs::exists(shots / "c_kept"));
  EXPECT_FALSE(fs::exists(shots / "c_old"));
  EXPECT_TRUE(fs::exists(shots / "c_recent"));
  EXPECT_FALSE(fs::exists(shots / "c_empty"));
  EXPECT_TRUE(fs::exists(shots / "plain-file"));
}

TEST_F(SweepTest, NothingHappensWithoutAConversationList) {
  fs::create_directories(shots / "c_empty");
  store->set_storage_items("local", O(R"({"conversations": {"id": "c_x"}})"));
  sweep();
  EXPECT_TRUE(fs::exists(shots / "c_empty"));
}

TEST_F(SweepTest, InlineImagesAreMovedForAcceptedIdsOnly) {
  const std::string long_id(65, 'a');
  const auto inline_tool = J(R"([{"role": "user", "text": "hi"},
                                 {"role": "tool", "results": [{"image": {"data": "AAAA", "mediaType": "image/png"}}]}])");
  const auto no_inline = J(R"([{"role": "tool", "results": [{"image": {"imageRef": "0123456789abcdef.png"}}]}])");
  bj::object items{{"conversations", bj::array{bj::object{{"id", "c_a"}}, bj::object{{"id", "c.dot"}},
                                               bj::object{{"id", long_id}}, bj::object{{"id", "c_b"}}}},
                   {"conv:c_a", inline_tool},
                   {"conv:c.dot", inline_tool},
                   {"conv:" + long_id, inline_tool},
                   {"conv:c_b", no_inline}};
  store->set_storage_items("local", items);
  sweep();
  EXPECT_THAT(moved, ElementsAre("c_a"));
  EXPECT_EQ(store::read_local_store_value(*store, "conv:c_a").at(1).at("results").at(0).at("image"),
            J(R"({"mediaType": "image/png", "imageRef": "0123456789abcdef.png"})"));
  EXPECT_EQ(store::read_local_store_value(*store, "conv:c.dot"), inline_tool);
  EXPECT_EQ(store::read_local_store_value(*store, "conv:" + long_id), inline_tool);
}

TEST_F(SweepTest, AChangeMadeDuringTheMoveWins) {
  const auto inline_tool = J(R"([{"role": "tool", "results": [{"image": {"data": "AAAA"}}]}])");
  store->set_storage_items("local", bj::object{{"conversations", J(R"([{"id": "c_a"}])")}, {"conv:c_a", inline_tool}});
  const auto persons_change = J(R"([{"role": "user", "text": "edited meanwhile"}])");
  sweep([&](bj::array& messages, const fs::path&) {
    store->set_storage_items("local", bj::object{{"conv:c_a", persons_change}});
    messages.clear();
  });
  EXPECT_EQ(store::read_local_store_value(*store, "conv:c_a"), persons_change);
}

TEST_F(SweepTest, FoldersOfDeletedConversations) {
  store->set_storage_items("local", O(R"({"conv:c_still": []})"));
  EXPECT_THAT(select_folders_of_deleted_conversations({"c_gone", "c_still", "c.bad", "c_also"}, *store, shots),
              ElementsAre(shots / "c_gone", shots / "c_also"));
}

}  // namespace
}  // namespace cvn::brain

#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/message_images.hpp"

#include <filesystem>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/conversation_files.hpp"
#include "support/temp_dir.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

bj::value tool_message(std::initializer_list<bj::value> images) {
  bj::array results;
  for (const auto& image : images) {
    bj::object r;
    r["name"] = "screenshot";
    r["image"] = image;
    results.push_back(std::move(r));
  }
  bj::object m;
  m["role"] = "tool";
  m["results"] = std::move(results);
  return m;
}

bj::object picture(std::string_view bytes, std::string media_type = "image/png") {
  bj::object image;
  image["data"] = base64_encode(bytes);
  image["mediaType"] = std::move(media_type);
  return image;
}

const bj::object& image_of(const bj::array& messages, std::size_t message, std::size_t result = 0) {
  return messages[message].as_object().at("results").as_array()[result].as_object().at("image").as_object();
}

TEST(ImageNames, ExtensionsAndReferences) {
  const bj::value png("image/png"), jpg("image/jpg"), upper("IMAGE/PNG");
  EXPECT_TRUE(image_file_name("abc", &png).ends_with(".png"));
  EXPECT_TRUE(image_file_name("abc", &jpg).ends_with(".jpg"));
  EXPECT_TRUE(image_file_name("abc", &upper).ends_with(".bin"));
  EXPECT_TRUE(image_file_name("abc", nullptr).ends_with(".bin"));
  EXPECT_TRUE(is_image_ref(image_file_name("abc", &png)));
  // sha256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(image_file_name("abc", &png), "ba7816bf8f01cfea.png");

  for (const char* bad : {"BA7816BF8F01CFEA.png", "ba7816bf8f01cfe.png", "ba7816bf8f01cfea.jpeg",
                          "../ba7816bf8f01cfe.png", "ba7816bf8f01cfea.bmp"})
    EXPECT_FALSE(is_image_ref(bad)) << bad;
  EXPECT_EQ(media_type_for_image_ref("ba7816bf8f01cfea.jpg"), "image/jpeg");
  EXPECT_EQ(media_type_for_image_ref("ba7816bf8f01cfea.bin"), "application/octet-stream");
}

TEST(ConversationFolders, OnlySafeIds) {
  EXPECT_EQ(conversation_folder("/data", "c_abc-1"), fs::path("/data/shots/c_abc-1"));
  for (const char* id : {"", "../x", "a/b", "c.d", "\xC3\xA9"}) EXPECT_FALSE(conversation_folder("/data", id)) << id;
  EXPECT_FALSE(conversation_folder("/data", std::string(65, 'a')));
  EXPECT_FALSE(conversation_folder("", "c_1"));
}

TEST(MessageImages, StoredBesideTheHistoryAndRestored) {
  test::TempDir dir;
  const fs::path folder = dir / "shots" / "c_1";
  bj::array messages = {bj::parse(R"({"role":"user","text":"look"})"), tool_message({picture("PNG-one")}),
                        tool_message({picture("PNG-one"), picture("JPEG-two", "image/jpeg")})};
  externalize_message_images(messages, folder);

  // Equal bytes share one file; the live list keeps its data.
  EXPECT_EQ(image_of(messages, 1).at("imageRef"), image_of(messages, 2, 0).at("imageRef"));
  EXPECT_TRUE(image_of(messages, 1).contains("data"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 2u);

  bj::array stored = strip_stored_image_data(messages);
  EXPECT_FALSE(image_of(stored, 1).contains("data"));
  EXPECT_EQ(brain::collect_image_refs(stored).size(), 2u);

  bj::array page = messages_for_page("c_1", stored);
  EXPECT_EQ(image_of(page, 2, 1).at("conv"), bj::value("c_1"));

  bj::array exported = stored;
  inline_all_images(exported, folder);
  EXPECT_EQ(bj::value(exported), bj::value(messages));

  // Saving again writes nothing new and keeps the same references.
  bj::array again = exported;
  externalize_message_images(again, folder);
  EXPECT_EQ(bj::value(again), bj::value(messages));
}

TEST(MessageImages, UndecodableDataStaysInline) {
  test::TempDir dir;
  bj::object broken;
  broken["data"] = "not base64!";
  broken["imageRef"] = "BADREF";
  bj::array messages = {tool_message({broken})};
  externalize_message_images(messages, dir / "c");
  EXPECT_FALSE(image_of(messages, 0).contains("imageRef"));
  const auto stored = strip_stored_image_data(messages);
  EXPECT_EQ(image_of(stored, 0).at("data"), bj::value("not base64!"));
  const auto page = messages_for_page("c", stored);
  EXPECT_FALSE(image_of(page, 0).contains("conv"));
}

TEST(MessageImages, InvalidReferenceIsWrittenAnewWhileDataRemains) {
  test::TempDir dir;
  bj::object image = picture("bytes");
  image["imageRef"] = "0123456789ABCDEF.png";
  bj::array messages = {tool_message({image})};
  externalize_message_images(messages, dir / "c");
  EXPECT_TRUE(is_image_ref(image_of(messages, 0).at("imageRef").as_string()));
}

TEST(RestoreRecentImages, NewestTwoToolMessagesComeBack) {
  test::TempDir dir;
  const fs::path folder = dir / "c";
  bj::array live;
  for (int i = 0; i < 4; ++i) live.push_back(tool_message({picture("pic" + std::to_string(i))}));
  externalize_message_images(live, folder);
  const bj::array stored = strip_stored_image_data(live);

  bj::array loaded = stored;
  restore_recent_images(loaded, folder);
  EXPECT_TRUE(image_of(loaded, 3).contains("data"));
  EXPECT_TRUE(image_of(loaded, 2).contains("data"));
  EXPECT_FALSE(image_of(loaded, 1).contains("data"));  // the newest two had pictures
  EXPECT_FALSE(image_of(loaded, 0).contains("data"));
  EXPECT_TRUE(image_of(loaded, 0).contains("imageRef"));

  // When the newest two hold no picture with data, the third newest comes back.
  bj::array sparse = stored;
  sparse[3].as_object()["results"].as_array()[0].as_object().erase("image");
  sparse[2].as_object()["results"].as_array()[0].as_object().erase("image");
  restore_recent_images(sparse, folder);
  EXPECT_TRUE(image_of(sparse, 1).contains("data"));
  EXPECT_FALSE(image_of(sparse, 0).contains("data"));

  // A file deleted by hand: its picture disappears from the result.
  fs::remove(folder / std::string(image_of(stored, 3).at("imageRef").as_string()));
  bj::array gone = stored;
  restore_recent_images(gone, folder);
  EXPECT_FALSE(gone[3].as_object().at("results").as_array()[0].as_object().contains("image"));

  // Without a folder, references alone are dropped.
  bj::array no_folder = stored;
  restore_recent_images(no_folder, std::nullopt);
  EXPECT_FALSE(no_folder[3].as_object().at("results").as_array()[0].as_object().contains("image"));
}

TEST(WriteImageFile, ExistingFileIsKept) {
  test::TempDir dir;
  EXPECT_TRUE(write_image_file(dir / "f", "0000000000000000.png", "first"));
  EXPECT_TRUE(write_image_file(dir / "f", "0000000000000000.png", "second"));
  EXPECT_EQ(*read_image_file(dir / "f", "0000000000000000.png"), "first");
  EXPECT_FALSE(read_image_file(dir / "f", "../f/0000000000000000.png"));
}

}  // namespace
}  // namespace cvn::chat

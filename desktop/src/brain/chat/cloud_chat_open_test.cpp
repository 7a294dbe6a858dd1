#include "brain/chat/cloud_chat_open.hpp"

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_test_util.hpp"
#include "common/json.hpp"
#include "store/store_secrets.hpp"

namespace cvn::chat {
namespace {

using store::test::J;

TEST(ChatSealKey, MadeOnceAndKept) {
  test::ChatFixture chat("http://127.0.0.1:9");
  auto first = load_chat_seal_secret(*chat.brain);
  ASSERT_TRUE(first);
  EXPECT_EQ(*load_chat_seal_secret(*chat.brain), *first);
  const auto stored = chat.store->read_store_value("chatSealKey");
  ASSERT_TRUE(stored && stored->is_object());
  EXPECT_EQ(base64_decode(stored->as_object().at("secret").as_string())->size(), 32u);

  // A secret of the wrong length is replaced by a new one.
  chat.store->set_storage_value("chatSealKey", J(R"({"secret":")" + base64_encode(std::string(31, 'k')) +
                                                 R"(","createdAt":1})"));
  auto replaced = load_chat_seal_secret(*chat.brain);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *first);
  EXPECT_NE(chat.store->read_store_value("chatSealKey")->as_object().at("createdAt"), J("1"));
}

// The keychain holding the key cannot be read (its placeholder stayed in the
// store): the key stays as it is and nothing is opened with a new one.
TEST(ChatSealKey, UnreadableKeychainIsNotAReasonForANewKey) {
  test::ChatFixture chat("http://127.0.0.1:9");
  ASSERT_TRUE(load_chat_seal_secret(*chat.brain));
  chat.store->set_storage_value("chatSealKey", boost::json::value(store::vault_placeholder()));
  auto r = load_chat_seal_secret(*chat.brain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSealKeyUnreadable);
  EXPECT_TRUE(store::is_vault_placeholder(*chat.store->read_store_value("chatSealKey")));
  // A sealed message then shows as unreadable; no ciphertext leaks.
  auto sealed = seal_chat_payload({test::Member(test::kDevice, 1).view()}, *parse_uuid(test::kChat), "x", std::nullopt);
  boost::json::value m = {{"body", base64_encode(sealed.body)}, {"enc", write_record(sealed.envelope)}};
  open_message_body(*chat.brain, test::kChat, m);
  EXPECT_EQ(m.at("body"), "");
  EXPECT_EQ(m.at("unreadable"), true);
}

TEST(ChatOpeners, SealedTextsInAnswers) {
  test::ChatFixture chat("http://127.0.0.1:9");
  auto& b = *chat.brain;
  const std::string id(test::kChat);
  const auto uuid = *parse_uuid(id);
  const test::Member self = chat.self();
  const test::Member other(test::kOtherDevice, 9);
  const auto sealed_for = [&](const test::Member& m, std::string text) {
    auto s = seal_chat_payload({m.view()}, uuid, text, std::nullopt);
    return boost::json::object{{"body", base64_encode(s.body)}, {"enc", write_record(s.envelope)}};
  };

  boost::json::value plain = J(R"({"body":"hi"})");
  open_message_body(b, id, plain);
  EXPECT_EQ(plain, J(R"({"body":"hi"})"));

  boost::json::value mine = sealed_for(self, "for me");
  mine.as_object()["reply_to"] = J(R"({"text":"quoted"})");
  open_message_body(b, id, mine);
  EXPECT_EQ(mine.at("body"), "for me");
  EXPECT_EQ(mine.at("sealed"), true);
  EXPECT_FALSE(mine.as_object().contains("unreadable"));
  EXPECT_EQ(mine.at("reply_to"), J(R"({"text":"quoted"})"));  // no enc of its own: kept
  EXPECT_TRUE(mine.as_object().contains("enc"));

  boost::json::value not_mine = sealed_for(other, "not for me");
  open_message_body(b, id, not_mine);
  EXPECT_EQ(not_mine.at("body"), "");
  EXPECT_EQ(not_mine.at("unreadable"), true);

  // Preview texts are cut to 120 characters; a preview without a chat id is unreadable.
  auto inbox = J(R"({"chats":[{"id":")" + id + R"(","last":{"text":")" + std::string(300, 'p') + R"("}},{"last":{}}]})");
  auto sealed_preview = sealed_for(self, "x");
  sealed_preview["text"] = sealed_preview["body"];
  inbox.as_object()["chats"].as_array()[1].as_object()["last"] = sealed_preview;
  open_inbox_previews(b, inbox);
  EXPECT_EQ(inbox.at("chats").at(0).at("last").at("text"), boost::json::value(std::string(120, 'p')));
  EXPECT_EQ(inbox.at("chats").at(1).at("last").at("unreadable"), true);

  // Without a linked device id nothing opens, even with the right key.
  chat.store->set_storage_value("cloudSession", J(R"({"accessToken":"t","deviceId":"not-a-uuid"})"));
  boost::json::value again = sealed_for(self, "for me");
  open_message_body(b, id, again);
  EXPECT_EQ(again.at("unreadable"), true);
}

}  // namespace
}  // namespace cvn::chat

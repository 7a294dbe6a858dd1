#include "brain/chat/cloud_chat_commands.hpp"

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_requests.hpp"
#include "brain/chat/cloud_chat_test_util.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "support/http_test_server.hpp"

namespace cvn::chat {
namespace {

using cvn::test::RecordedRequest;
using cvn::test::ScriptedReply;
using store::test::J;

// The service: keys of the chat as set, messages echoed back as stored,
// uploads answered with a file id, files served from `files`.
struct Commands : ::testing::Test {
  cvn::test::ScriptedHttpServer server;
  test::ChatFixture chat{server.url("/")};
  brain::Brain& b = *chat.brain;
  const std::string id{test::kChat};
  const test::Member other{test::kOtherDevice, 9};
  std::string keys_answer;
  std::string file_body;
  std::string file_type = "image/png";

  void SetUp() override {
    const std::string self_key = chat.self().view().public_key;
    keys_answer = R"({"keys":[)" + key_json(test::kDevice, self_key) + "," +
                  key_json(test::kOtherDevice, other.view().public_key) + "]}";
    server.set_responder([this](const RecordedRequest& r) {
      if (r.target.ends_with("/keys")) return ScriptedReply::json(200, keys_answer);
      if (r.target.ends_with("/messages")) return ScriptedReply::json(200, r.body);
      if (r.target.ends_with("/files"))
        return ScriptedReply::json(200, R"({"id":"55555555-5555-4555-8555-555555555555"})");
      if (r.target.starts_with("/api/device/chat-files/"))
        return ScriptedReply::text(200, file_body, file_type);
      if (r.target == "/api/device/chats") return ScriptedReply::text(404, "not found");
      if (r.target.starts_with("/api/device/chats/" + id + "?")) return ScriptedReply::text(404, "");
      return ScriptedReply::json(200, "{}");
    });
  }
  static std::string key_json(std::string_view device, const std::string& key) {
    return R"({"device":")" + std::string(device) + R"(","user":")" + std::string(device) + R"(","public_key":")" +
           key + R"("})";
  }
  std::vector<RecordedRequest> posts_to(std::string_view suffix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == "POST" && r.target.ends_with(suffix)) out.push_back(r);
    return out;
  }
  Result<boost::json::value> cloud_chat(std::string action, std::string args) {
    return chat.run(run_cloud_chat(b, std::move(action), J(args)));
  }
};

TEST_F(Commands, InboxNotThereYetAndOtherNotFounds) {
  auto inbox = cloud_chat("inbox", "{}");
  ASSERT_FALSE(inbox);
  EXPECT_EQ(inbox.error(),
            "Messages isn't available on your Corvane server yet. It will appear here once the server is updated.");
  auto detail = cloud_chat("detail", R"({"chat":")" + id + R"(","before":12})");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error(), kMessageGone);
}

TEST_F(Commands, SendSealsForTheMembersAndAnswersOpened) {
  auto sent = cloud_chat("send", R"({"chat":")" + id + R"(","body":"hello","sealed":true,"client_id":""})");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->at("body"), "hello");
  EXPECT_EQ(sent->at("sealed"), true);
  const auto posted = posts_to("/messages");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = J(posted[0].body).as_object();
  EXPECT_FALSE(body.contains("sealed"));
  EXPECT_EQ(parse_uuid(body.at("client_id").as_string())->text(), body.at("client_id").as_string());
  auto env = read_record<Envelope>(body.at("enc"));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->keys.size(), 2u);
  // The other member reads it; the service cannot.
  EXPECT_EQ(*open_chat_body(other.secret, other.device, *parse_uuid(id), *env, body.at("body").as_string()), "hello");
  EXPECT_NE(body.at("body"), "hello");
}

TEST_F(Commands, ASealedChatNeverGetsPlainText) {
  keys_answer = R"({"keys":[)" + key_json(test::kDevice, chat.self().view().public_key) + R"(],"missing":[")" +
                std::string(test::kOtherDevice) + R"("]})";
  auto sent = cloud_chat("send", R"({"chat":")" + id + R"(","body":"hello","sealed":true})");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kMemberCannotRead);
  auto edited = cloud_chat("edit", R"({"chat":")" + id + R"(","message":")" + id + R"(","body":"x","sealed":true})");
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error(), kEditMemberCannotRead);
  auto file = chat.run(run_cloud_chat_send_file(
      b, J(R"({"chat":")" + id + R"(","data":")" + base64_encode("abc") + R"(","body":"cap","sealed":"yes"})")));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), kMemberCannotRead);
  // This computer missing from the key list.
  keys_answer = R"({"keys":[)" + key_json(test::kOtherDevice, other.view().public_key) + "]}";
  auto unlisted = cloud_chat("send", R"({"chat":")" + id + R"(","body":"hello","sealed":1})");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), kThisComputerCannotRead);
  EXPECT_TRUE(posts_to("/messages").empty());
  EXPECT_TRUE(posts_to("/edit").empty());
  EXPECT_TRUE(posts_to("/files").empty());
  // Not asked to seal: the text goes as it is, a given client id kept.
  auto plain = cloud_chat("send", R"({"chat":")" + id + R"(","body":"hi","client_id":"abc"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(J(posts_to("/messages")[0].body), J(R"({"client_id":"abc","body":"hi"})"));
}

TEST_F(Commands, SendFileLimitsAndSealedUpload) {
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {R"({"chat":")" + id + R"("})", "That file is empty."},
      {R"({"chat":")" + id + R"(","data":""})", "That file is empty."},
      {R"({"chat":")" + id + R"(","data":"YWJj!"})", "That file could not be read."},
      {R"({"chat":")" + id + R"(","data":"YQ"})", "That file could not be read."},
      {R"({"chat":"x","data":"YQ=="})", std::string(kChatGone)},
      {R"({"chat":")" + id + R"(","data":")" + base64_encode(std::string(kChatFileLimit + 1, 'a')) + R"("})",
       "A file can be at most 16 MB."},
  };
  for (const auto& c : cases) {
    auto r = chat.run(run_cloud_chat_send_file(b, J(c.args)));
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(server.requests().empty());

  auto sent = chat.run(run_cloud_chat_send_file(
      b, J(R"({"chat":")" + id + R"(","data":")" + base64_encode("file bytes") +
           R"(","name":42,"body":"caption","sealed":true,"thread":"t"})")));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->at("body"), "caption");
  const auto upload = J(posts_to("/files").at(0).body).as_object();
  EXPECT_EQ(upload.at("name"), "file");
  EXPECT_EQ(upload.at("content_type"), "application/octet-stream");
  EXPECT_EQ(upload.at("seal"), true);
  const auto message = J(posts_to("/messages").at(0).body).as_object();
  EXPECT_EQ(message.at("attachment"), "55555555-5555-4555-8555-555555555555");
  EXPECT_FALSE(message.contains("thread"));
  auto env = *read_record<Envelope>(message.at("enc"));
  auto opened = open_chat_file(other.secret, other.device, *parse_uuid(id), env,
                               *base64_decode(upload.at("data").as_string()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "file bytes");
}

TEST_F(Commands, FilesFetchedOpenedAndSaved) {
  const auto uuid = *parse_uuid(id);
  const std::string file_id = "66666666-6666-4666-8666-666666666666";
  // Unsealed, the header's type.
  file_body = "plain";
  auto plain = chat.run(run_cloud_chat_file(b, J(R"({"file":")" + file_id + R"(","contentType":42})")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, J(R"({"data":")" + base64_encode("plain") + R"(","contentType":"image/png"})"));
  // A header type with a byte outside printable ASCII.
  file_type = "image/p\xc3\xa9g";
  auto odd = chat.run(run_cloud_chat_file(b, J(R"({"file":")" + file_id + R"("})")));
  EXPECT_EQ(odd->at("contentType"), "application/octet-stream");

  auto sealed = seal_chat_payload({chat.self().view()}, uuid, "", std::string_view("secret file"));
  file_body = *sealed.file;
  const std::string enc = json::dump(write_record(sealed.envelope));
  auto opened = chat.run(fetch_chat_file(b, J(R"({"file":")" + file_id + R"(","chat":")" + id + R"(","enc":)" + enc +
                                                R"(,"contentType":"text/plain"})")));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->bytes, "secret file");
  EXPECT_EQ(opened->content_type, "text/plain");
  auto no_chat = chat.run(fetch_chat_file(b, J(R"({"file":")" + file_id + R"(","enc":)" + enc + "}")));
  EXPECT_EQ(no_chat.error(), kChatGone);
  auto not_for_me = seal_chat_payload({other.view()}, uuid, "", std::string_view("x"));
  file_body = *not_for_me.file;
  auto early = chat.run(fetch_chat_file(b, J(R"({"file":")" + file_id + R"(","chat":")" + id + R"(","enc":)" +
                                             json::dump(write_record(not_for_me.envelope)) + "}")));
  EXPECT_EQ(early.error(), "This file was sent before this computer could read the chat.");
  auto damaged = chat.run(fetch_chat_file(b, J(R"({"file":")" + file_id + R"(","chat":")" + id + R"(","enc":{"v":1}})")));
  EXPECT_EQ(damaged.error(), "That file's seal is damaged.");

  // Saving: cancelled, then chosen.
  file_body = "to disk";
  file_type = "text/plain";
  chat.save_choice.reset();
  auto canceled = chat.run(run_cloud_chat_save_file(b, J(R"({"file":")" + file_id + R"(","name":"a/../r.txt"})")));
  EXPECT_EQ(*canceled, J(R"({"ok":false,"canceled":true})"));
  chat.save_choice = chat.dir / "saved.txt";
  auto saved = chat.run(run_cloud_chat_save_file(b, J(R"({"file":")" + file_id + R"("})")));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("ok"), true);
  EXPECT_EQ(*common::read_file(chat.dir / "saved.txt"), "to disk");
}

}  // namespace
}  // namespace cvn::chat

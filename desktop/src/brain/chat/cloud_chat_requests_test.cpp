#include "brain/chat/cloud_chat_requests.hpp"

#include <gtest/gtest.h>

#include "brain/chat/cloud_chat_test_util.hpp"
#include "common/json.hpp"
#include "support/http_test_server.hpp"

namespace cvn::chat {
namespace {

using store::test::J;
using namespace std::chrono_literals;

TEST(ChatRequestTable, ActionsBuildTheirRequests) {
  struct Case {
    std::string action;
    std::string args;
    std::string want;  // "GET path", "POST path body" or the failure
  };
  const std::string id = std::string(test::kChat);
  const Case cases[] = {
      {"inbox", "null", "GET /api/device/chats"},
      {"calls", "{}", "GET /api/device/chats/calls"},
      {"keys", R"({"chat":" 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 "})", "GET /api/device/chats/" + id + "/keys"},
      {"presence", R"({"chat":"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"})", "GET /api/device/chats/" + id + "/presence"},
      {"detail", R"({"chat":")" + id + R"(","before":120})", "GET /api/device/chats/" + id + "?before=120"},
      {"detail", R"({"chat":")" + id + R"(","before":-5})", "GET /api/device/chats/" + id + "?before=-5"},
      {"detail", R"({"chat":")" + id + R"(","before":12.5})", "GET /api/device/chats/" + id},
      {"detail", R"({"chat":")" + id + R"(","before":"120"})", "GET /api/device/chats/" + id},
      {"thread", R"({"chat":")" + id + R"(","root":")" + id + R"(","before":3})",
       "GET /api/device/chats/" + id + "/thread/" + id + "?before=3"},
      {"thread", R"({"chat":")" + id + R"("})", std::string(kChatGone)},
      {"leave", R"({"chat":")" + id + R"("})", "POST /api/device/chats/" + id + "/leave {}"},
      {"typing", R"({"chat":")" + id + R"(","x":1})", "POST /api/device/chats/" + id + "/typing {}"},
      {"send", R"({"chat":")" + id + R"(","enc":null,"body":"hi","reply_to":null,"client_id":"c","sealed":true})",
       "POST /api/device/chats/" + id + R"(/messages {"client_id":"c","body":"hi"})"},
      {"settings", R"({"chat":")" + id + R"("})", "POST /api/device/chats/" + id + "/settings {}"},
      {"createGroup", R"({"title":"T","people":[]})", R"(POST /api/device/chats/group {"title":"T","people":[]})"},
      {"contact", R"({"contact":")" + id + R"(","verb":"block"})", "POST /api/device/contacts/" + id + "/block {}"},
      {"contact", R"({"contact":")" + id + R"(","verb":"Block"})", std::string(kNotAContactVerb)},
      {"contact", R"({"contact":"nope","verb":"Block"})", std::string(kChatGone)},
      {"react", R"({"emoji":"x"})", std::string(kChatGone)},
      {"react", R"({"message":")" + id + R"(","emoji":"x","body":"b"})",
       "POST /api/device/chat-messages/" + id + R"(/react {"emoji":"x"})"},
      {"delete", R"({"message":")" + id + R"(","for_everyone":false})",
       "POST /api/device/chat-messages/" + id + R"(/delete {"for_everyone":false})"},
      {"Inbox", "{}", std::string(kNotAMessagesAction)},
      {"send", R"({"chat":"not-a-uuid"})", std::string(kChatGone)},
  };
  for (const auto& c : cases) {
    auto req = build_chat_request(c.action, J(c.args));
    std::string got;
    if (!req)
      got = req.error();
    else
      got = (req->post ? "POST " : "GET ") + req->path + (req->body ? " " + json::dump(*req->body) : "");
    EXPECT_EQ(got, c.want) << c.action << " " << c.args;
  }
}

TEST(ChatRequestTable, FailureSentences) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {401, R"({"error":"whatever"})", std::string(kSignInAgain)},
      {500, R"({"error":{"message":"  Quota hit "}})", "Quota hit"},
      {500, R"({"message":"  ","error":"busy"})", "busy"},
      {500, "internal error: disk full", "disk full"},
      {500, "Error: disk full", "Error: disk full"},
      {502, "<html>bad gateway</html>", "Corvane answered 502."},
      {404, "Not Found", std::string(kMessageGone)},
      {404, "", std::string(kMessageGone)},
      {404, R"({"detail":1})", std::string(kMessageGone)},
      {413, "", "That file is larger than Corvane allows (16 MB)."},
      {503, std::string(301, 'x'), "Corvane answered 503."},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_failure_text(c.status, c.body), c.want) << c.body;
}

TEST(ChatRequestTable, SaveNames) {
  EXPECT_EQ(chat_file_save_name("..\\reports/.hidden:report?.pdf"), "hiddenreport.pdf");
  EXPECT_EQ(chat_file_save_name("a/b/"), "file");
  EXPECT_EQ(chat_file_save_name("..."), "file");
  EXPECT_EQ(chat_file_save_name(std::string(200, 'a')), std::string(120, 'a'));
  EXPECT_EQ(chat_file_save_name("a\x01\xc2\x85 b\"|.txt"), "a b.txt");
  EXPECT_EQ(chat_file_save_name("  ünï.txt "), "ünï.txt");
}

struct ServiceFixture : ::testing::Test {
  cvn::test::ScriptedHttpServer server;
  test::ChatFixture chat{server.url("/")};
};

using ChatRequestSend = ServiceFixture;

TEST_F(ChatRequestSend, AnswersAndFailures) {
  struct Case {
    cvn::test::ScriptedReply reply;
    std::string want;  // dumped JSON, or "!" and the failure
  };
  auto stalled = cvn::test::ScriptedReply::json(200, "{}");
  stalled.stall_before_head = 3s;
  const Case cases[] = {
      {cvn::test::ScriptedReply::text(204, ""), "null"},
      {cvn::test::ScriptedReply::text(200, "   "), "null"},
      {cvn::test::ScriptedReply::text(200, "<html>hi</html>", "text/html"), "!" + std::string(kUnreadableAnswer)},
      {cvn::test::ScriptedReply::text(200, "ok"), "!" + std::string(kUnreadableAnswer)},
      {cvn::test::ScriptedReply::json(200, R"([1,2])"), "[1,2]"},
      {cvn::test::ScriptedReply::json(401, R"({"error":"x"})"), "!" + std::string(kSignInAgain)},
      {stalled, "!" + std::string(kCannotReach)},
  };
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    ChatRequest req;
    req.path = "/api/device/chats";
    auto got = chat.run(send_chat_request(*chat.brain, req));
    EXPECT_EQ(got ? json::dump(*got) : "!" + got.error(), c.want);
  }
  // A POST without a body sends {} with the bearer token.
  server.enqueue(cvn::test::ScriptedReply::json(200, "{}"));
  ChatRequest post;
  post.path = "/api/device/chats/x/typing";
  post.post = true;
  ASSERT_TRUE(chat.run(send_chat_request(*chat.brain, post)));
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.body, "{}");
  EXPECT_EQ(last.header("authorization"), "Bearer tok");
  EXPECT_EQ(last.header("content-type"), "application/json");
  // Signed out: the token's sentence, no request.
  chat.sign_out();
  const auto before = server.request_count();
  auto out = chat.run(send_chat_request(*chat.brain, post));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Sign in to Corvane to use the cloud models.");
  EXPECT_EQ(server.request_count(), before);
}

using ChatRecipientKeys = ServiceFixture;

TEST_F(ChatRecipientKeys, SealingNeverFallsBackToPlainText) {
  const auto uuid = *parse_uuid(test::kChat);
  const test::Member other(test::kOtherDevice, 5);
  const std::string self_key = chat.self().view().public_key;
  const auto keys = [&](std::string missing, bool with_self) {
    std::string list = R"({"device":")" + std::string(test::kOtherDevice) + R"(","user":")" +
                       std::string(test::kOtherDevice) + R"(","public_key":")" + other.view().public_key + R"("})";
    if (with_self)
      list += R"(,{"device":")" + std::string(test::kDevice) + R"(","user":")" + std::string(test::kDevice) +
              R"(","public_key":")" + self_key + R"("})";
    return R"({"keys":[)" + list + "]" + missing + "}";
  };
  struct Case {
    std::string answer;
    std::string want;  // key count, or the failure
  };
  const Case cases[] = {
      {keys("", true), "2"},
      {keys(R"(,"missing":[])", true), "2"},
      {keys(R"(,"missing":[")" + std::string(test::kChat) + R"("])", true), std::string(kMemberCannotRead)},
      {R"({"keys":[]})", std::string(kMemberCannotRead)},
      {keys("", false), std::string(kThisComputerCannotRead)},
      {R"({"missing":[]})", std::string(kUnreadableKeys)},
  };
  server.set_responder([&](const cvn::test::RecordedRequest& r) {
    return cvn::test::ScriptedReply::json(200, r.target.ends_with("/keys") ? std::string() : "{}");
  });
  for (const auto& c : cases) {
    server.set_responder([&](const cvn::test::RecordedRequest& r) {
      return cvn::test::ScriptedReply::json(200, r.target.ends_with("/keys") ? c.answer : std::string("{}"));
    });
    auto got = chat.run(fetch_chat_recipient_keys(*chat.brain, uuid, true));
    std::string text = got ? (*got ? std::to_string((*got)->size()) : "none") : got.error();
    EXPECT_EQ(text, c.want) << c.answer;
  }
  // The key went to the service once in this run, however many sealed sends.
  std::size_t posts = 0;
  for (const auto& r : server.requests())
    if (r.target == "/api/device/chat-keys") {
      ++posts;
      EXPECT_EQ(r.body, R"({"public_key":")" + self_key + R"("})");
    }
  EXPECT_EQ(posts, 1u);
  // Not sealed: none at once, no request.
  const auto before = server.request_count();
  auto plain = chat.run(fetch_chat_recipient_keys(*chat.brain, uuid, false));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*plain);
  EXPECT_EQ(server.request_count(), before);
}

}  // namespace
}  // namespace cvn::chat

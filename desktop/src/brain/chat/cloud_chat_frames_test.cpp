#include "brain/chat/cloud_chat_frames.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace cvn::chat {
namespace {

constexpr std::string_view kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(ChatFramesFromService, ReadingAndWritingBack) {
  const std::string id(kId);
  const std::string up = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  struct Case {
    std::string frame;
    std::string want;  // the event written back, or "unreadable"
  };
  const Case cases[] = {
      {R"({"t":"ping"})", R"({"t":"ping"})"},
      {R"({"extra":1,"t":"ping"})", R"({"t":"ping"})"},
      {R"({"t":"PING"})", "unreadable"},
      {R"({})", "unreadable"},
      {R"({"t":"ping","t":"ping"})", "unreadable"},
      {R"({"t":"ping"} {"t":"ping"})", "unreadable"},
      {R"(  {"t":"contacts_changed"}  )", R"({"t":"contacts_changed"})"},
      {R"({"until_ms":5,"name":"Ana","who":")" + id + R"(","chat":")" + up + R"(","t":"typing"})",
       R"({"t":"typing","chat":")" + id + R"(","who":")" + id + R"(","name":"Ana","until_ms":5})"},
      {R"({"t":"typing","chat":")" + id + R"(","who":")" + id + R"(","name":"Ana"})", "unreadable"},
      {R"({"t":"typing","chat":")" + id + R"(","who":")" + id + R"(","name":"Ana","until_ms":-1})", "unreadable"},
      {R"({"t":"typing","chat":")" + id + R"(","who":")" + id + R"(","name":null,"until_ms":1})", "unreadable"},
      {R"({"t":"receipts","chat":")" + id + R"(","delivered":-3,"read":2})",
       R"({"t":"receipts","chat":")" + id + R"(","delivered":-3,"read":2})"},
      {R"({"t":"receipts","chat":")" + id + R"(","delivered":9223372036854775808,"read":2})", "unreadable"},
      {R"({"t":"receipts","chat":")" + id + R"(","delivered":1.5,"read":2})", "unreadable"},
      {R"({"t":"working","chat":")" + id + R"(","who":")" + id + R"(","name":"B","tools":4294967295,"until_ms":1})",
       R"({"t":"working","chat":")" + id + R"(","who":")" + id + R"(","name":"B","tools":4294967295,"until_ms":1})"},
      {R"({"t":"working","chat":")" + id + R"(","who":")" + id + R"(","name":"B","tools":4294967296,"until_ms":1})",
       "unreadable"},
      {R"({"t":"thread","chat":")" + id + R"(","root":")" + id + R"(","thread":{"count":2,"last_seq":7,"last_at":null}})",
       R"({"t":"thread","chat":")" + id + R"(","root":")" + id + R"(","thread":{"count":2,"last_seq":7,"new":false}})"},
      {R"({"t":"chat_removed","chat":"nope"})", "unreadable"},
      {R"({"t":"message","chat":")" + id + R"(","message":null})", "unreadable"},
      {R"({"t":"message","chat":")" + id + R"(","message":{"seq":1}})",
       R"({"t":"message","chat":")" + id + R"(","message":{"seq":1}})"},
      {R"({"t":"signal","chat":")" + id + R"(","from":")" + id + R"(","kind":"ice","data":"{\"a\":1}"})",
       R"({"t":"signal","chat":")" + id + R"(","from":")" + id + R"(","kind":"ice","data":"{\"a\":1}"})"},
      {R"({"t":"signal","chat":")" + id + R"(","from":")" + id + R"(","kind":"hangup","data":""})", "unreadable"},
      {"not json", "unreadable"},
  };
  for (const auto& c : cases) {
    auto ev = parse_chat_event(c.frame);
    EXPECT_EQ(ev ? json::dump(chat_event_to_value(*ev)) : "unreadable", c.want) << c.frame;
  }
}

TEST(ChatFramesFromDevice, WireForms) {
  const auto chat = *parse_uuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(ping_frame(), R"({"t":"ping"})");
  EXPECT_EQ(typing_frame(chat), R"({"t":"typing","chat":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"})");
  EXPECT_EQ(delivered_frame(chat, -1), R"({"t":"delivered","chat":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","seq":-1})");
  EXPECT_EQ(signal_frame(chat, SignalKind::offer, R"({"sdp":"v=0"})"),
            R"({"t":"signal","chat":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","kind":"offer","data":"{\"sdp\":\"v=0\"}"})");
}

}  // namespace
}  // namespace cvn::chat

#include "brain/cloud/device_messages.hpp"

#include <gtest/gtest.h>

namespace cvn::cloud {
namespace {

constexpr std::string_view kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string nested_args(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "[";
    close += "]";
  }
  return open + close;
}

// `text` with "ID" replaced by the id.
std::string with_id(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("ID"); at != std::string::npos; at = out.find("ID")) out.replace(at, 2, kId);
  return out;
}

TEST(DeviceMessages, WhatReadsAndWhatDoesNot) {
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"type":"ping","extra":{"deep":[1]}})", true},
      {R"({"type":"ping"}  )", true},
      {R"({"type":"ping"} x)", false},
      {R"({"id":"ID","command":"dir","cwd":"C","timeout_ms":5,"type":"exec"})", true},
      {R"({"type":"exec","type":"exec","id":"ID","command":"dir","cwd":"C","timeout_ms":5})", false},
      {R"({"type":"exec","id":"ID","command":"dir","command":"ls","cwd":"C","timeout_ms":5})", false},
      {R"({"type":"exec","id":"ID","command":"dir","timeout_ms":5})", false},
      {R"({"type":"exec","id":"ID","command":"dir","cwd":"C","timeout_ms":-1})", false},
      {R"({"type":"exec","id":"ID","command":"dir","cwd":"C","timeout_ms":1.5})", false},
      {R"({"type":"exec","id":"ID","command":"dir","cwd":"C","timeout_ms":1e3})", false},
      {R"({"type":"exec","id":"ID","command":"dir","cwd":"C","timeout_ms":18446744073709551615})", true},
      {R"({"type":"Exec","id":"ID","command":"dir","cwd":"C","timeout_ms":5})", false},
      {R"({"type":"EXEC","id":"ID","command":"dir","cwd":"C","timeout_ms":5})", false},
      {R"({"type":5})", false},
      {R"({"id":"ID"})", false},
      {R"({"type":"launch_rockets"})", false},
      {R"({"type":"exec","id":"not-a-uuid","command":"dir","cwd":"C","timeout_ms":5})", false},
      {R"({"type":"mcp_call","id":"ID","server":"s","tool":"t"})", false},
      {R"({"type":"mcp_call","id":"ID","server":"s","tool":"t","args":null,"client":null})", true},
      {R"({"type":"tamsel_call","id":"ID","op":"o"})", true},
      {R"({"type":"write_file","id":"ID","path":"p","content":"hi","more":false})", false},
      {R"({"type":"write_file","id":"ID","path":"p","content":[104,256],"more":false})", false},
      {R"({"type":"write_file_chunk","id":"ID","seq":4294967295,"content":[],"more":true})", true},
      {R"({"type":"write_file_chunk","id":"ID","seq":4294967296,"content":[],"more":true})", false},
      {R"({"type":"run_turn","id":"ID","model":"m","prompt":"p","history":null})", false},
      {R"({"type":"run_turn","id":"ID","model":"m","prompt":"p","instructions":null})", false},
      {R"({"type":"run_turn","id":"ID","model":"m","prompt":"p","history":[{"role":"robot","text":"x"}]})", false},
      {R"({"type":"configure_models","id":"ID","change":{"action":"refresh"}})", true},
      {R"({"type":"configure_models","id":"ID","change":{"action":"reboot"}})", false},
      {R"(["read_file","ID","C:/a.txt"])", true},
      {R"(["read_file","ID","C:/a.txt","extra"])", false},
      {R"(["read_file","ID"])", false},
      {R"(["tamsel_call","ID","op"])", true},
      {R"({"type":"call_ring","call":"ID","from":"Ana"})", true},
      {R"({"type":"shutdown"})", false},
      {"{\"type\":\"tamsel_call\",\"id\":\"ID\",\"op\":\"o\",\"args\":" + nested_args(126) + "}", true},
      {"{\"type\":\"tamsel_call\",\"id\":\"ID\",\"op\":\"o\",\"args\":" + nested_args(127) + "}", false},
  };
  for (const auto& c : cases) {
    const auto text = with_id(c.text);
    EXPECT_EQ(parse_server_to_device(text).has_value(), c.reads) << text;
  }
}

TEST(DeviceMessages, FieldsReadAsDeclared) {
  const auto exec = parse_server_to_device(with_id(R"({"timeout_ms":18446744073709551615,"type":"exec","id":"{ID}","command":"dir","cwd":"C:/"})"));
  ASSERT_TRUE(exec) << exec.error();
  const auto& e = std::get<Exec>(*exec);
  EXPECT_EQ(e.id.text(), kId);
  EXPECT_EQ(e.timeout_ms, 18446744073709551615u);

  // Every UUID form names the same id.
  for (std::string form : {"0F1E2D3C4B5A69788796A5B4C3D2E1F0", "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                           "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"}) {
    const auto m = parse_server_to_device(R"({"type":"cancel","id":")" + form + R"("})");
    ASSERT_TRUE(m) << form;
    EXPECT_EQ(std::get<Cancel>(*m).id.text(), kId);
  }

  const auto turn = parse_server_to_device(with_id(R"({"type":"run_turn","id":"ID","model":"m","prompt":"p","conversation":null})"));
  ASSERT_TRUE(turn);
  const auto& t = std::get<RunTurn>(*turn);
  EXPECT_TRUE(t.history.empty());
  EXPECT_FALSE(t.conversation);
  EXPECT_EQ(t.instructions, "");

  const auto call = parse_server_to_device(with_id(R"({"type":"mcp_call","id":"ID","server":"s","tool":"t","args":{"a":1}})"));
  ASSERT_TRUE(call);
  EXPECT_FALSE(std::get<McpCall>(*call).client);
  EXPECT_EQ(std::get<McpCall>(*call).args.at("a"), 1);
  const auto tamsel = parse_server_to_device(with_id(R"({"type":"tamsel_call","id":"ID","op":"o"})"));
  EXPECT_TRUE(std::get<TamselCall>(*tamsel).args.is_null());

  const auto file = parse_server_to_device(with_id(R"({"type":"write_file","id":"ID","path":"p","content":[104,105],"more":false})"));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::get<WriteFile>(*file).content, (Bytes{'h', 'i'}));

  const auto no_model = parse_server_to_device(with_id(R"({"type":"configure_models","id":"ID","change":{"provider":"p","action":"set_default"}})"));
  ASSERT_TRUE(no_model);
  const auto& change = std::get<ConfigureModels>(*no_model).change.change;
  ASSERT_TRUE(std::holds_alternative<SetDefaultModel>(change));
  EXPECT_FALSE(std::get<SetDefaultModel>(change).model);

  const auto history = parse_server_to_device(with_id(R"(["run_turn","ID","m","p",[["assistant","hi"]]])"));
  ASSERT_TRUE(history);
  ASSERT_EQ(std::get<RunTurn>(*history).history.size(), 1u);
  EXPECT_EQ(std::get<RunTurn>(*history).history[0].role, TurnRole::assistant);
}

TEST(DeviceMessages, WrittenWithTypeFirstAndEveryField) {
  Uuid id = *chat::parse_uuid(kId);
  const std::string q = std::string(kId);
  struct Case {
    DeviceToServer message;
    std::string text;
  } cases[] = {
      {Hello{id, "linux", "1.5.98", {}, {"lanes/1"}},
       R"({"type":"hello","device_id":")" + q + R"(","os":"linux","app_version":"1.5.98","folders":[],"capabilities":["lanes/1"]})"},
      {McpResult{id, "ok", false}, R"({"type":"mcp_result","id":")" + q + R"(","payload":"ok"})"},
      {McpResult{id, nullptr, true}, R"({"type":"mcp_result","id":")" + q + R"(","payload":null,"is_error":true})"},
      {Models{std::nullopt, ModelsReport{}}, R"({"type":"models","id":null,"models":{"current":null,"providers":[]}})"},
      {StatusReply{id, RunState::unknown, std::nullopt},
       R"({"type":"status_reply","id":")" + q + R"(","state":"unknown","result":null})"},
      {FileResult{id, 0, {0, 1, 255}, false, false},
       R"({"type":"file_result","id":")" + q + R"(","seq":0,"content":[0,1,255],"more":false,"truncated":false})"},
      {ExecResult{id, -3, "", "e", true},
       R"({"type":"result","id":")" + q + R"(","exit_code":-3,"stdout":"","stderr":"e","truncated":true})"},
      {Chunk{id, 2, OutputStream::stderr_, "x"}, R"({"type":"chunk","id":")" + q + R"(","seq":2,"stream":"stderr","data":"x"})"},
      {Heartbeat{true}, R"({"type":"heartbeat","busy":true})"},
      {Pong{}, R"({"type":"pong"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_device_to_server(c.message), c.text);
}

}  // namespace
}  // namespace cvn::cloud

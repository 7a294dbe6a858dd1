#include "brain/cloud/turn_relay.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "brain/cloud/link_basics.hpp"
#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using cvn::test::J;

TurnRelay armed() { return TurnRelay{"run-1", "c1", 0, false, false}; }

std::vector<std::string> relay_all(TurnRelay& relay, std::vector<std::string_view> messages) {
  std::vector<std::string> out;
  for (auto m : messages)
    for (auto& e : ui_event_to_cloud_events(relay, J(m))) out.push_back(json::dump(e));
  return out;
}

TEST(TurnRelay, MessagesOfTheRelayedConversationBecomeEvents) {
  struct Case {
    std::string_view message;
    std::string data;  // the event's kind and data; empty: no event
  } cases[] = {
      {R"({"type":"tool","conv":"c1","step":3,"name":"shell","label":"Listing files"})",
       R"("tool_started","data":{"step":3,"tool":"shell","input":"Listing files"})"},
      {R"({"type":"tool","conv":"c1","name":"shell","args":{"a": 1, "b":[true]}})",
       R"("tool_started","data":{"step":0,"tool":"shell","input":"{\"a\":1,\"b\":[true]}"})"},
      {R"({"type":"tool","conv":"c1","name":"shell"})", R"("tool_started","data":{"step":0,"tool":"shell","input":"{}"})"},
      {R"({"type":"budget","conv":"c1","spentEuro":0.25,"budgetEuro":1.5e-6})",
       R"("cost_update","data":{"spent_micro_eur":250000,"budget_micro_eur":2})"},
      {R"({"type":"budget","conv":"c1","spentEuro":"lots"})",
       R"("cost_update","data":{"spent_micro_eur":0,"budget_micro_eur":0})"},
      {R"({"type":"tool_result","conv":"c1","name":"t","rejected":true,"ok":true,"content":"out"})",
       R"("tool_output","data":{"step":0,"tool":"t","ok":false,"output":"out","files":[]})"},
      {R"({"type":"tool_result","conv":"c1","name":"t","ok":"no","text":"said"})",
       R"("tool_output","data":{"step":0,"tool":"t","ok":true,"output":"said","files":[]})"},
      {R"({"type":"info","conv":"c1","text":"hm"})",
       R"("agent_reflection","data":{"step":0,"thought":"hm","decision":"continue"})"},
      {R"({"type":"error","conv":"c1","message":"bad"})",
       R"("error_retry","data":{"step":0,"attempt":1,"max_attempts":1,"error":"bad"})"},
      {R"({"type":"assistant","conv":"c1","text":""})", ""},
      {R"({"type":"assistant_done","conv":"c1","text":"hi"})", R"("assistant_text","data":{"text":"hi","done":true})"},
      {R"({"type":"thinking_done","conv":"c1","step":2,"text":"t"})",
       R"("agent_reflection","data":{"step":2,"thought":"t","decision":"continue"})"},
      {R"({"type":"plan","conv":"c1","objective":null,"steps":"not a list"})", ""},
      {R"({"type":"plan","conv":"c1","objective":"o"})", R"("task_planned","data":{"objective":"o","steps":[]})"},
      {R"({"type":"confirm","conv":"c1","id":"a1","host":"system","action":{"name":"shell","label":"Run it"}})",
       R"("approval_request","data":{"approval_id":"a1","kind":"system","tool":"shell","summary":"Run it"})"},
      {R"({"type":"confirm_resolved","conv":"c1","id":"a1","approved":0})",
       R"("approval_resolved","data":{"approval_id":"a1","decision":"deny","resolved_by":"desktop"})"},
      {R"({"type":"tool","conv":"c2","name":"shell"})", ""},
      {R"({"type":"tool","name":"shell"})", ""},
      {R"({"type":"running","conv":"c1"})", ""},
  };
  for (const auto& c : cases) {
    TurnRelay relay = armed();
    const auto out = relay_all(relay, {c.message});
    if (c.data.empty()) {
      EXPECT_TRUE(out.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.message;
    EXPECT_EQ(out[0], R"({"type":"event","session":"run-1","seq":1,"kind":)" + c.data + "}") << c.message;
  }
}

TEST(TurnRelay, TheFinalMessageClosesTheRelay) {
  struct Case {
    std::vector<std::string_view> before;
    std::string_view done;
    bool killed;
    std::string status;
  } cases[] = {
      {{}, R"({"type":"turn_done","conv":"c1"})", false, "succeeded"},
      {{R"({"type":"error","conv":"other","text":"x"})"}, R"({"type":"turn_done","conv":"c1"})", false, "failed"},
      {{}, R"({"type":"turn_done","conv":"c1","reason":"limit"})", false, "limit"},
      {{}, R"({"type":"turn_done","conv":"c1","reason":"limit"})", true, "killed"},
  };
  for (const auto& c : cases) {
    TurnRelay relay = armed();
    relay.killed = c.killed;
    auto before = relay_all(relay, c.before);
    EXPECT_TRUE(before.empty());
    const auto done = relay_all(relay, {c.done});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], R"({"type":"event","session":"run-1","seq":1,"kind":"final_complete","data":{"status":")" +
                           c.status + R"(","summary":"","files":[]}})");
    EXPECT_FALSE(relay.session);
    EXPECT_TRUE(relay_all(relay, {R"({"type":"assistant","conv":"c1","text":"late"})"}).empty());
  }
  TurnRelay relay = armed();
  EXPECT_EQ(relay_all(relay, {R"({"type":"info","conv":"c1","text":"a"})", R"({"type":"info","conv":"c1","text":"b"})"})
                .back()
                .find(R"("seq":2)") != std::string::npos,
            true);
}

TEST(TurnRelay, TextsAreCutInUtf16Units) {
  const std::string ascii(2001, 'a');
  EXPECT_EQ(truncate_utf16_units(ascii, 2000).size(), 2000u);
  std::string emoji;
  for (int i = 0; i < 1000; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_utf16_units(emoji, 1999), emoji.substr(0, 4 * 999));
  EXPECT_EQ(truncate_utf16_units(emoji, 2000), emoji);
  EXPECT_EQ(truncate_utf16_units("h\xC3\xA9llo", 2), "h\xC3\xA9");
}

TEST(TurnRelay, PlanStepSummaries) {
  std::string long_title(500, 'x');
  const auto steps = J(R"([{"title":"Look","tool":"browser","status":"active"},{"text":"Write"},
                           {"index":7,"status":"done"},"plain",null,0])").as_array();
  EXPECT_EQ(json::dump(summarize_plan_steps(steps)),
            R"([{"index":1,"title":"Look","tool":"browser","status":"running"},)"
            R"({"index":2,"title":"Write","tool":"","status":"pending"},)"
            R"({"index":7,"title":"","tool":"","status":"done"},)"
            R"({"index":4,"title":"","tool":"","status":"pending"},)"
            R"({"index":5,"title":"","tool":"","status":"pending"},)"
            R"({"index":6,"title":"0","tool":"0","status":"pending"}])");
  const auto cut = to_cloud_plan_step(bj::object{{"title", long_title}}, 0);
  EXPECT_EQ(cut.at("title").as_string().size(), 400u);
}

TEST(LinkBasics, SocketAddressAndTrimming) {
  EXPECT_EQ(device_socket_url("https://cloud.example/"), "wss://cloud.example/api/agent");
  EXPECT_EQ(device_socket_url("HTTPS://cloud.example//"), "wss://cloud.example/api/agent");
  EXPECT_EQ(device_socket_url("http://127.0.0.1:9"), "ws://127.0.0.1:9/api/agent");
  EXPECT_EQ(device_socket_url("wss://cloud.example/"), "wss://cloud.example/api/agent");
  EXPECT_EQ(trim_trailing_slashes("  https://a.example/// "), "https://a.example");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
}

TEST(LinkBasics, ForcedRenewalOnlyForTheRefusedTokenOncePerMinute) {
  const std::int64_t now = 1'000'000;
  const auto session = J(R"({"accessToken":"t","refreshToken":"r","deviceId":"d"})").as_object();
  auto no_device = session;
  no_device.erase("deviceId");
  struct Case {
    std::optional<bj::object> session;
    std::string token;
    std::int64_t last;
    bool due;
  } cases[] = {
      {session, "t", 0, true},        {session, "t", now - 59'999, false}, {session, "t", now - 60'000, true},
      {session, "other", 0, false},   {no_device, "t", 0, false},          {std::nullopt, "t", 0, false},
      {session, "t", now + 5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_force_link_renewal(c.session, c.token, c.last, now), c.due) << c.token << " " << c.last;
}

TEST(LinkBasics, DisplayNameAndCapabilities) {
  const char* saved_computer = std::getenv("COMPUTERNAME");
  const char* saved_host = std::getenv("HOSTNAME");
  const std::string keep_computer = saved_computer ? saved_computer : "";
  const std::string keep_host = saved_host ? saved_host : "";
  ::setenv("COMPUTERNAME", "  Desk  ", 1);
  ::setenv("HOSTNAME", "other", 1);
  EXPECT_EQ(device_display_name(), "Desk");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(device_display_name(), "other");
  ::setenv("HOSTNAME", "   ", 1);
  // The system's own name comes before the placeholder.
  EXPECT_FALSE(device_display_name().empty());
  saved_computer ? ::setenv("COMPUTERNAME", keep_computer.c_str(), 1) : ::unsetenv("COMPUTERNAME");
  saved_host ? ::setenv("HOSTNAME", keep_host.c_str(), 1) : ::unsetenv("HOSTNAME");

  EXPECT_EQ(device_capabilities(),
            (std::vector<std::string>{"lanes/1", "lane/background_local", "lane/isolated_browser",
                                      "lane/interactive_desktop", "tamsel/1", "rida-vaziza/1", "orrin/1"}));
}

}  // namespace
}  // namespace cvn::cloud

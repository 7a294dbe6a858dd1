#pragma once
// A brain signed in to a cloud played by a loopback server, with every
// decision kind switched on and a manual clock for the adviser client.
#include <gtest/gtest.h>

#include <string>

#include "brain/chat/router_test_util.hpp"
#include "brain/ravik/client.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "store/shortcuts.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"

namespace cvn::ravik::test {

namespace bj = boost::json;
using cvn::test::J;
using cvn::test::ScriptedReply;

// One "tool" question over one subject; `text` tells requests apart.
inline types::DecisionRequest tool_request(std::string text = "Open the page") {
  types::DecisionRequest r;
  r.subjects.push_back({"task", std::move(text)});
  types::DecisionQuestion q;
  q.id = "first";
  q.purpose = types::QuestionPurpose::tool;
  q.subject = "task";
  q.candidates = {{"read_page", "Reads the page"}, {"click", "Clicks"}};
  r.questions.push_back(std::move(q));
  return r;
}

inline std::string answer_body(std::string_view prompt_version = "p1") {
  return json::dump(bj::object{
      {"answers", J(R"([{"question":"first","choice":"read_page",
                         "probabilities":{"read_page":0.97,"click":0.01,"none":0.02},"confidence":0.95}])")},
      {"model", "ravik-1"},
      {"provider", "oxmere"},
      {"prompt_version", prompt_version},
      {"usage", J(R"({"input_tokens":12,"cost_micros":340,"estimated":false})")}});
}

inline ScriptedReply ok(std::string_view prompt_version = "p1") { return ScriptedReply::json(200, answer_body(prompt_version)); }
inline ScriptedReply unavailable(std::string_view reason) {
  return ScriptedReply::json(200, json::dump(bj::object{{"answers", bj::array{}}, {"unavailable", reason}}));
}

struct RavikFixture : chat::test::RouterFixture {
  cvn::test::ScriptedHttpServer cloud;
  rt::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000))};

  RavikFixture() {
    ravik_client(*brain).clock = &clock;
    settings(R"({})");
    sign_in();
    connect();
  }
  ~RavikFixture() { runtime.stop(); }

  // Every kind assisted and the cloud on the loopback server, merged with `extra`.
  void settings(std::string_view extra) {
    bj::object s{{"cloud", bj::object{{"baseUrl", cloud.url("")}}},
                 {"ravikDecisions", J(R"({"tools":"assisted","agents":"assisted","observations":"assisted",
                                          "logs":"assisted","computer":"assisted"})")}};
    const auto more = J(extra);
    for (const auto& [k, v] : more.as_object()) s[k] = v;
    store::write_local_store_value(brain->store(), "settings", s);
  }
  void sign_in(std::int64_t expires_in_ms = 3'600'000) {
    store->set_storage_value("cloudSession", bj::object{{"accessToken", "tok"},
                                                        {"deviceId", "dev1"},
                                                        {"expiresAt", clock.wall_ms() + expires_in_ms}});
  }

  RavikDecideOutcome decide(const types::DecisionRequest& request,
                            std::chrono::milliseconds limit = std::chrono::seconds(5),
                            std::optional<rt::CancelToken> cancel = std::nullopt) {
    return cvn::test::run_sync(runtime, request_ravik_decision(limit, *brain, "ask|ask|", cancel, request));
  }
  std::string code(const RavikDecideOutcome& o) { return o.error.value_or(o.cache == "hit" ? "hit" : "ok"); }
};

}  // namespace cvn::ravik::test

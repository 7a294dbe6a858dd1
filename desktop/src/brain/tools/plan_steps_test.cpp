#include "brain/tools/plan_steps.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace cvn::tools {
namespace {

namespace bj = boost::json;

// The plan as the person sees it: each step written out, compact.
std::string plan_of(std::string_view steps_json) {
  std::string out;
  const bj::value steps = bj::parse(steps_json);
  for (const auto& element : steps.as_array())
    if (auto step = normalize_plan_step(element)) out += json::dump(write_record(*step));
  return out;
}

TEST(PlanSteps, NormalisingTheModelsSteps) {
  const std::string evidence_300(300, 'e');
  const struct {
    std::string steps, plan;
  } cases[] = {
      // Text: trimmed; blank, missing, zero and false give no step, numbers
      // and true their text, arrays and objects their script text.
      {R"([{"text":"  Open the inbox\u00a0\n","status":"active"}])", R"({"text":"Open the inbox","status":"active"})"},
      {R"([{"text":" \t\u2003 "},{"status":"done"},{"text":""},{"text":null},{"text":0},{"text":false}])", ""},
      {R"([{"text":5},{"text":true},{"text":2.5}])",
       R"({"text":"5","status":"pending"}{"text":"true","status":"pending"}{"text":"2.5","status":"pending"})"},
      {R"([{"text":["a","b"]},{"text":{"k":1}}])",
       R"({"text":"a,b","status":"pending"}{"text":"[object Object]","status":"pending"})"},
      // Anything but an object gives no step; the other steps stay in order.
      {R"(["Open the inbox",5,null,[{"text":"x"}],{"text":"Reply"},true,{"text":"Send"}])",
       R"({"text":"Reply","status":"pending"}{"text":"Send","status":"pending"})"},
      // Status: exactly "done" or "active", otherwise pending.
      {R"([{"text":"a","status":"done"},{"text":"b","status":"Done"},{"text":"c","status":"ACTIVE"},
           {"text":"d","status":"finished"},{"text":"e","status":1},{"text":"f","status":null},
           {"text":"g","status":" done"},{"text":"h","status":["done"]}])",
       R"({"text":"a","status":"done"}{"text":"b","status":"pending"}{"text":"c","status":"pending"})"
       R"({"text":"d","status":"pending"}{"text":"e","status":"pending"}{"text":"f","status":"pending"})"
       R"({"text":"g","status":"pending"}{"text":"h","status":"pending"})"},
      // Evidence: one line, single spaces; left out when blank or falsy.
      {R"([{"text":"a","status":"done","evidence":"  Sent:\n\t\"Hi Sam\"\r\n  at 9:02  "}])",
       R"({"text":"a","status":"done","evidence":"Sent: \"Hi Sam\" at 9:02"})"},
      {R"([{"text":"a","evidence":" \n\t "},{"text":"b","evidence":""},{"text":"c","evidence":0},
           {"text":"d","evidence":false},{"text":"e","evidence":42}])",
       R"({"text":"a","status":"pending"}{"text":"b","status":"pending"}{"text":"c","status":"pending"})"
       R"({"text":"d","status":"pending"}{"text":"e","status":"pending","evidence":"42"})"},
      // At most 300 characters, counted as characters, not bytes.
      {R"([{"text":"a","evidence":")" + evidence_300 + R"(x"}])",
       R"({"text":"a","status":"pending","evidence":")" + evidence_300 + R"("})"},
      {R"([{"text":"a","evidence":")" + std::string(299, 'e') + R"(\u00e9\u00e9"}])",
       R"({"text":"a","status":"pending","evidence":")" + std::string(299, 'e') + "\xC3\xA9" + R"("})"},
      {"[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_of(c.steps), c.plan) << c.steps;
}

TEST(PlanSteps, DoneStepsAreTheOnesMarkedDone) {
  std::vector<bool> done;
  const bj::value steps = bj::parse(
      R"([{"text":"a","status":"done"},{"text":"b","status":"active"},{"text":"c"},{"text":"d","status":"DONE"}])");
  for (const auto& element : steps.as_array()) done.push_back(is_done_step(*normalize_plan_step(element)));
  EXPECT_EQ(done, (std::vector<bool>{true, false, false, false}));
}

}  // namespace
}  // namespace cvn::tools

#include "brain/workflow/script_nodes.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "support/run_sync.hpp"

namespace cvn::workflow {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

class ScriptNodesTest : public ::testing::Test {
 protected:
  static ScriptEngine& engine() {
    ScriptEngineSettings s;
    s.wall_limit = 60s;  // never reached: only the counted limits are under test here
    static ScriptEngine e(s);
    return e;
  }

  // The node's output as compact JSON, or "fail: " and its text.
  std::string run_node(const std::string& code) {
    auto out = test::run_sync(rt, run_transform_code(engine(), bj::value(code), scope));
    return out ? json::dump(*out) : "fail: " + out.error();
  }

  bool holds(const char* left, const char* op, const char* right) {
    MaybeJson l, r;
    if (left) l = bj::parse(left);
    if (right) r = bj::parse(right);
    return test::run_sync(rt, compare_condition(engine(), l, op, r));
  }

  rt::Runtime rt;
  GraphRunScope scope;
};

TEST_F(ScriptNodesTest, CodeNodeOutputsAndScope) {
  scope.input = bj::parse(R"({"a": 1})");
  scope.vars = bj::parse(R"({"keep": "k"})").as_object();
  EXPECT_EQ(run_node("return input.a + 1;"), "2");
  EXPECT_EQ(run_node("vars.total = 5;"), "null");
  EXPECT_EQ(json::dump(scope.vars), R"({"keep":"k","total":5})");
  // Assigning the parameter leaves the runner's copy, and so the scope, as it was.
  EXPECT_EQ(run_node("vars = 5; env = null; return 'x';"), R"("x")");
  EXPECT_EQ(json::dump(scope.vars), R"({"keep":"k","total":5})");
  EXPECT_EQ(run_node("env.seen = input.a; return [input, vars.keep];"), R"([{"a":1},"k"])");
  EXPECT_EQ(json::dump(scope.env), R"({"seen":1})");
  // The node's copies are its own: a change to the input does not reach the scope.
  EXPECT_EQ(run_node("input.a = 99; return input.a;"), "99");
  EXPECT_EQ(json::dump(scope.input), R"({"a":1})");
  // Nothing outside JSON comes back.
  EXPECT_EQ(run_node("return { f: function () {}, d: new Date(0), u: undefined };"),
            R"({"d":"1970-01-01T00:00:00.000Z"})");
}

TEST_F(ScriptNodesTest, EmptyCodePassesTheInputThrough) {
  scope.input = bj::parse("[1, 2]");
  EXPECT_EQ(run_node(" \n\t "), "[1,2]");
  scope.input = bj::value();
  EXPECT_EQ(run_node(""), "{}");
  // A code param that is not text reads as its text, a falsy one as empty.
  EXPECT_EQ(json::dump(*test::run_sync(rt, run_transform_code(engine(), bj::value(0), scope))), "{}");
}

TEST_F(ScriptNodesTest, CodeNodeFailures) {
  struct Case {
    std::string code;
    std::string expect;
  };
  const Case cases[] = {
      {"return (;", "fail: Code did not compile: expected expression, got ';'"},
      {"throw new TypeError('bad input');", "fail: bad input"},
      {"throw 'just text';", "fail: just text"},
      {"throw 0;", "fail: 0"},
      {"throw null;", "fail: null"},
      {"throw { message: '' };", "fail: [object Object]"},
      {"return (async () => 1)();", "fail: transform.code returned a Promise; async code is not supported."},
      {"return { then: function () {} };", "fail: transform.code returned a Promise; async code is not supported."},
      {"return 10n;", "fail: BigInt value can't be serialized in JSON"},
      {"for (;;) {}", "fail: loop ran past 5000000 iterations"},
      {"function f() { return f(); } return f();", "fail: calls nested deeper than 512"},
      {"var o = {}; o.self = o; return o;", "fail: cyclic object value"},
  };
  scope.vars = bj::parse(R"({"v": 1})").as_object();
  for (const auto& c : cases) {
    EXPECT_EQ(run_node(c.code), c.expect) << c.code;
    EXPECT_EQ(json::dump(scope.vars), R"({"v":1})") << c.code;
  }
}

TEST_F(ScriptNodesTest, OnlyTheCodesOwnCallsCount) {
  // The function the code is the body of and the wrapper that calls it do
  // not count: 512 nested calls of the code's own functions fit, 513 do not.
  const std::string rec = "function f(n) { return n <= 1 ? 1 : 1 + f(n - 1); } return f(input);";
  scope.input = bj::value(512);
  EXPECT_EQ(run_node(rec), "512");
  scope.input = bj::value(513);
  EXPECT_EQ(run_node(rec), "fail: calls nested deeper than 512");
  // A directive at the head of the code stays one.
  EXPECT_EQ(run_node("'use strict'; return typeof this;"), R"("undefined")");
}

TEST_F(ScriptNodesTest, RunCodeScriptWhenTheCompletionIsNoString) {
  // The body replaces JSON.stringify, so the call's completion is a number:
  // the result is null and the scope stays.
  auto out = test::run_sync(rt, run_code_script(engine(), "JSON.stringify = function () { return 5; }; vars.x = 2;",
                                                bj::value(1), bj::object{{"v", 1}}, bj::object{}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->result.is_null());
  EXPECT_EQ(json::dump(out->vars), R"({"v":1})");
}

TEST_F(ScriptNodesTest, ConditionOperators) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    bool expect;
  };
  const Case cases[] = {
      {R"("a")", "==", R"("a")", true},      {"1", "==", R"("1")", true},       {"null", "==", R"("")", true},
      {nullptr, "==", "null", true},         {"1.5", "!=", R"("1.5")", false},  {"[1]", "==", R"("[1]")", true},
      {R"("10")", "gt", R"("9")", true},     {R"("b")", "gt", R"("a")", true},  {R"("abc")", "gt", "5", true},
      {R"("5")", "gt", R"("abc")", false},   {"null", "lt", "5", true},         {R"("")", "lt", "-1", false},
      {R"("x")", "gte", R"("x")", true},     {"2", "gte", "3", false},          {R"("a")", "lte", R"("b")", true},
      {"3", "lte", "3", true},               {R"("b")", "lte", R"("a")", false}, {R"("0x10")", "gt", "15", true},
      {R"("Hello World")", "contains", R"("WORLD")", true},
      {R"("STRASSE")", "contains", R"("strasse")", true},
      {R"("\u0130stanbul")", "contains", R"("i\u0307s")", true},
      {R"("abc")", "contains", R"("")", true},        {nullptr, "contains", nullptr, true},
      {R"("abc")", "not_contains", R"("D")", true},    {R"("abc")", "not_contains", R"("B")", false},
      {R"("Hello")", "startsWith", R"("he")", false}, {R"("Hello")", "startsWith", R"("He")", true},
      {R"("Hello")", "endsWith", R"("lo")", true},     {"12", "endsWith", R"("2")", true},
      {R"("false")", "truthy", nullptr, false}, {R"("0")", "truthy", nullptr, false}, {"0", "truthy", nullptr, false},
      {R"("")", "truthy", nullptr, false},     {"null", "truthy", nullptr, false},    {nullptr, "truthy", nullptr, false},
      {R"("no")", "truthy", nullptr, true},    {"[]", "truthy", nullptr, true},       {"{}", "truthy", nullptr, true},
      {R"("false")", "falsy", nullptr, true},  {R"("no")", "falsy", R"("x")", false},
      {R"("abc")", "regex", R"("^a.c$")", true},       {R"("abd")", "regex", R"("^a.c$")", false},
      {R"("ABC")", "regex", R"("^abc$")", false},      {R"("a")", "regex", R"("(")", false},
      {R"("x\"); throw 1; (\"")", "regex", R"("throw")", true},
      {"42", "regex", R"("^\\d+$")", true},
      {R"("a")", "GT", R"("b")", false},               {R"("a")", "", R"("a")", false},
      {R"("a")", "===", R"("a")", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(holds(c.left, c.op, c.right), c.expect)
        << (c.left ? c.left : "(none)") << " " << c.op << " " << (c.right ? c.right : "(none)");
}

TEST_F(ScriptNodesTest, RegexThatRunsAwayDoesNotMatch) {
  ScriptEngineSettings s;
  s.wall_limit = 300ms;
  ScriptEngine quick(s);
  std::string text(40, 'a');
  text.push_back('!');
  const MaybeJson subject = bj::value(text);
  const MaybeJson pattern = bj::value("^(a+)+$");
  EXPECT_FALSE(test::run_sync(rt, compare_condition(quick, subject, "regex", pattern)));
}

}  // namespace
}  // namespace cvn::workflow

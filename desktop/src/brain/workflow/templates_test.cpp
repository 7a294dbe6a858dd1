#include "brain/workflow/templates.hpp"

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

class TemplatesTest : public ::testing::Test {
 protected:
  TemplatesTest() {
    scope.input = bj::parse(R"({"count": 3, "n": 21, "name": "h\u00e9\ud83d\ude00", "word": "\u00e9t\u00e9",
                                "list": [1, 2, 3], "items": [{"v": "first"}, {"v": "second"}], "nothing": null,
                                "0": "zero key"})");
    scope.vars = bj::parse(R"({"total": 5, "who": "Ada"})").as_object();
    scope.nodes = bj::parse(R"({"n1": {"out": [10, 20]}})").as_object();
    scope.env = bj::parse(R"({"mode": "test"})").as_object();
  }

  static ScriptEngine& engine() {
    ScriptEngineSettings s;
    s.wall_limit = 60s;  // never reached: only the counted limits are under test here
    static ScriptEngine e(s);
    return e;
  }

  bj::value render(const bj::value& v) { return test::run_sync(rt, render_templates(engine(), v, scope)); }
  std::string render_text(const std::string& s) { return json::dump(render(bj::value(s))); }
  MaybeJson evaluate(const std::string& text) { return test::run_sync(rt, evaluate_expression(engine(), text, scope)); }

  rt::Runtime rt;
  GraphRunScope scope;
};

TEST_F(TemplatesTest, WholeValueAndInterpolatedTemplates) {
  struct Case {
    std::string text;
    std::string expect;  // compact JSON of the rendering
  };
  const Case cases[] = {
      {"{{input.items}}", R"([{"v":"first"},{"v":"second"}])"},
      {"Total: {{input.items}}", R"("Total: [{\"v\":\"first\"},{\"v\":\"second\"}]")"},
      {" \u00a0 {{ input.count }}\t\n", "3"},
      {"\ufeff{{vars.total}}\u3000", "5"},
      {"{{missing}}", R"("")"},
      {"a{{input.absent}}b", R"("ab")"},
      {"a{{input.nothing}}b", R"("ab")"},
      {"{{input.nothing}}", "null"},
      {"{{input[0]}}", R"("")"},
      {"{{input.items[0]}}", R"({"v":"first"})"},
      {"{{input.items.0}}", R"({"v":"first"})"},
      {"{{input.items[1].v}}", R"("second")"},
      {"{{input.name.length}}", "4"},
      {"{{input.list.length}}", "3"},
      {"{{input.word.0}}", R"("é")"},
      {"{{input.name.2}}", R"("😀")"},
      {"{{input.name.3}}", R"("")"},
      {"{{input.0}}", R"("zero key")"},
      {"{{input.list.01}}", R"("")"},
      {"{{nodes.n1.out[1]}}", "20"},
      {"{{env.mode}}-{{vars.who}}", R"("test-Ada")"},
      {"{{vars}}", R"({"total":5,"who":"Ada"})"},
      {"{{item}}|{{index}}", R"("|")"},
      {"{{cred.mail.password}}", "\"\\u0001mail.password\\u0001\""},
      {"{{ input.n * 2 }}", "42"},
      {"{{ input.count > 2 ? 'x' : 'y' }}", R"("x")"},
      {"n={{ input.n + 1 }}, flag={{ input.count > 5 }}", R"("n=22, flag=false")"},
      {"{{ undefined }}", R"("")"},
      {"[{{ undefined }}]", R"("[]")"},
      {"{{ ({a: [1, 'b']}) }}", R"({"a":[1,"b"]})"},
      {"{{ vars.who.toUpperCase() }}", R"("ADA")"},
      {"{{ 'a}}b' }}", R"("a}}b")"},
      {"{{'x}}", R"("[expression error: '' literal not terminated before end of script]")"},
      {"no {{ end", R"("no {{ end")"},
      {"}} alone {{", R"("}} alone {{")"},
      {"{{}}", R"("{{}}")"},
      {"{{ {}}", R"("{{ {}}")"},
      {"{{ ({}) }} and {{ [1,{}] }}", R"("{} and [1,{}]")"},
      {"", R"("")"},
      // 512 nested calls of the expression's own functions fit; the wrapper does not count.
      {"{{ (function f(n) { return n ? 1 + f(n - 1) : 0; })(511) }}", "511"},
      {"{{ (function f(n) { return n ? 1 + f(n - 1) : 0; })(512) }}",
       R"("[expression error: calls nested deeper than 512]")"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_text(c.text), c.expect) << c.text;
}

TEST_F(TemplatesTest, LoopValuesAppearOnlyInsideALoop) {
  EXPECT_EQ(render_text("{{ typeof item }}/{{ typeof index }}"), R"("undefined/undefined")");
  scope.item = bj::parse(R"({"price": 9})");
  scope.index = bj::value(2);
  EXPECT_EQ(render_text("{{item.price}}"), "9");
  EXPECT_EQ(render_text("{{ item.price * index }}"), "18");
  EXPECT_EQ(render_text("{{index}}"), "2");
}

TEST_F(TemplatesTest, ArraysAndObjectsRenderEveryString) {
  const auto params = bj::parse(R"({"a": "{{input.count}}", "b": ["x{{vars.total}}", 1, null, true, "{{ 1 + 1 }}"],
                                    "c": {"d": "{{ nope }}", "e": "{{ nope() }}"}})");
  EXPECT_EQ(json::dump(render(params)),
            R"({"a":3,"b":["x5",1,null,true,2],"c":{"d":"","e":"[expression error: nope is not defined]"}})");
}

TEST_F(TemplatesTest, ExpressionErrorsBecomeText) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
      {"{{ nope + 1 }}", "[expression error: nope is not defined]"},
      {"{{ input.count ( }}", "[expression error: missing ) in parenthetical]"},
      {"{{ (() => { throw 'plain' })() }}", "[expression error: plain]"},
      {"{{ (() => { throw new Error('') })() }}", "[expression error: Error]"},
      {"{{ (() => { for (;;) {} })() }}", "[expression error: loop ran past 5000000 iterations]"},
      {"{{ (function f(n) { return f(n + 1); })(0) }}", "[expression error: calls nested deeper than 512]"},
      {"{{ 10n }}", "[expression error: BigInt value can't be serialized in JSON]"},
  };
  for (const auto& c : cases) {
    const auto got = render(bj::value(c.text));
    ASSERT_TRUE(got.is_string()) << c.text;
    EXPECT_EQ(std::string(got.get_string()), c.expect) << c.text;
  }
}

TEST_F(TemplatesTest, AnExpressionThatClosesItsWrapperIsRefused) {
  // It compiles as part of the whole program, but not on its own: it is not
  // run, so its loop never runs without its counter.
  // (The regular expression balances the braces for the template scanner.)
  const auto got = render(bj::value("{{ 1) } catch (e) {} for (;;) {} try { /}/; (1 }}"));
  ASSERT_TRUE(got.is_string());
  EXPECT_EQ(std::string(got.get_string()), "[expression error: unexpected garbage after script, starting with '}']");
}

TEST_F(TemplatesTest, ExpressionsSeeDataNotCode) {
  scope.input = bj::value("'); throw 1; ('");
  EXPECT_EQ(render_text("{{ input.length }}"), "15");
  scope.vars = bj::parse(R"({"s": "\u2028\u2029\"\\</script>"})").as_object();
  EXPECT_EQ(render_text("{{ vars.s.length }}"), "13");
}

TEST_F(TemplatesTest, PathOnlyRenderingNeedsNoEngine) {
  const auto paths = bj::parse(R"({"a": "{{input.count}}", "b": ["x{{vars.total}}{{missing}}"]})");
  const auto rendered = render_path_templates(paths, scope);
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(json::dump(*rendered), R"({"a":3,"b":["x5"]})");
  EXPECT_FALSE(render_path_templates(bj::parse(R"(["{{input.count}}", "{{ 1 }}"])"), scope).has_value());
}

TEST_F(TemplatesTest, EvaluateExpressionGivesNoValueApartFromNull) {
  EXPECT_FALSE(evaluate("  ").has_value());
  EXPECT_FALSE(evaluate("input.absent").has_value());
  EXPECT_FALSE(evaluate("void 0").has_value());
  ASSERT_TRUE(evaluate("input.nothing").has_value());
  EXPECT_TRUE(evaluate("input.nothing")->is_null());
  // A plain name that is no root is no value and never reaches JavaScript.
  EXPECT_FALSE(evaluate("null").has_value());
  EXPECT_FALSE(evaluate("Math").has_value());
  ASSERT_TRUE(evaluate("(null)").has_value());
  EXPECT_TRUE(evaluate("(null)")->is_null());
  EXPECT_EQ(*evaluate(" input . count "), bj::value(3));  // not a path: JavaScript reads it the same
}

TEST(TemplateHelpersTest, FindExpressionEnd) {
  struct Case {
    std::string text;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"", std::nullopt},         {"}", std::nullopt},          {"}}", std::nullopt},
      {"a}}", 1},                 {" a }}", 3},                 {"}}}", 1},
      {" '}}' }}", 6},            {"'}} ' }}", 1},             {" \"a\\\"}}\" }}", 9},
      {" `}}` }}", 6},            {" {a: 1} }}", 8},            {" {}}", std::nullopt},
      {" } }}", 3},               {" { } }} }}", 5},            {" {{ }} }} }}", 7},
      {" ' }}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_expression_end(c.text), c.end) << c.text;
}

TEST(TemplateHelpersTest, PathsAndSteps) {
  const auto v = bj::parse(R"({"a": {"b": [5, {"c": "\ud83d\ude00x"}]}, "": 1})");
  struct Case {
    std::string path;
    std::string expect;
  };
  const Case cases[] = {
      {"", R"({"a":{"b":[5,{"c":"😀x"}]},"":1})"},
      {"  a.b[0] ", "5"},
      {"a.b.1.c", R"("😀x")"},
      {"a.b[1].c.length", "3"},
      {"a.b[1].c[1]", R"("x")"},
      {"a..b.0", "5"},
      {"a.b.2", "null"},
      {"a.b.length.x", "null"},
      {"a.b[x]", "null"},
      {"a.nope.deeper", "null"},
      {"a.b.-1", "null"},
      {"a.b.18446744073709551616", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(lookup_path(v, c.path)), c.expect) << c.path;

  EXPECT_FALSE(path_step(bj::value(5), "length").has_value());
  EXPECT_FALSE(path_step(bj::value(), "a").has_value());
  EXPECT_EQ(*path_step(bj::parse(R"({"length": 2})"), "length"), bj::value(2));
  EXPECT_EQ(*path_step(bj::parse(R"({"7": "x"})"), "7"), bj::value("x"));
}

TEST(TemplateHelpersTest, BracketsLiteralsAndErrorNames) {
  EXPECT_EQ(normalize_index_brackets("a[0].b[12][3]"), "a.0.b.12.3");
  EXPECT_EQ(normalize_index_brackets("a[].b[x][1x][-1]["), "a[].b[x][1x][-1][");

  EXPECT_EQ(json_string_literal_of(bj::parse(R"({"a":"q\"\n"})")), R"("{\"a\":\"q\\\"\\n\"}")");
  EXPECT_EQ(json_string_literal_of(bj::value("x")), R"("\"x\"")");
  EXPECT_EQ(json_string_literal_of(bj::value()), R"("null")");

  struct Case {
    std::string message;
    std::string expect;
  };
  const Case cases[] = {
      {"ReferenceError: x is not defined", "x is not defined"},
      {"E2: a: b", "a: b"},
      {": nothing before", ": nothing before"},
      {"Not an error: name", "Not an error: name"},
      {"plain", "plain"},
      {"Error:no space", "Error:no space"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_error_name(c.message), c.expect) << c.message;
}

TEST(TemplateHelpersTest, ProgramTextIsExact) {
  ScopeLiterals l{R"("1")", R"("{}")", R"("{}")", R"("{}")", R"("2")", std::nullopt};
  EXPECT_EQ(expression_program(" a + 1 ", l).text(),
            R"((function() { var input = JSON.parse("1"); var vars = JSON.parse("{}"); var nodes = JSON.parse("{}"); )"
            R"(var env = JSON.parse("{}"); var item = JSON.parse("2"); var index; try { var __r = ( a + 1 ); )"
            R"(return JSON.stringify({ ok: true, u: __r === undefined, r: __r === undefined ? null : __r }); } )"
            R"(catch (e) { return JSON.stringify({ ok: false, m: String((e && e.message) || e) }); } })())");
}

}  // namespace
}  // namespace cvn::workflow

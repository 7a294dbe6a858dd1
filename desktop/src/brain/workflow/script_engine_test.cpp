#include "brain/workflow/script_engine.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace cvn::workflow {
namespace {

using namespace std::chrono_literals;

ScriptEngineSettings short_wall(std::chrono::milliseconds wall) {
  ScriptEngineSettings s;
  s.wall_limit = wall;
  return s;
}

Result<ScriptCompletion> eval(ScriptEngine& engine, const std::string& source) {
  return engine.run_blocking([&](ScriptThread& t) { return t.new_script_context().evaluate_script_source(source); });
}

std::string text_of(const Result<ScriptCompletion>& r) {
  if (!r) return "error: " + r.error();
  return r->text ? *r->text : "(not a string)";
}

class ScriptEngineTest : public ::testing::Test {
 protected:
  // Roomy enough that the counted limits always come first, even on a
  // loaded machine or under a sanitizer.
  static ScriptEngine& engine() {
    static ScriptEngine e(short_wall(60s));
    return e;
  }
};

TEST_F(ScriptEngineTest, CompletionValueAndEngineMessages) {
  struct Case {
    std::string source;
    std::string expect;
  };
  const Case cases[] = {
      {"'a' + 1", "a1"},
      {"1 + 1", "(not a string)"},
      {"nope", "error: ReferenceError: nope is not defined"},
      {"(", "error: SyntaxError: expected expression, got end of script"},
      {"throw new TypeError('bad')", "error: TypeError: bad"},
      {"'\u00e9\U0001F600'", "\u00e9\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(eval(engine(), c.source)), c.expect) << c.source;
}

TEST_F(ScriptEngineTest, OnlyLanguageBuiltInsAreThere) {
  const auto r = eval(engine(),
                      "[typeof console, typeof setTimeout, typeof print, typeof load, typeof Reflect.parse, "
                      "typeof WebAssembly, typeof JSON, typeof Math, typeof Promise].join()");
  EXPECT_EQ(text_of(r), "undefined,undefined,undefined,undefined,undefined,undefined,object,object,function");
}

TEST_F(ScriptEngineTest, NothingSurvivesFromOneGlobalToTheNext) {
  ASSERT_TRUE(eval(engine(), "var leftover = 1; globalThis.other = 2; Object.prototype.polluted = 3;"));
  EXPECT_EQ(text_of(eval(engine(), "[typeof leftover, typeof other, typeof ({}).polluted].join()")),
            "undefined,undefined,undefined");
}

TEST_F(ScriptEngineTest, PendingPromiseJobsRunAfterTheScript) {
  const auto r = engine().run_blocking([](ScriptThread& t) {
    auto ctx = t.new_script_context();
    auto first = ctx.evaluate_script_source("var seen = 'no'; Promise.resolve(7).then(v => { seen = 'yes ' + v; }); seen");
    auto second = ctx.evaluate_script_source("seen");
    return text_of(first) + " / " + text_of(second);
  });
  EXPECT_EQ(r, "no / yes 7");
}

TEST_F(ScriptEngineTest, EveryLoopFormStopsAtTheIterationLimit) {
  const std::string limit = "error: RangeError: loop ran past 5000000 iterations";
  const char* loops[] = {
      "for (;;) {}",
      "for (var i = 0; ; i++) ;",
      "while (true) {}",
      "do {} while (true)",
      "var o = {}; for (var i = 0; i < 6000000; i++) o['k' + (i % 3)] = i; 'x'",
      "function* g() { for (;;) yield 1; } for (const v of g()) {}",
      "outer: for (;;) { for (var j = 0; j < 2; j++) continue outer; }",
      "a: b: while (true) { continue a; }",
      "if (true) while (true) {}",
      "var f = () => { for (;;) {} }; f()",
  };
  for (const char* source : loops) EXPECT_EQ(text_of(eval(engine(), source)), limit) << source;

  // The counter starts afresh each time a loop statement starts: an inner
  // loop that runs 3,000,000 times twice is within the limit.
  EXPECT_EQ(text_of(eval(engine(), "var n = 0; for (var k = 0; k < 2; k++) for (var i = 0; i < 3000000; i++) n++; ''+n")),
            "6000000");
  // for-in over an object with few keys never gets near it.
  EXPECT_EQ(text_of(eval(engine(), "var s = ''; for (var key in {a: 1, b: 2}) s += key; s")), "ab");
}

TEST_F(ScriptEngineTest, NestedCallsStopPastTheDepthLimit) {
  // The script's own functions count, the top level does not: 512 nested
  // calls pass and the 513th fails, for declared, expression-bodied arrow
  // and method forms alike.
  const char* shapes[] = {
      "function f(n) { return n <= 1 ? 1 : 1 + f(n - 1); }",
      "var f = n => n <= 1 ? 1 : 1 + f(n - 1);",
      "var o = { m(n) { 'use strict'; return n <= 1 ? 1 : 1 + this.m(n - 1); } }; var f = n => o.m(n - 1) + 1;",
  };
  for (const char* shape : shapes) {
    EXPECT_EQ(text_of(eval(engine(), std::string(shape) + " '' + f(512)")), "512") << shape;
    EXPECT_EQ(text_of(eval(engine(), std::string(shape) + " f(513)")),
              "error: RangeError: calls nested deeper than 512")
        << shape;
  }
  // A depth error caught deep down leaves the count balanced.
  EXPECT_EQ(text_of(eval(engine(),
                         "function f(n) { return f(n + 1); } for (var i = 0; i < 3; i++) { try { f(0); } catch (e) {} }"
                         " function g(n) { return n ? g(n - 1) : 'ok'; } g(500)")),
            "ok");
}

TEST_F(ScriptEngineTest, InstrumentationKeepsTheScriptsMeaning) {
  struct Case {
    std::string source;
    std::string expect;
  };
  const Case cases[] = {
      // directives stay directives
      {"(function () { 'use strict'; return typeof this; })()", "undefined"},
      {"'use strict'; (function () { return typeof this; })()", "undefined"},
      // object literal bodies of arrows
      {"JSON.stringify([1, 2].map(x => ({ v: x })))", "[{\"v\":1},{\"v\":2}]"},
      // labels, do-while with automatic semicolons, loops without braces
      {"var s = ''; l: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j == 1) continue l; s += i + '' + j; } } s",
       "001020"},
      {"var i = 0; do i++; while (i < 3)\nString(i)", "3"},
      {"var s = ''; for (const c of 'ab') for (var k in {x: 1}) s += c + k; s", "axbx"},
      // completion values of scripts that end with a loop
      {"var r = 0; for (var i = 0; i < 2; i++) { r = 'loop ' + i; }", "loop 1"},
      // positions after characters outside the first plane and line separators
      {"var a = '\U0001F600\u2028'; var f = function () { return 'f' + a.length; };\r\nf()", "f3"},
      {"var b = '\U0001F600\U0001F600'; var g = function () { for (var i = 0; i < 2; i++) {} return b.length; }; '' + g()",
       "4"},
      // arguments and this inside arrow bodies
      {"(function () { return (() => arguments[0] + this.k)(); }).call({ k: 'b' }, 'a')", "ab"},
      // getters, classes with super calls, generators and async functions run unguarded
      {"class A { constructor() { this.x = 'a'; } } class B extends A { constructor() { super(); this.x += 'b'; } "
       "get y() { return this.x + 'c'; } } new B().y",
       "abc"},
      {"function* g() { yield 'g'; } g().next().value", "g"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(eval(engine(), c.source)), c.expect) << c.source;
}

TEST_F(ScriptEngineTest, WallLimitStopsWhatTheCountersCannot) {
  ScriptEngine quick(short_wall(1500ms));
  auto engine = [&]() -> ScriptEngine& { return quick; };
  const std::string stopped = "error: script stopped after 1500 ms";
  // The script swallows the iteration-limit error and loops again.
  EXPECT_EQ(text_of(eval(engine(), "for (;;) { try { for (;;) {} } catch (e) {} }")), stopped);
  // Code made at run time is not instrumented.
  EXPECT_EQ(text_of(eval(engine(), "eval('for (;;) {}')")), stopped);
  EXPECT_EQ(text_of(eval(engine(), "Function('while (true) {}')()")), stopped);
  // A promise job that never ends.
  EXPECT_EQ(text_of(eval(engine(), "Promise.resolve().then(() => { eval('for(;;){}') }); 'queued'")), stopped);
  // The next evaluation has the whole limit again.
  EXPECT_EQ(text_of(eval(engine(), "'fine'")), "fine");
}

TEST_F(ScriptEngineTest, HeapCapEndsTheScriptEvenWhenItCatchesTheError) {
  ScriptEngineSettings small;
  small.threads = 1;
  small.heap_limit_bytes = std::size_t{64} << 20;
  ScriptEngine capped(small);
  EXPECT_EQ(text_of(eval(capped, "var keep = []; try { for (;;) keep.push(new Array(1 << 20).fill(1.5)); } catch (e) {} 'survived'")),
            "error: script ran out of memory");
  EXPECT_EQ(text_of(eval(capped, "var keep = []; for (var i = 0; i < 4000000; i++) keep.push({ i: i }); 'x'")),
            "error: script ran out of memory");
  // String contents live outside the collected heap; they count all the same.
  EXPECT_EQ(text_of(eval(capped, "var parts = []; for (;;) parts.push('y'.repeat(1 << 24) + parts.length)")),
            "error: script ran out of memory");
  EXPECT_EQ(text_of(eval(capped, "'next one works'")), "next one works");
}

TEST_F(ScriptEngineTest, TwoThreadsEvaluateAtOnce) {
  // Each job waits until the other has started: both run at the same time
  // only when two engine threads take them.
  ScriptEngineSettings two;
  two.threads = 2;
  ScriptEngine engine(two);
  std::atomic<int> started{0};
  auto job = [&](ScriptThread& t) {
    auto ctx = t.new_script_context();
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (started.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    const bool together = started.load() == 2;
    return std::string(together ? "together " : "alone ") +
           text_of(ctx.evaluate_script_source("'' + [1, 2, 3].reduce((a, b) => a + b)"));
  };
  std::string other;
  std::thread second([&] { other = engine.run_blocking(job); });
  EXPECT_EQ(engine.run_blocking(job), "together 6");
  second.join();
  EXPECT_EQ(other, "together 6");
}

}  // namespace
}  // namespace cvn::workflow

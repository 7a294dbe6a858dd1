// The workflow's templates and scripts, each against a baseline measured in
// the same run:
// - path-only templates against the direct path lookup (at least 0.5 of its speed);
// - JavaScript template expressions, each in a fresh global as rendering does,
//   against the same programs in one reused global (the ratio is reported;
//   at least 2,000 expressions per second);
// - a 1,000,000-iteration loop in a code node, instrumented, against the
//   same loop compiled at run time and so not instrumented (at most 2x slower).
#include "bench_main.hpp"
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "brain/workflow/script_nodes.hpp"
#include "brain/workflow/templates.hpp"
#include "rt/runtime.hpp"

namespace {

namespace bj = boost::json;
using cvn::workflow::GraphRunScope;
using cvn::workflow::ScriptEngine;

constexpr double kMinPathRatio = 0.5;
constexpr double kMinExpressionsPerSecond = 2000;
constexpr double kMaxLoopSlowdown = 2.0;
constexpr int kExpressionBatch = 50;

const GraphRunScope& scope() {
  static const GraphRunScope s = [] {
    GraphRunScope out;
    out.input = bj::parse(R"({"order": {"id": "A-17", "items": [{"price": 4.5, "qty": 2}, {"price": 12, "qty": 1},
                              {"price": 0.99, "qty": 10}], "customer": {"name": "Ada", "tier": "gold"}}})");
    out.vars = bj::parse(R"({"discount": 0.1, "currency": "EUR"})").as_object();
    out.env = bj::parse(R"({"region": "eu"})").as_object();
    out.nodes = bj::parse(R"({"n1": {"ok": true}})").as_object();
    return out;
  }();
  return s;
}

const std::vector<std::string>& expressions() {
  static const std::vector<std::string> list = {
      " input.order.items.length * 2 ",
      " input.order.items.map(i => i.price * i.qty).reduce((a, b) => a + b, 0) ",
      " input.order.customer.tier === 'gold' ? 'vip' : 'regular' ",
      " `${input.order.id}-${vars.currency}` ",
      " Math.round(input.order.items[1].price * (1 - vars.discount)) ",
  };
  return list;
}

ScriptEngine& engine() {
  static ScriptEngine e;
  return e;
}

cvn::rt::Runtime& runtime() {
  static cvn::rt::Runtime rt(cvn::rt::RuntimeSettings{2, 2});
  return rt;
}

void BM_LookupPath(benchmark::State& state) {
  for (auto _ : state) {
    auto v = cvn::workflow::lookup_path(scope().input, "order.items[2].price");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_LookupPath);

void BM_PathTemplate(benchmark::State& state) {
  const bj::value text("{{input.order.items[2].price}}");
  for (auto _ : state) {
    auto v = cvn::workflow::render_path_templates(text, scope());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PathTemplate);

std::vector<cvn::workflow::ExpressionProgram> programs() {
  const auto literals = cvn::workflow::scope_literals(scope());
  std::vector<cvn::workflow::ExpressionProgram> out;
  for (int i = 0; i < kExpressionBatch; ++i)
    out.push_back(cvn::workflow::expression_program(expressions()[i % expressions().size()], literals));
  return out;
}

void BM_ExpressionsFreshGlobal(benchmark::State& state) {
  const auto list = programs();
  for (auto _ : state) {
    engine().run_blocking([&](cvn::workflow::ScriptThread& t) {
      for (const auto& p : list) benchmark::DoNotOptimize(t.new_script_context().evaluate_wrapped(p.script()));
    });
  }
  state.SetItemsProcessed(state.iterations() * kExpressionBatch);
}
BENCHMARK(BM_ExpressionsFreshGlobal)->Unit(benchmark::kMillisecond);

void BM_ExpressionsReusedGlobal(benchmark::State& state) {
  const auto list = programs();
  for (auto _ : state) {
    engine().run_blocking([&](cvn::workflow::ScriptThread& t) {
      auto context = t.new_script_context();
      for (const auto& p : list) benchmark::DoNotOptimize(context.evaluate_wrapped(p.script()));
    });
  }
  state.SetItemsProcessed(state.iterations() * kExpressionBatch);
}
BENCHMARK(BM_ExpressionsReusedGlobal)->Unit(benchmark::kMillisecond);

// The whole rendering of a param with one JavaScript template, through the
// runtime as a node would await it.
void BM_RenderJavaScriptTemplate(benchmark::State& state) {
  auto& rt = runtime();
  const bj::value text("Total: {{ input.order.items.map(i => i.price * i.qty).reduce((a, b) => a + b, 0) }}");
  for (auto _ : state) {
    auto f = boost::asio::co_spawn(rt.executor(), cvn::workflow::render_templates(engine(), text, scope()),
                                   boost::asio::use_future);
    benchmark::DoNotOptimize(f.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderJavaScriptTemplate)->Unit(benchmark::kMicrosecond);

const char* const kLoop = "var s = 0; for (var i = 0; i < 1000000; i++) { s += i % 7; } return s;";

void run_code(const std::string& code) {
  auto& rt = runtime();
  auto f = boost::asio::co_spawn(
      rt.executor(), cvn::workflow::run_code_script(engine(), code, bj::value(), bj::object{}, bj::object{}),
      boost::asio::use_future);
  auto result = f.get();
  if (!result) std::fprintf(stderr, "code failed: %s\n", result.error().c_str());
}

void BM_LoopInstrumented(benchmark::State& state) {
  const std::string code = std::string("return (function () { ") + kLoop + " })();";
  for (auto _ : state) run_code(code);
}
BENCHMARK(BM_LoopInstrumented)->Unit(benchmark::kMillisecond);

void BM_LoopNotInstrumented(benchmark::State& state) {
  // Code made at run time escapes the instrumentation; the same function
  // otherwise.
  const std::string code = std::string("return (0, eval)(") +
                           bj::serialize(bj::value(std::string("(function () { ") + kLoop + " })")) + ")();";
  for (auto _ : state) run_code(code);
}
BENCHMARK(BM_LoopNotInstrumented)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!cvn::bench::init_benchmark(argc, argv, 3, false)) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  cvn::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto time = [&](const char* name) {
    const auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  bool ok = true;
  if (time("BM_LookupPath") > 0 && time("BM_PathTemplate") > 0) {
    const double ratio = time("BM_LookupPath") / time("BM_PathTemplate");
    ok = ok && ratio >= kMinPathRatio;
    std::printf("path template / direct lookup speed = %.2f (%s)\n", ratio,
                ratio >= kMinPathRatio ? "at least 0.5" : "UNDER 0.5");
  }
  if (time("BM_ExpressionsFreshGlobal") > 0 && time("BM_ExpressionsReusedGlobal") > 0) {
    // Times are milliseconds per batch.
    const double fresh_rate = kExpressionBatch / (time("BM_ExpressionsFreshGlobal") / 1000.0);
    const double reused_rate = kExpressionBatch / (time("BM_ExpressionsReusedGlobal") / 1000.0);
    ok = ok && fresh_rate >= kMinExpressionsPerSecond;
    std::printf("expressions, fresh global: %.0f/s; reused global: %.0f/s; fresh/reused speed = %.2f (%s)\n",
                fresh_rate, reused_rate, fresh_rate / reused_rate,
                fresh_rate >= kMinExpressionsPerSecond ? "at least 2000/s" : "UNDER 2000/s");
  }
  if (time("BM_LoopInstrumented") > 0 && time("BM_LoopNotInstrumented") > 0) {
    const double slowdown = time("BM_LoopInstrumented") / time("BM_LoopNotInstrumented");
    ok = ok && slowdown <= kMaxLoopSlowdown;
    std::printf("1,000,000-iteration loop, instrumented / not = %.2f (%s)\n", slowdown,
                slowdown <= kMaxLoopSlowdown ? "within 2x" : "OVER 2x");
  }
  return ok ? 0 : 1;
}

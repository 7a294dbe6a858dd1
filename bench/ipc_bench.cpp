// Page IPC round trips under a real display (run under xvfb-run -a): a page of
// the program's own scheme calls invoke 1,000 times, one after the other, and
// times each round trip page -> native -> page. Baseline in the same run: the
// same page posting a window message to itself and awaiting it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/json.hpp>

#include "platform/host/gtk/gtk_host.hpp"

namespace {

namespace json = boost::json;
using namespace cvn::host;

// WebKit coarsens performance.now() to whole milliseconds, so the times are
// taken natively: the page calls one invoke right after the previous one
// settled, so the gap between two arrivals is one full round trip.
const char* kPage = R"HTML(<!doctype html><html><body><script>
(async function () {
  var N = 1000, ipc = window.__cvn;
  for (var i = 0; i < 50; i++) await ipc.invoke('warm', { i: i });
  for (var i = 0; i <= N; i++) await ipc.invoke('ping', { i: i });
  await ipc.invoke('base-start');
  for (var i = 0; i < N; i++) {
    await new Promise(function (resolve) {
      window.addEventListener('message', function once(e) {
        if (e.data !== 'base') return;
        window.removeEventListener('message', once);
        resolve();
      });
      window.postMessage('base', '*');
    });
  }
  await ipc.invoke('base-end', { n: N });
})();
</script></body></html>)HTML";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  auto made = make_gtk_host({.app_id = "cvn-ipc-bench", .icon_name = "dialog-information"});
  if (!made) {
    state.SkipWithError("no display: run under xvfb-run -a");
    return;
  }
  auto& host = **made;
  using Clock = std::chrono::steady_clock;
  std::vector<double> ipc;  // ms per round trip
  double base_ms = 0;       // mean ms per self-posted message
  std::optional<Clock::time_point> last_ping, base_start;
  host.register_scheme("pw", [](SchemeRequest, SchemeResponder res) {
    res.respond(SchemeResponse{200, {{"content-type", "text/html"}}, kPage});
  });
  host.set_invoke_handler(nullptr, [&](Invocation inv, InvokeResponder res) {
    const auto now = Clock::now();
    if (inv.command == "ping") {
      if (last_ping) ipc.push_back(std::chrono::duration<double, std::milli>(now - *last_ping).count());
      last_ping = now;
    } else if (inv.command == "base-start") {
      base_start = now;
    } else if (inv.command == "base-end" && base_start) {
      base_ms = std::chrono::duration<double, std::milli>(now - *base_start).count() /
                inv.args.at("n").to_number<double>();
      res.resolve(nullptr);
      host.exit(0);
      return;
    }
    res.resolve(inv.args);
  });
  for (auto _ : state) {
    auto code = host.run([&]() -> cvn::Status {
      WindowOptions w;
      w.label = "main";
      w.url = "pw://localhost/bench.html";
      w.inner_size = {400, 300};
      return host.create_window(std::move(w));
    });
    if (!code || *code != 0 || ipc.empty()) {
      state.SkipWithError("the page did not finish");
      return;
    }
  }
  const double p50 = percentile(ipc, 0.50), p99 = percentile(ipc, 0.99);
  state.counters["round_trips"] = static_cast<double>(ipc.size());
  state.counters["ipc_p50_ms"] = p50;
  state.counters["ipc_p99_ms"] = p99;
  state.counters["base_mean_ms"] = base_ms;
  state.counters["p50_to_base"] = base_ms > 0 ? p50 / base_ms : 0;
}

BENCHMARK(BM_InvokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

#include "desk/input_guard.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <thread>


#include "common/log.hpp"
#include "platform/os/input_guard_x11.hpp"
#include "platform/os/remote_session.hpp"
#include "platform/os/synthetic_input.hpp"

namespace cvn::desk {
namespace {

using std::int64_t;
using std::uint64_t;

constexpr uint64_t kRing = 1024;
constexpr uint64_t kTraceSize = 12;
constexpr int kShiftSlots = 4;
constexpr int kHotspots = 32;

constexpr int64_t kLatencyFresh = 15000;  // a latency older than this is measured anew
constexpr int64_t kDefaultEchoWindow = 2000;
constexpr int64_t kMaxEchoWindow = 6000;
constexpr int64_t kTooYoung = 60;         // a move this recent cannot have echoed yet
constexpr int kEchoNear = 4;              // px on the larger axis
constexpr double kEchoOnLine = 3.0;       // px from the segment between two moves
constexpr uint64_t kLookAhead = 4;
constexpr uint64_t kMarkBack = 8;
constexpr uint64_t kLookBack = 32;        // before the last echoed move
constexpr int64_t kBurstGap = 301;
constexpr double kNearRoute = 12.0;
constexpr int kSwallowedPerBurst = 3;
constexpr int64_t kTraceWindow = 5000;
constexpr int64_t kSettle = 1000;
constexpr int64_t kSettleAfterLatency = 500;
constexpr int64_t kEchoSettlePush = 150;
constexpr int kReleaseWait = 250;
constexpr int kPressWait = 40;
constexpr int kRoundWait = 400;
constexpr int kReleaseRounds = 3;

struct SentMove {
  std::atomic<int64_t> time{0};
  std::atomic<int> x{0};
  std::atomic<int> y{0};
  std::atomic<bool> echoed{false};
};

struct ShiftSlot {
  std::atomic<bool> filled{false};
  std::atomic<int> dx{0};
  std::atomic<int> dy{0};
  std::atomic<int64_t> time{0};
  std::atomic<int> uses{0};
};

struct TraceSlot {
  std::atomic<int> x{0};
  std::atomic<int> y{0};
  std::atomic<int64_t> time{0};
  std::atomic<int64_t> near_distance{-1};  // -1: no sent move
  std::atomic<int64_t> near_age{0};
  std::atomic<bool> near_echoed{false};
  std::atomic<double> route{-1.0};  // negative: none
};

struct GuardData {
  std::atomic<GuardState> state{GuardState::idle};
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> reason{0};
  std::atomic<int> held{0};  // button number + 1
  std::atomic<int> held_x{0};
  std::atomic<int> held_y{0};
  std::atomic<int64_t> last_progress{0};
  std::atomic<unsigned> swallowed{0};
  std::atomic<int> clicked_x{0};
  std::atomic<int> clicked_y{0};
  std::atomic<int> clicked_button{0};
  std::atomic<bool> echo_checking{false};
  std::atomic<int64_t> settle_deadline{0};

  SentMove ring[kRing];
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> gesture_first{0};
  std::atomic<int64_t> last_echoed{-1};
  std::atomic<int64_t> latency{0};
  std::atomic<int64_t> latency_time{0};

  ShiftSlot shifts[kShiftSlots];
  std::atomic<int> next_shift{0};

  std::atomic<int64_t> burst_start{std::numeric_limits<int64_t>::min() / 2};
  std::atomic<int> burst_moves{0};
  std::atomic<int> burst_far{0};

  TraceSlot trace[kTraceSize];
  std::atomic<uint64_t> trace_count{0};

  std::atomic<uint64_t> own_moves{0};
  std::atomic<uint64_t> own_releases{0};
  std::atomic<uint64_t> echoes{0};
  std::atomic<uint64_t> echoes_on_line{0};
  std::atomic<uint64_t> echoes_by_shift{0};
  std::atomic<int64_t> min_latency{0};
  std::atomic<int64_t> max_latency{0};
};

GuardData g;

std::mutex g_timings_mutex;
GuardTimings g_timings;

GuardTimings timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// The guard thread of the latest gesture; begin_gesture_guard is its only
// owner. Never destroyed: a joinable thread must not be at exit.
std::mutex g_thread_mutex;
std::thread* g_thread = nullptr;
std::atomic<bool> g_quit{false};
std::atomic<bool> g_thread_running{false};

void raise_stop(StopReason r) {
  g.stop.store(true);
  std::uint8_t none = 0;
  g.reason.compare_exchange_strong(none, static_cast<std::uint8_t>(r));
}

void leave_settling() {
  GuardState s = GuardState::settling;
  g.state.compare_exchange_strong(s, GuardState::idle);
}

unsigned press_bit(int x_button) {
  switch (x_button) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 4;
    default: return x_button >= 8 ? 8u : 0u;
  }
}

int64_t echo_window(int64_t now) {
  const int64_t lat = g.latency.load();
  if (now - g.latency_time.load() > kLatencyFresh || lat <= 999) return kDefaultEchoWindow;
  return std::min(2 * lat, kMaxEchoWindow);
}

uint64_t lowest_index(uint64_t total) { return total > kRing ? total - kRing : 0; }

SentMove& move_at(uint64_t i) { return g.ring[i % kRing]; }

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double vx = bx - ax, vy = by - ay;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((px - ax) * vx + (py - ay) * vy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
  return std::sqrt(dx * dx + dy * dy);
}

void mark_move_echoed(uint64_t i, int64_t now, bool on_line) {
  SentMove& m = move_at(i);
  m.echoed.store(true);
  if (static_cast<int64_t>(i) > g.last_echoed.load()) g.last_echoed.store(static_cast<int64_t>(i));
  const int64_t lat = now - m.time.load();
  const int64_t kept = g.latency.load();
  if (kept == 0 || now - g.latency_time.load() > kLatencyFresh) {
    g.latency.store(lat);
    g.latency_time.store(now);
  } else {
    if (2 * lat >= kept) g.latency_time.store(now);
    g.latency.store(std::max(kept, lat));
  }
  g.echoes.fetch_add(1);
  if (on_line) g.echoes_on_line.fetch_add(1);
  const int64_t lo = g.min_latency.load();
  if (lo == 0 || lat < lo) g.min_latency.store(lat);
  if (lat > g.max_latency.load()) g.max_latency.store(lat);
}

// The remote session's echo of one of our moves, or not.
bool find_move_echo(int x, int y, int64_t now) {
  const uint64_t total = g.total.load(std::memory_order_acquire);
  if (total == 0) return false;
  const int64_t window = echo_window(now);
  uint64_t lo = lowest_index(total);
  if (const int64_t le = g.last_echoed.load(); le >= 0 && static_cast<uint64_t>(le) > lo + kLookBack)
    lo = static_cast<uint64_t>(le) - kLookBack;
  uint64_t start = total;
  for (uint64_t i = total; i-- > lo;) {
    if (now - move_at(i).time.load() > window) break;
    start = i;
  }
  if (start == total) return false;
  const uint64_t first = g.gesture_first.load();
  for (uint64_t i = start; i < total; ++i) {
    const SentMove& a = move_at(i);
    if (now - a.time.load() < kTooYoung) return false;
    const int ax = a.x.load(), ay = a.y.load();
    if (!a.echoed.load() && std::max(std::abs(x - ax), std::abs(y - ay)) < kEchoNear) {
      mark_move_echoed(i, now, false);
      return true;
    }
    for (uint64_t j = i + 1; j < total && j <= i + kLookAhead; ++j) {
      const SentMove& b = move_at(j);
      if (now - b.time.load() < kTooYoung) break;
      if (i < first && j >= first) break;
      if (segment_distance(x, y, ax, ay, b.x.load(), b.y.load()) > kEchoOnLine) continue;
      // An echo somewhere on the way: credit the oldest move not yet echoed.
      for (uint64_t k = std::max(i >= kMarkBack ? i - kMarkBack : 0, start); k < j; ++k) {
        if (!move_at(k).echoed.load()) {
          mark_move_echoed(k, now, true);
          return true;
        }
      }
      if (!b.echoed.load()) {
        mark_move_echoed(j, now, true);
        return true;
      }
      break;
    }
  }
  return false;
}

// The smallest distance from the point to the agent's recent path.
std::optional<double> route_distance(int x, int y, int64_t now, int64_t window) {
  const uint64_t total = g.total.load(std::memory_order_acquire);
  const uint64_t lo = lowest_index(total);
  const uint64_t first = g.gesture_first.load();
  std::optional<double> best;
  for (uint64_t i = total; i-- > lo;) {
    const SentMove& a = move_at(i);
    if (now - a.time.load() > window) break;
    double d;
    if (i + 1 == total) {
      d = segment_distance(x, y, a.x.load(), a.y.load(), a.x.load(), a.y.load());
    } else {
      if (i < first && i + 1 >= first) continue;
      const SentMove& b = move_at(i + 1);
      d = segment_distance(x, y, a.x.load(), a.y.load(), b.x.load(), b.y.load());
    }
    if (!best || d < *best) best = d;
  }
  return best;
}

void record_trace(int x, int y, int64_t now, int64_t window, std::optional<double> route) {
  const uint64_t total = g.total.load(std::memory_order_acquire);
  const uint64_t lo = lowest_index(total);
  int64_t near = -1, age = 0;
  bool echoed = false;
  for (uint64_t i = total; i-- > lo;) {
    const SentMove& m = move_at(i);
    const int64_t a = now - m.time.load();
    if (a > window) break;
    const double d = std::hypot(double(x - m.x.load()), double(y - m.y.load()));
    const int64_t capped = std::min<int64_t>(static_cast<int64_t>(std::lround(d)), 65535);
    if (near < 0 || capped < near) {
      near = capped;
      age = std::clamp<int64_t>(a, 0, 0xFFFFFFFF);
      echoed = m.echoed.load();
    }
  }
  TraceSlot& t = g.trace[g.trace_count.load() % kTraceSize];
  t.x.store(x);
  t.y.store(y);
  t.time.store(now);
  t.near_distance.store(near);
  t.near_age.store(age);
  t.near_echoed.store(echoed);
  t.route.store(route ? *route : -1.0);
  g.trace_count.fetch_add(1);
}

bool is_echo(const GuardMouseEvent& e) {
  if (find_move_echo(e.x, e.y, e.now)) return true;
  const int64_t window = echo_window(e.now);
  for (auto& s : g.shifts) {
    if (!s.filled.load() || e.now - s.time.load() > window || s.uses.load() > 1) continue;
    const int dx = s.dx.load(), dy = s.dy.load();
    if (find_move_echo(e.x - dx, e.y - dy, e.now) || find_move_echo(e.x + dx, e.y + dy, e.now)) {
      s.uses.fetch_add(1);
      g.echoes_by_shift.fetch_add(1);
      return true;
    }
  }
  return false;
}

HookVerdict physical_move(const GuardMouseEvent& e, GuardState st) {
  if (g.echo_checking.load() && is_echo(e)) {
    if (st == GuardState::settling) {
      const int64_t until = e.now + kEchoSettlePush;
      if (g.settle_deadline.load() < until) g.settle_deadline.store(until);
    }
    return HookVerdict::swallow;
  }
  if (st == GuardState::settling) {
    leave_settling();
    return HookVerdict::pass;
  }
  if (st == GuardState::gesture && g.reason.load() != 0) return HookVerdict::pass;

  const int64_t window = echo_window(e.now);
  const auto route = route_distance(e.x, e.y, e.now, window);
  // The report names the nearest move of the last 5 s.
  record_trace(e.x, e.y, e.now, std::max<int64_t>(window, kTraceWindow), route);
  if (e.now - g.burst_start.load() >= kBurstGap) {
    g.burst_start.store(e.now);
    g.burst_moves.store(0);
    g.burst_far.store(0);
  }
  const int moves = g.burst_moves.fetch_add(1) + 1;
  // A little jitter near the agent's path, or one stray move, is tolerated.
  if (route && *route <= kNearRoute) {
    if (moves <= kSwallowedPerBurst) return HookVerdict::swallow;
  } else if (g.burst_far.fetch_add(1) == 0 && moves <= kSwallowedPerBurst) {
    return HookVerdict::swallow;
  }
  raise_stop(StopReason::hand_on_mouse);
  return st == GuardState::dragging ? HookVerdict::swallow : HookVerdict::pass;
}

HookVerdict physical_button(const GuardMouseEvent& e, GuardState st) {
  const unsigned bit = press_bit(e.button);
  if (e.kind == MouseEventKind::release && bit != 0 && (g.swallowed.load() & bit) != 0) {
    g.swallowed.fetch_and(~bit);
    return HookVerdict::swallow;
  }
  if (st == GuardState::settling) {
    leave_settling();
    return HookVerdict::pass;
  }
  const StopReason reason = e.on_own_window ? StopReason::click_on_app : StopReason::click;
  if (st == GuardState::dragging && e.kind == MouseEventKind::press) {
    g.swallowed.fetch_or(bit);
    if (e.on_own_window) {
      g.clicked_x.store(e.x);
      g.clicked_y.store(e.y);
      g.clicked_button.store(e.button);
    }
    raise_stop(reason);
    return HookVerdict::swallow;
  }
  raise_stop(reason);
  return HookVerdict::pass;
}

// ---- the guard thread ----

struct HotspotCache {
  struct Entry {
    std::uint64_t cursor = 0;
    int x = 0;
    int y = 0;
  };
  Entry entries[kHotspots];
  int next = 0;
  std::uint64_t last = 0;

  const Entry* find(std::uint64_t cursor) const {
    for (const auto& e : entries)
      if (e.cursor == cursor && cursor != 0) return &e;
    return nullptr;
  }
};
thread_local HotspotCache t_hotspots;

GuardMouseEvent from_raw(const os::RawMouseEvent& r) {
  GuardMouseEvent e;
  switch (r.kind) {
    case os::RawMouseKind::move: e.kind = MouseEventKind::move; break;
    case os::RawMouseKind::press: e.kind = MouseEventKind::press; break;
    case os::RawMouseKind::release: e.kind = MouseEventKind::release; break;
    case os::RawMouseKind::wheel: e.kind = MouseEventKind::wheel; break;
  }
  e.button = r.button;
  e.tagged = r.synthetic;
  e.x = r.x;
  e.y = r.y;
  e.on_own_window = r.on_own_window;
  e.cursor = r.cursor;
  e.hot_x = r.hot_x;
  e.hot_y = r.hot_y;
  e.now = monotonic_millis();
  return e;
}

using Pump = std::function<void(const os::RawMouseEvent&)>;

// Looks until the test holds or the time is up, reading the mouse between looks.
template <class Test>
bool wait_for(int limit_ms, os::RawMouseWatch& watch, const Pump& on_event, Test test) {
  const int64_t until = monotonic_millis() + limit_ms;
  while (true) {
    if (test()) return true;
    if (monotonic_millis() >= until) return false;
    watch.pump(std::chrono::milliseconds(0), on_event);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The gesture stopped making progress: stop it and release what it holds.
void stall_steps(os::RawMouseWatch& watch, const Pump& on_event) {
  raise_stop(StopReason::unguarded);
  const int held = g.held.exchange(0);
  if (held == 0) {
    g.state.store(GuardState::idle);
    return;
  }
  const int x = g.held_x.load(), y = g.held_y.load();
  auto up = [held] { return !os::pointer_button_down(held); };
  auto down = [held] { return os::pointer_button_down(held); };
  (void)send_tagged_button_event(held - 1, false, x, y);
  if (!wait_for(kReleaseWait, watch, on_event, up)) {
    for (int round = 0; round < kReleaseRounds; ++round) {
      (void)send_tagged_button_event(held - 1, true, x, y);
      wait_for(kPressWait, watch, on_event, [&] { return !down(); });
      (void)send_tagged_button_event(held - 1, false, x, y);
      if (wait_for(kRoundWait, watch, on_event, up)) break;
    }
  }
  g.state.store(GuardState::idle);
}

void raise_own_priority() {
  // Needs a real-time allowance; without one the thread keeps its priority.
  sched_param p{};
  p.sched_priority = sched_get_priority_max(SCHED_RR);
  (void)pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

void run_gesture_guard(std::promise<bool> reply, uint64_t generation) {
  raise_own_priority();
  auto watch = os::RawMouseWatch::open(g.echo_checking.load());
  if (!watch) {
    log::write("guard", "cannot watch the mouse: {}", watch.error());
    reply.set_value(false);
    return;
  }
  reply.set_value(true);
  const Pump on_event = [](const os::RawMouseEvent& r) { gesture_guard_hook(from_raw(r)); };
  const GuardTimings t = timings();
  int64_t next_tick = monotonic_millis() + t.tick_ms;
  while (!g_quit.load()) {
    int64_t now = monotonic_millis();
    if (now < next_tick) {
      if (!(*watch)->pump(std::chrono::milliseconds(next_tick - now), on_event)) {
        // The connection broke: nothing watches the mouse any more.
        raise_stop(StopReason::unguarded);
        g.state.store(GuardState::idle);
        break;
      }
      continue;
    }
    next_tick = now + t.tick_ms;
    if (g.generation.load() != generation) break;
    const GuardState st = g.state.load();
    if (st == GuardState::idle) break;
    if ((st == GuardState::gesture || st == GuardState::dragging) && now - g.last_progress.load() > t.stall_ms) {
      stall_steps(**watch, on_event);
      break;
    }
    if (st == GuardState::settling && now >= g.settle_deadline.load()) {
      leave_settling();
      break;
    }
  }
}

void end_guard_thread() {
  if (!g_thread) return;
  g_quit.store(true);
  if (g_thread->joinable()) g_thread->join();
  delete g_thread;
  g_thread = nullptr;
  g_quit.store(false);
}

void reset_gesture_data(int64_t now) {
  g.reason.store(0);
  g.held.store(0);
  g.swallowed.store(0);
  g.clicked_x.store(0);
  g.clicked_y.store(0);
  g.clicked_button.store(0);
  g.burst_start.store(std::numeric_limits<int64_t>::min() / 2);
  g.burst_moves.store(0);
  g.burst_far.store(0);
  g.trace_count.store(0);
  g.gesture_first.store(g.total.load());
  g.last_progress.store(now);
}

}  // namespace

std::string_view stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::hand_on_mouse: return "stopped by a hand on the mouse";
    case StopReason::click: return "stopped by a click";
    case StopReason::click_on_app: return "stopped by a click on this app";
    case StopReason::unguarded: return "no longer guarded";
    case StopReason::finished: break;
  }
  return "finished";
}

void set_guard_timings(GuardTimings t) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = t;
}

std::int64_t monotonic_millis() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool begin_gesture_guard() {
  std::lock_guard lock(g_thread_mutex);
  end_guard_thread();
  const uint64_t generation = g.generation.fetch_add(1) + 1;
  g.echo_checking.store(os::is_remote_session());
  reset_gesture_data(monotonic_millis());
  // The echo diagnostics describe one gesture.
  for (auto* c : {&g.echoes, &g.echoes_on_line, &g.echoes_by_shift}) c->store(0);
  g.min_latency.store(0);
  g.max_latency.store(0);

  std::promise<bool> reply;
  auto answer = reply.get_future();
  try {
    g_thread_running.store(true);
    g_thread = new std::thread([reply = std::move(reply), generation]() mutable {
      pthread_setname_np(pthread_self(), "gesture-guard");
      run_gesture_guard(std::move(reply), generation);
      g_thread_running.store(false);
    });
  } catch (const std::system_error& e) {
    g_thread_running.store(false);
    log::write("guard", "the guard thread could not start: {}", e.what());
    g.state.store(GuardState::idle);
    g.generation.fetch_add(1);
    return false;
  }
  const auto wait = std::chrono::milliseconds(timings().reply_wait_ms);
  if (answer.wait_for(wait) == std::future_status::ready && answer.get()) {
    g.state.store(GuardState::gesture);
    return true;
  }
  // A late guard thread sees the generation move on and ends.
  g.state.store(GuardState::idle);
  g.generation.fetch_add(1);
  return false;
}

void record_gesture_move(int x, int y) {
  const int64_t now = monotonic_millis();
  const uint64_t i = g.total.load(std::memory_order_relaxed);
  SentMove& m = move_at(i);
  m.time.store(now);
  m.x.store(x);
  m.y.store(y);
  m.echoed.store(false);
  g.total.store(i + 1, std::memory_order_release);
  // A button given up on is released where the gesture last put the pointer.
  g.held_x.store(x);
  g.held_y.store(y);
  g.last_progress.store(now);
}

void note_own_input() { g.last_progress.store(monotonic_millis()); }

void record_gesture_button(int button, bool down, int x, int y) {
  g.last_progress.store(monotonic_millis());
  if (down) {
    g.held_x.store(x);
    g.held_y.store(y);
    g.held.store(button + 1);
  } else {
    g.held.store(0);
  }
  GuardState from = down ? GuardState::gesture : GuardState::dragging;
  g.state.compare_exchange_strong(from, down ? GuardState::dragging : GuardState::gesture);
}

void end_gesture_guard() {
  g.held.store(0);
  const int64_t now = monotonic_millis();
  const GuardState st = g.state.load();
  if (st == GuardState::gesture || st == GuardState::dragging) {
    int64_t deadline = now + kSettle;
    const int64_t lat = g.latency.load();
    if (lat > 0 && now - g.latency_time.load() <= kLatencyFresh)
      deadline = std::max(deadline, now + lat + kSettleAfterLatency);
    g.settle_deadline.store(deadline);
    g.state.store(GuardState::settling);
  }
}

void clear_guard_stop() { g.stop.store(false); }

Status send_tagged_button_event(int button, bool down, int x, int y) {
  static constexpr int kXButton[] = {1, 2, 3};
  if (button < 0 || button > 2) return fail("no such mouse button");
  return os::send_pointer_button(kXButton[button], down, os::PointerPoint{x, y});
}

GuardState guard_state() { return g.state.load(); }
bool guard_stop_requested() { return g.stop.load(); }
StopReason guard_stop_reason() { return static_cast<StopReason>(g.reason.load()); }
std::uint64_t guard_generation() { return g.generation.load(); }
bool guard_thread_running() { return g_thread_running.load(); }

GuardCounters guard_counters() {
  GuardCounters c;
  c.own_moves = g.own_moves.load();
  c.own_releases = g.own_releases.load();
  c.echoes = g.echoes.load();
  c.echoes_on_line = g.echoes_on_line.load();
  c.echoes_by_cursor_shift = g.echoes_by_shift.load();
  c.min_latency = g.min_latency.load();
  c.max_latency = g.max_latency.load();
  c.latency = g.latency.load();
  return c;
}

std::vector<TraceEntry> guard_trace() {
  const uint64_t count = g.trace_count.load();
  const uint64_t n = std::min(count, kTraceSize);
  std::vector<TraceEntry> out;
  out.reserve(n);
  for (uint64_t k = count - n; k < count; ++k) {
    const TraceSlot& s = g.trace[k % kTraceSize];
    TraceEntry t;
    t.x = s.x.load();
    t.y = s.y.load();
    t.time = s.time.load();
    if (const int64_t d = s.near_distance.load(); d >= 0)
      t.nearest = NearestSentMove{static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(s.near_age.load()),
                                  s.near_echoed.load()};
    if (const double r = s.route.load(); r >= 0) t.route_distance = r;
    out.push_back(t);
  }
  return out;
}

std::uint64_t guard_unexplained_moves() { return g.trace_count.load(); }

HookVerdict gesture_guard_hook(const GuardMouseEvent& e) {
  if (e.cursor != 0 && g.echo_checking.load()) track_cursor_hotspot(e.cursor, e.hot_x, e.hot_y, e.now);
  if (e.tagged) {
    if (e.kind == MouseEventKind::move) g.own_moves.fetch_add(1);
    if (e.kind == MouseEventKind::release) g.own_releases.fetch_add(1);
    return HookVerdict::pass;
  }
  const GuardState st = g.state.load();
  if (st == GuardState::idle) return HookVerdict::pass;
  if (e.kind == MouseEventKind::move) return physical_move(e, st);
  return physical_button(e, st);
}

void track_cursor_hotspot(std::uint64_t cursor, int hot_x, int hot_y, std::int64_t now) {
  HotspotCache& c = t_hotspots;
  const std::uint64_t old = c.last;
  c.last = cursor;
  if (!c.find(cursor)) {
    c.entries[c.next] = {cursor, hot_x, hot_y};
    c.next = (c.next + 1) % kHotspots;
  }
  if (old == 0 || old == cursor) return;
  const auto* before = c.find(old);
  if (!before || (before->x == hot_x && before->y == hot_y)) return;
  ShiftSlot& s = g.shifts[g.next_shift.fetch_add(1) % kShiftSlots];
  s.dx.store(hot_x - before->x);
  s.dy.store(hot_y - before->y);
  s.time.store(now);
  s.uses.store(0);
  s.filled.store(true);
}

void set_guard_echo_checking(bool on) { g.echo_checking.store(on); }

void set_guard_state_for_tests(GuardState s) { g.state.store(s); }

void reset_gesture_guard() {
  std::lock_guard lock(g_thread_mutex);
  end_guard_thread();
  g.generation.fetch_add(1);
  g.state.store(GuardState::idle);
  g.stop.store(false);
  g.echo_checking.store(false);
  g.settle_deadline.store(0);
  for (auto& m : g.ring) {
    m.time.store(0);
    m.x.store(0);
    m.y.store(0);
    m.echoed.store(false);
  }
  g.total.store(0);
  g.last_echoed.store(-1);
  g.latency.store(0);
  g.latency_time.store(0);
  for (auto& s : g.shifts) s.filled.store(false);
  g.next_shift.store(0);
  for (auto* c : {&g.own_moves, &g.own_releases, &g.echoes, &g.echoes_on_line, &g.echoes_by_shift}) c->store(0);
  g.min_latency.store(0);
  g.max_latency.store(0);
  reset_gesture_data(monotonic_millis());
  t_hotspots = HotspotCache{};
}

}  // namespace cvn::desk

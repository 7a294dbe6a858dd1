#include "brain/workflow/script_engine.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include <fmt/format.h>

// The engine's stack roots register their own address with the context by
// design; GCC takes that for a dangling pointer.
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/SourceText.h>

#include "common/log.hpp"

namespace cvn::workflow {
namespace {

// Rewrites a script so that it counts what the engine does not: at the head
// of every loop body a counter that the loop statement resets each time it
// starts, and around every function body a depth guard. Insertions go in by
// source position (the parser's line and column), so
// everything else stays byte for byte. Generator and async bodies are left
// unguarded: they suspend inside the guard, which would hold the depth while
// other code runs; the native stack limit still bounds their recursion.
constexpr std::string_view kInstrumenter = R"JS((function (open, piece, close, loopLimit, depthLimit, loopMessage, depthMessage) {
  // The piece is parsed inside the text that surrounds it in the script;
  // only insertions that fall wholly inside the piece are kept.
  var src = open + piece + close, from = open.length, to = from + piece.length;
  var ast = Reflect.parse(src, { loc: true });
  // The parser counts columns in code points; slicing goes by UTF-16 units.
  var units = [0], starts = [0];
  for (var i = 0; i < src.length; i++) {
    var c = src.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < src.length) {
      var d = src.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) i++;
    }
    units.push(i + 1);
    if (c === 10 || c === 0x2028 || c === 0x2029) starts.push(units.length - 1);
    else if (c === 13) {
      if (src.charCodeAt(i + 1) === 10) { i++; units.push(i + 1); }
      starts.push(units.length - 1);
    }
  }
  function off(p) { return units[starts[p.line - 1] + p.column]; }
  var wraps = [], seq = 0, counters = 0;
  function wrap(s, e, open, close) { wraps.push({ s: s, e: e, open: open, close: close, seq: seq++ }); }
  var loopThrow = ')throw new RangeError(' + JSON.stringify(loopMessage) + ');';
  var enter = 'if(++__cvn_depth>' + depthLimit + '){__cvn_depth--;throw new RangeError(' + JSON.stringify(depthMessage) + ')}';
  var leave = '}finally{__cvn_depth--}';
  function isDirective(s) {
    return s.type === 'ExpressionStatement' && s.expression.type === 'Literal' && typeof s.expression.value === 'string';
  }
  var loops = { ForStatement: 1, ForInStatement: 1, ForOfStatement: 1, WhileStatement: 1, DoWhileStatement: 1 };
  var functions = { FunctionDeclaration: 1, FunctionExpression: 1, ArrowFunctionExpression: 1 };
  function visit(node, labelStart) {
    if (!node || typeof node !== 'object') return;
    if (Array.isArray(node)) { for (var i = 0; i < node.length; i++) visit(node[i]); return; }
    var t = node.type;
    if (typeof t !== 'string') return;
    if (t === 'LabeledStatement') {
      visit(node.body, labelStart !== undefined ? labelStart : off(node.loc.start));
      return;
    }
    if (loops[t]) {
      var k = '__cvn_k' + (counters++);
      wrap(labelStart !== undefined ? labelStart : off(node.loc.start), off(node.loc.end), '{let ' + k + '=0;', '}');
      var b = node.body, check = 'if(++' + k + '>' + loopLimit + loopThrow;
      if (b.type === 'BlockStatement') wrap(off(b.loc.start) + 1, off(b.loc.start) + 1, check, '');
      else wrap(off(b.loc.start), off(b.loc.end), '{' + check, '}');
    }
    if (functions[t] && !node.generator && !node.async) {
      var body = node.body;
      if (body.type === 'BlockStatement') {
        var p = off(body.loc.start) + 1, list = body.body;
        for (var j = 0; j < list.length && isDirective(list[j]); j++) p = off(list[j].loc.end);
        wrap(p, off(body.loc.end) - 1, ';' + enter + 'try{', leave);
      } else {
        wrap(off(body.loc.start), off(body.loc.end), '(()=>{' + enter + 'try{return (', ')' + leave + '})()');
      }
    }
    for (var key in node) if (key !== 'loc' && key !== 'type') visit(node[key]);
  }
  visit(ast);
  // Events by position: closes (inner first), then empty wraps, then opens (outer first).
  var events = [];
  for (var w = 0; w < wraps.length; w++) {
    var x = wraps[w];
    if (x.s < from || x.e > to) continue;
    if (x.s === x.e) events.push({ p: x.s, k: 1, w: x });
    else { events.push({ p: x.s, k: 2, w: x }); events.push({ p: x.e, k: 0, w: x }); }
  }
  events.sort(function (a, b) {
    if (a.p !== b.p) return a.p - b.p;
    if (a.k !== b.k) return a.k - b.k;
    if (a.k === 0) return (b.w.s - a.w.s) || (b.w.seq - a.w.seq);
    if (a.k === 2) return (b.w.e - a.w.e) || (a.w.seq - b.w.seq);
    return a.w.seq - b.w.seq;
  });
  var out = [], last = from;
  for (var n = 0; n < events.length; n++) {
    var ev = events[n];
    out.push(src.slice(last, ev.p));
    last = ev.p;
    out.push(ev.k === 0 ? ev.w.close : ev.k === 2 ? ev.w.open : ev.w.open + ev.w.close);
  }
  out.push(src.slice(last, to));
  return out.join('');
}))JS";

constexpr std::size_t kThreadStackBytes = std::size_t{16} << 20;
constexpr std::size_t kNativeStackQuota = std::size_t{8} << 20;
constexpr auto kInterruptRepeat = std::chrono::milliseconds(20);
constexpr auto kMemoryPoll = std::chrono::milliseconds(20);
constexpr unsigned kGlobalsPerCollection = 64;

// Resident memory of the process, in bytes; 0 when it cannot be read.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Loops need a keyword, functions one of these or a brace: a piece without
// any of them has nothing to count and is not parsed twice. Words inside
// strings or names only cost the parse.
bool may_loop_or_call(std::string_view piece) {
  for (std::string_view marker : {"{", "=>", "for", "while", "do", "function", "class"})
    if (piece.find(marker) != std::string_view::npos) return true;
  return false;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// SpiderMonkey is set up once per process and shut down at exit, after
// every engine (and with it every context) is gone.
struct Library {
  Library() {
    if (!JS_Init()) {
      log::line("workflow", "the JavaScript engine could not start");
      ok = false;
    }
  }
  ~Library() {
    if (ok) JS_ShutDown();
  }
  bool ok = true;
};

Library& library() {
  static Library lib;
  return lib;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

}  // namespace

// ------------------------------------------------------------------ worker

class Worker;

struct ScriptContext::Impl {
  Worker* worker;
  std::optional<JS::PersistentRootedObject> global;  // none when it could not be made
};

struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
};

class Worker final : public ScriptThread {
 public:
  Worker(const ScriptEngineSettings& settings, Watch& watch) : settings_(settings), watch_(watch) {}

  // On the worker's own thread.
  bool start() {
    if (!library().ok) return false;
    cx_ = JS_NewContext(settings_.heap_limit_bytes);
    if (!cx_) return false;
    JS_SetContextPrivate(cx_, this);
    JS_SetNativeStackQuota(cx_, kNativeStackQuota);
    // Not a language built-in, and a way around the source instrumentation.
    JS::ContextOptionsRef(cx_).setWasm(false);
    if (!js::UseInternalJobQueues(cx_) || !JS::InitSelfHostedCode(cx_)) return false;
    JS_AddInterruptCallback(cx_, &Worker::on_interrupt);
    JS::SetOutOfMemoryCallback(cx_, &Worker::on_out_of_memory, this);
    JS_SetGCCallback(cx_, &Worker::after_gc, this);
    JS::RealmOptions options;
    JS::RootedObject anchor(cx_, JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!anchor) return false;
    anchor_.emplace(cx_, anchor);
    return make_instrumenter();
  }

  void stop() {
    if (!cx_) return;
    instrument_fn_.reset();
    instrument_global_.reset();
    anchor_.reset();
    JS_DestroyContext(cx_);
    cx_ = nullptr;
  }

  ScriptContext new_script_context() override {
    auto impl = std::make_unique<ScriptContext::Impl>(ScriptContext::Impl{this, std::nullopt});
    if (!cx_) return ScriptContext(std::move(impl));
    // Dead globals stay until a full collection, and every minor collection
    // walks all of them: collect before they pile up.
    if (++globals_since_gc_ >= kGlobalsPerCollection) {
      globals_since_gc_ = 0;
      JS_GC(cx_);
    }
    arm();
    // Each global is a realm of its own (own built-ins, nothing shared); they
    // share one compartment, which keeps making and collecting them cheap.
    JS::RealmOptions options;
    options.creationOptions().setExistingCompartment(*anchor_);
    JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
      // Usually a heap left full by the last script: collect and try once more.
      JS_ClearPendingException(cx_);
      JS_GC(cx_);
      global = JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
    }
    if (global) {
      JSAutoRealm realm(cx_, global);
      if (!JS_DefineProperty(cx_, global, "__cvn_depth", 0, 0)) global = nullptr;
    }
    JS_ClearPendingException(cx_);
    if (global) impl->global.emplace(cx_, global);
    return ScriptContext(std::move(impl));
  }

  // Arms the limits for one evaluation site; the flags of the last one are cleared.
  void arm() {
    if (!cx_) return;
    const std::size_t resident = resident_bytes();
    std::lock_guard lock(watch_.mutex);
    timed_out_ = false;
    out_of_memory_ = false;
    deadline_ = std::chrono::steady_clock::now() + settings_.wall_limit;
    resident_at_start_ = resident;
    armed_ = true;
    watch_.wake.notify_all();
  }

  void end_job() {
    if (!cx_) return;
    bool collect = false;
    {
      std::lock_guard lock(watch_.mutex);
      armed_ = false;
      collect = out_of_memory_;
    }
    JS_ClearPendingException(cx_);
    if (collect) JS_GC(cx_);
  }

  // Called by the watchdog with the watch mutex held. Returns when to look again.
  std::optional<std::chrono::steady_clock::time_point> check(std::chrono::steady_clock::time_point now,
                                                             std::size_t resident) {
    if (!armed_) return std::nullopt;
    // Memory outside the collected heap (string and element buffers) is not
    // under the engine's cap: the process's growth since the start stands in,
    // with room for freed memory the allocator has not handed back yet.
    if (resident > resident_at_start_ && resident - resident_at_start_ > 2 * settings_.heap_limit_bytes)
      out_of_memory_ = true;
    if (now >= deadline_) timed_out_ = true;
    if (!timed_out_ && !out_of_memory_) return std::min(deadline_, now + kMemoryPoll);
    // Asked again while the job runs: jobs that come after the one stopped
    // (pending promise reactions) end at their first check too.
    JS_RequestInterruptCallback(cx_);
    return now + kInterruptRepeat;
  }

  Result<ScriptCompletion> evaluate(const std::optional<JS::PersistentRootedObject>& global,
                                    const WrappedScript& script);

 private:
  static bool on_interrupt(JSContext* cx) {
    auto* self = static_cast<Worker*>(JS_GetContextPrivate(cx));
    return !(self->timed_out_.load() || self->out_of_memory_.load());
  }

  // A heap still near the cap after a full collection is out of memory: the
  // engine would otherwise collect again and again before it gives up.
  static void after_gc(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
    if (status != JSGC_END) return;
    auto* self = static_cast<Worker*>(data);
    const double used = JS_GetGCParameter(cx, JSGC_BYTES);
    if (used > 0.9 * static_cast<double>(self->settings_.heap_limit_bytes)) on_out_of_memory(cx, data);
  }

  static void on_out_of_memory(JSContext* cx, void* data) {
    // The script could catch the engine's out-of-memory error; ending it at
    // the next interrupt check keeps the limit binding.
    static_cast<Worker*>(data)->out_of_memory_ = true;
    JS_RequestInterruptCallback(cx);
  }

  bool make_instrumenter() {
    JS::RealmOptions options;
    JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return false;
    JSAutoRealm realm(cx_, global);
    if (!JS::InitRealmStandardClasses(cx_) || !JS_InitReflectParse(cx_, global)) return false;
    JS::CompileOptions opts(cx_);
    opts.setFileAndLine("instrument", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx_, kInstrumenter.data(), kInstrumenter.size(), JS::SourceOwnership::Borrowed)) return false;
    JS::RootedValue fn(cx_);
    if (!JS::Evaluate(cx_, opts, text, &fn) || !fn.isObject()) return false;
    instrument_global_.emplace(cx_, global);
    instrument_fn_.emplace(cx_, fn);
    return true;
  }

  // The engine's message for the pending exception (or the limit that ended
  // the script), clearing it.
  std::string take_error() {
    if (out_of_memory_ || JS_IsThrowingOutOfMemory(cx_)) {
      out_of_memory_ = true;
      JS_ClearPendingException(cx_);
      return "script ran out of memory";
    }
    if (timed_out_) {
      JS_ClearPendingException(cx_);
      return "script stopped after " + limit_text(settings_.wall_limit);
    }
    if (!JS_IsExceptionPending(cx_)) return "script was stopped";
    JS::ExceptionStack stack(cx_);
    if (!JS::StealPendingExceptionStack(cx_, &stack)) return "script failed";
    JS::ErrorReportBuilder report(cx_);
    if (!report.init(cx_, stack, JS::ErrorReportBuilder::NoSideEffects) || !report.toStringResult()) {
      JS_ClearPendingException(cx_);
      return "script failed";
    }
    return report.toStringResult().c_str();
  }

  std::optional<std::string> limit_hit() {
    if (out_of_memory_) return "script ran out of memory";
    if (timed_out_) return "script stopped after " + limit_text(settings_.wall_limit);
    return std::nullopt;
  }

  // The instrumented piece, or the instrumenter's failure.
  Result<std::string> instrument(const WrappedScript& script) {
    JSAutoRealm realm(cx_, *instrument_global_);
    auto text = [&](std::string_view s) {
      return JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(s.data(), s.size()));
    };
    JS::RootedString open(cx_, text(script.open));
    JS::RootedString piece(cx_, text(script.piece));
    JS::RootedString close(cx_, text(script.close));
    JS::RootedString loop_msg(cx_, JS_NewStringCopyZ(cx_, loop_message().c_str()));
    JS::RootedString depth_msg(cx_, JS_NewStringCopyZ(cx_, depth_message().c_str()));
    if (!open || !piece || !close || !loop_msg || !depth_msg) return std::unexpected(take_error());
    JS::RootedValueArray<7> args(cx_);
    args[0].setString(open);
    args[1].setString(piece);
    args[2].setString(close);
    args[3].setNumber(settings_.loop_iteration_limit);
    args[4].setNumber(settings_.call_depth_limit);
    args[5].setString(loop_msg);
    args[6].setString(depth_msg);
    JS::RootedValue fn(cx_, *instrument_fn_);
    JS::RootedValue out(cx_);
    if (!JS_CallFunctionValue(cx_, nullptr, fn, args, &out)) return std::unexpected(take_error());
    if (!out.isString()) return std::unexpected(std::string("script could not be prepared"));
    JS::RootedString out_str(cx_, out.toString());
    JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx_, out_str);
    if (!utf8) return std::unexpected(take_error());
    return std::string(utf8.get());
  }

  JSScript* compile(std::string_view source) {
    JS::CompileOptions opts(cx_);
    opts.setFileAndLine("script", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx_, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return nullptr;
    return JS::Compile(cx_, opts, text);
  }

  std::string loop_message() const {
    return fmt::format("loop ran past {} iterations", settings_.loop_iteration_limit);
  }
  std::string depth_message() const { return fmt::format("calls nested deeper than {}", settings_.call_depth_limit); }

  ScriptEngineSettings settings_;
  Watch& watch_;
  JSContext* cx_ = nullptr;
  std::optional<JS::PersistentRootedObject> anchor_;  // holds the scripts' compartment
  std::optional<JS::PersistentRootedObject> instrument_global_;
  std::optional<JS::PersistentRootedValue> instrument_fn_;
  // Guarded by watch_.mutex, except the reads of the two flags on the
  // worker's own thread.
  std::chrono::steady_clock::time_point deadline_{};
  std::size_t resident_at_start_ = 0;
  unsigned globals_since_gc_ = 0;
  bool armed_ = false;
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> out_of_memory_{false};
};

Result<ScriptCompletion> Worker::evaluate(const std::optional<JS::PersistentRootedObject>& made,
                                          const WrappedScript& script) {
  if (!cx_) return std::unexpected(std::string("the JavaScript engine is not available"));
  if (auto hit = limit_hit()) return std::unexpected(*hit);
  if (!made) return std::unexpected(std::string("script ran out of memory"));
  JS::RootedObject global(cx_, *made);
  auto assemble = [&](std::string_view piece) {
    std::string text;
    text.reserve(script.before.size() + piece.size() + script.after.size());
    text.append(script.before).append(piece).append(script.after);
    return text;
  };

  // Compile errors come from the unchanged source, so they read as the engine's own.
  auto compile_error = [&]() -> std::string {
    JS_ClearPendingException(cx_);
    JSAutoRealm realm(cx_, global);
    const std::string plain_source = assemble(script.piece);
    JS::RootedScript plain(cx_, compile(plain_source));
    return plain ? std::string() : take_error();
  };

  std::string source;
  if (may_loop_or_call(script.piece)) {
    auto instrumented = instrument(script);
    if (!instrumented) {
      std::string plain_error = compile_error();
      return std::unexpected(plain_error.empty() ? instrumented.error() : plain_error);
    }
    source = assemble(*instrumented);
  } else {
    source = assemble(script.piece);
  }

  JSAutoRealm realm(cx_, global);
  JS::RootedScript compiled(cx_, compile(source));
  if (!compiled) {
    std::string instrumented_error = take_error();
    std::string plain_error = compile_error();
    return std::unexpected(plain_error.empty() ? instrumented_error : plain_error);
  }

  Result<ScriptCompletion> outcome;
  JS::RootedValue value(cx_);
  if (JS_ExecuteScript(cx_, compiled, &value)) {
    ScriptCompletion done;
    done.truthy = JS::ToBoolean(value);
    if (value.isString()) {
      JS::RootedString str(cx_, value.toString());
      JS::UniqueChars utf8 = JS_EncodeStringToUTF8(cx_, str);
      if (utf8) done.text = std::string(utf8.get());
    }
    if (JS_IsExceptionPending(cx_)) outcome = std::unexpected(take_error());
    else outcome = std::move(done);
  } else {
    outcome = std::unexpected(take_error());
  }
  // Promise reactions the script queued run now, so none is left for the
  // next global on this thread.
  js::RunJobs(cx_);
  JS_ClearPendingException(cx_);
  if (auto hit = limit_hit()) return std::unexpected(*hit);
  return outcome;
}

// ---------------------------------------------------------------- context

ScriptContext::ScriptContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScriptContext::ScriptContext(ScriptContext&&) noexcept = default;
ScriptContext& ScriptContext::operator=(ScriptContext&&) noexcept = default;
ScriptContext::~ScriptContext() = default;

Result<ScriptCompletion> ScriptContext::evaluate_script_source(std::string_view source) {
  return impl_->worker->evaluate(impl_->global, WrappedScript{{}, source, {}, {}, {}});
}

Result<ScriptCompletion> ScriptContext::evaluate_wrapped(const WrappedScript& script) {
  return impl_->worker->evaluate(impl_->global, script);
}

// ----------------------------------------------------------------- engine

struct ScriptEngine::Impl {
  ScriptEngineSettings settings;
  Watch watch;
  std::mutex queue_mutex;
  std::condition_variable queue_wake;
  std::deque<Job> queue;
  bool closing = false;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<pthread_t> threads;
  std::thread watchdog;

  void worker_main(Worker& worker) {
    const bool ready = worker.start();
    if (!ready) log::line("workflow", "a JavaScript engine thread could not start");
    for (;;) {
      Job job;
      {
        std::unique_lock lock(queue_mutex);
        queue_wake.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) break;
        job = std::move(queue.front());
        queue.pop_front();
      }
      // A worker that could not start still runs the job: its contexts
      // answer every evaluation with an error, and the caller is not left waiting.
      job(worker);
      job = nullptr;  // contexts the job kept die here, on this thread
      worker.end_job();
    }
    worker.stop();
  }

  void watchdog_main() {
    std::unique_lock lock(watch.mutex);
    while (!watch.stopping) {
      const auto now = std::chrono::steady_clock::now();
      const std::size_t resident = resident_bytes();
      auto next = now + std::chrono::seconds(1);
      for (auto& w : workers)
        if (auto at = w->check(now, resident); at && *at < next) next = *at;
      watch.wake.wait_until(lock, next);
    }
  }
};

namespace {
void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

ScriptEngine::ScriptEngine(ScriptEngineSettings settings) : impl_(std::make_unique<Impl>()) {
  library();
  impl_->settings = settings;
  const unsigned count = settings.threads == 0 ? 1 : settings.threads;
  for (unsigned i = 0; i < count; ++i) impl_->workers.push_back(std::make_unique<Worker>(settings, impl_->watch));
  // A thread of its own size: the engine's stack limit must sit well inside it.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  for (auto& w : impl_->workers) {
    pthread_t t;
    auto* arg = new std::function<void()>([impl = impl_.get(), worker = w.get()] { impl->worker_main(*worker); });
    if (pthread_create(&t, &attr, &thread_entry, arg) != 0) {
      delete arg;
      log::line("workflow", "a JavaScript engine thread could not be created");
      continue;
    }
    impl_->threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
  impl_->watchdog = std::thread([impl = impl_.get()] { impl->watchdog_main(); });
}

ScriptEngine::~ScriptEngine() {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->closing = true;
  }
  impl_->queue_wake.notify_all();
  for (auto t : impl_->threads) pthread_join(t, nullptr);
  {
    std::lock_guard lock(impl_->watch.mutex);
    impl_->watch.stopping = true;
  }
  impl_->watch.wake.notify_all();
  impl_->watchdog.join();
}

ScriptEngine& ScriptEngine::shared() {
  static ScriptEngine engine;
  return engine;
}

const ScriptEngineSettings& ScriptEngine::settings() const { return impl_->settings; }

void ScriptEngine::submit(Job job) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.push_back(std::move(job));
  }
  impl_->queue_wake.notify_one();
}

void detail::wait_for_job(ScriptEngine& engine, ScriptEngine::Job job) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Set when the job is done, or dropped unrun.
  struct Signal {
    explicit Signal(std::promise<void>* p) : promise(p) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() { promise->set_value(); }
    std::promise<void>* promise;
  };
  engine.submit([job = std::move(job), signal = std::make_unique<Signal>(&done)](ScriptThread& t) mutable {
    job(t);
  });
  finished.wait();
}

}  // namespace cvn::workflow

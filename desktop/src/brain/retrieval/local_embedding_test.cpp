// The on-device queue and its supervisor against the real program as the
// worker, running the stand-in runtime.
#include "brain/retrieval/local_embedding.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "brain/retrieval/worker_process.hpp"
#include "rt/spawn.hpp"
#include "support/embed_standin.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The progress states recorded, and a wait for the n-th of a state.
class Progress {
 public:
  ProgressRecorder recorder() {
    return [this](std::string_view state, std::uint64_t, std::uint64_t, std::string_view error) {
      std::lock_guard lock(mu_);
      states_.push_back(std::string(state) + (error.empty() ? "" : ": " + std::string(error)));
      cv_.notify_all();
    };
  }
  bool wait_for(std::string_view state, std::size_t n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] {
      std::size_t seen = 0;
      for (const auto& s : states_)
        if (s == state) ++seen;
      return seen >= n;
    });
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mu_);
    return states_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> states_;
};

// A program that runs the worker with its standard input copied to a log,
// so a test can read the request lines the worker got. Each line is in the
// log before the worker sees it, so once a reply is in, its request is
// logged (tee passes a line on first and logs it after).
fs::path logging_worker(const test::TempDir& dir) {
  const fs::path script = dir / "worker.sh";
  test::write_file(script, "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                               (dir / "requests.log").string() + "'; printf '%s\\n' \"$line\"; done | exec '" +
                               test::standin_program().string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  test::write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

std::vector<std::string> logged_lines(const test::TempDir& dir) {
  const std::string text = test::read_file(dir / "requests.log");
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(text.substr(at, lf - at));
  return lines;
}

// Waits until the worker got n request lines: the job is in the worker.
bool worker_got(const test::TempDir& dir, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (logged_lines(dir).size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

EmbeddingInput text_input(std::string text) {
  EmbeddingInput in;
  in.parts.push_back(InputPart::text(std::move(text)));
  in.role = TaskRole::retrieval_query;
  return in;
}

brain::EmbeddingSettings settings_with(std::uint64_t dims = 256, std::uint64_t threads = 2) {
  auto s = brain::default_embedding_settings();
  s.dimensions = dims;
  s.threads = threads;
  return s;
}

struct Fixture {
  test::TempDir dir;
  rt::Runtime runtime;
  Progress progress;
  rt::ManualClock clock;
  bool paused = false;
  std::unique_ptr<LocalEmbedding> local;

  explicit Fixture(rt::RuntimeSettings rs = {}) : runtime(rs) {}

  LocalEmbeddingSetup setup(fs::path program = test::standin_program()) {
    LocalEmbeddingSetup s;
    s.runtime_library = test::standin_runtime();
    s.model = test::standin_model();
    s.background_paused = [this] { return paused; };
    s.record_progress = progress.recorder();
    s.settings.worker_program = std::move(program);
    s.settings.clock = &clock;
    return s;
  }
  LocalEmbedding& start(LocalEmbeddingSetup s) {
    local = std::make_unique<LocalEmbedding>(runtime, std::move(s));
    return *local;
  }
  Result<EmbeddingVector> embed(std::string text, brain::EmbeddingSettings s = settings_with(),
                                rt::CancelToken cancel = {}, bool background = false) {
    return test::run_sync(runtime, local->embed_local(text_input(std::move(text)), std::move(s), cancel, background),
                          60s);
  }
  std::string error_of(std::string text, brain::EmbeddingSettings s = settings_with(), rt::CancelToken cancel = {},
                       bool background = false) {
    auto r = embed(std::move(text), std::move(s), std::move(cancel), background);
    return r ? std::string("(a vector)") : r.error();
  }
  // Starts an embedding and returns the future of its result.
  std::future<Result<EmbeddingVector>> begin(std::string text, rt::CancelToken cancel = {}, bool background = false,
                                             brain::EmbeddingSettings s = settings_with()) {
    return asio::co_spawn(runtime.executor(), local->embed_local(text_input(std::move(text)), std::move(s), cancel, background),
                          asio::use_future);
  }
};

std::string error_of(std::future<Result<EmbeddingVector>>& f) {
  if (f.wait_for(60s) != std::future_status::ready) return "(still waiting)";
  auto r = f.get();
  return r ? std::string("(a vector)") : r.error();
}

TEST(LocalEmbedding, EmbedsThroughOneWorkerAndReportsProgress) {
  Fixture f;
  f.start(f.setup());
  auto v = f.embed("hello world");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->values.size(), 256u);
  EXPECT_TRUE(validate_stored_vector(*v));
  EXPECT_EQ(v->space, *local_embedding_space(256, TaskRole::retrieval_query));
  ASSERT_TRUE(f.embed("second", settings_with(768)));
  EXPECT_EQ(f.progress.states(), (std::vector<std::string>{"loading", "ready", "ready"}));

  // Another thread count ends the worker and starts a new one.
  ASSERT_TRUE(f.embed("third", settings_with(768, 3)));
  EXPECT_EQ(f.progress.states(), (std::vector<std::string>{"loading", "ready", "ready", "loading", "ready"}));
}

TEST(LocalEmbedding, TheRuntimeLibraryLiesInTheResourceFolder) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(embedding_runtime_path(), exe.parent_path() / "embedding-runtime" / "liblitert-lm.so");
}

TEST(LocalEmbedding, ChecksComeBeforeTheQueue) {
  Fixture f;
  f.start(f.setup());
  rt::CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(f.error_of("x", settings_with(), cancelled), kRequestCancelled);
  f.paused = true;
  EXPECT_EQ(f.error_of("x", settings_with(), {}, true), kBackgroundPaused);
  EXPECT_EQ(f.error_of("x", settings_with(300)),
            "Select the verified EmbeddingGemma 2 text model and its supported dimensions.");
  EXPECT_EQ(f.error_of("   "), kTextPart);
  // Interactive work goes on while indexing is paused.
  EXPECT_EQ(f.error_of("x"), "(a vector)");
  EXPECT_TRUE(f.progress.states().size() == 2u);
}

TEST(LocalEmbedding, MissingFilesOrPinsMeanNothingIsInstalled) {
  Fixture f;
  auto s = f.setup();
  s.model = f.dir / "absent.litertlm";
  f.start(std::move(s));
  EXPECT_EQ(f.error_of("x"), kInstallModelFirst);

  Fixture unpinned;
  auto u = unpinned.setup();
  u.pins = EmbeddingPins{};
  unpinned.start(std::move(u));
  EXPECT_EQ(unpinned.error_of("x"), kInstallModelFirst);
  EXPECT_TRUE(unpinned.progress.states().empty());
}

TEST(LocalEmbedding, FailedStartsNameTheCauseAndLeaveARecoveryWindow) {
  struct Case {
    const char* name;
    std::string body;  // the worker program's script; empty: a program that does not exist
    std::string error;
  };
  const Case cases[] = {
      {"no program", "", std::string(kCouldNotStartWorker)},
      {"not JSON", "echo not-json; exec sleep 600", std::string(kBadReadyLine)},
      {"ends at once", "exit 0", std::string(kBadReadyLine)},
      {"not ready", "echo '{\"ready\":false}'; exec sleep 600", std::string(kCouldNotLoadModel)},
      {"not ready with reason", "echo '{\"ready\":false,\"error\":\"no luck\"}'", "no luck"},
      {"silent", "exec sleep 600", std::string(kStartupTimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto s = f.setup(c.body.empty() ? f.dir / "absent-program" : script(f.dir, "w.sh", c.body));
    s.settings.startup_limit = 500ms;
    f.start(std::move(s));
    const std::string got = f.error_of("x");
    EXPECT_TRUE(got.starts_with(c.error)) << got;
    ASSERT_EQ(f.progress.states().size(), 2u);
    EXPECT_EQ(f.progress.states()[0], "loading");
    EXPECT_EQ(f.progress.states()[1], "error: " + got);
    EXPECT_EQ(f.error_of("x"), kRecovering);
  }

  // A model that is not the pinned one: the worker's own text.
  Fixture f;
  auto s = f.setup();
  s.model = f.dir / "embeddinggemma-2-text-270m.litertlm";
  test::write_file(s.model, "not the model");
  f.start(std::move(s));
  EXPECT_EQ(f.error_of("x"),
            "Integrity verification failed for embeddinggemma-2-text-270m.litertlm. Reinstall this component.");
}

TEST(LocalEmbedding, RecoveryWindowFollowsTheInjectedClock) {
  Fixture f;
  f.start(f.setup());
  EXPECT_EQ(f.error_of("[[standin:exit]]"), kIncompleteReply);
  EXPECT_EQ(f.error_of("x"), kRecovering);
  f.clock.advance(29'999ms);
  EXPECT_EQ(f.error_of("x"), kRecovering);
  f.clock.advance(1ms);
  EXPECT_EQ(f.error_of("x"), "(a vector)");
  // A success leaves no window; a worker's own refusal ends that worker too.
  EXPECT_EQ(f.error_of("[[standin:null-response]]"),
            "Native embedding failed or exceeded the model context. Split the source into smaller segments.");
  EXPECT_EQ(f.error_of("x"), kRecovering);
}

TEST(LocalEmbedding, AReplyThatIsLateEndsTheWorker) {
  Fixture f;
  auto s = f.setup();
  s.settings.reply_limit = 300ms;
  f.start(std::move(s));
  EXPECT_EQ(f.error_of("[[standin:hang]]"), kInferenceTimedOut);
  f.clock.advance(30s);
  EXPECT_EQ(f.error_of("x"), "(a vector)");
  EXPECT_EQ(f.progress.states(),
            (std::vector<std::string>{"loading", "error: " + std::string(kInferenceTimedOut), "loading", "ready"}));
}

TEST(LocalEmbedding, AMismatchedIdentityEndsTheWorkerAndTheNextCountsFromOne) {
  Fixture f;
  f.start(f.setup(logging_worker(f.dir)));
  ASSERT_TRUE(f.embed("first"));
  // Two parts of 65536 bytes make a line over the worker's frame limit: it
  // answers with identifier 0 and ends.
  EmbeddingInput big;
  big.parts = {InputPart::text(std::string(65536, 'a')), InputPart::text(std::string(65536, 'b'))};
  auto r = test::run_sync(f.runtime, f.local->embed_local(big, settings_with(), {}, false), 60s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMismatchedIdentity);
  f.clock.advance(30s);
  ASSERT_TRUE(f.embed("after"));
  // The ended worker's long line, then the new worker's first request.
  const std::string log = test::read_file(f.dir / "requests.log");
  EXPECT_TRUE(log.starts_with(R"({"requestId":1,)"));
  EXPECT_NE(log.find(R"({"requestId":2,)"), std::string::npos);
  const std::size_t last = log.rfind(R"({"requestId":)");
  ASSERT_NE(last, std::string::npos);
  EXPECT_TRUE(log.substr(last).starts_with(R"({"requestId":1,)")) << log.substr(last, 40);
  EXPECT_NE(log.find("after", last), std::string::npos);
}

TEST(LocalEmbedding, InteractiveJobsGoBeforeIndexingJobsAndFullQueuesRefuse) {
  // One io thread: tasks start in the order they were spawned.
  Fixture f(rt::RuntimeSettings{.io_threads = 1});
  f.start(f.setup(logging_worker(f.dir)));
  rt::CancelToken hold;
  auto blocking = f.begin("[[standin:hang]]", hold);
  ASSERT_TRUE(worker_got(f.dir, 1));

  std::vector<std::future<Result<EmbeddingVector>>> background, foreground;
  for (int i = 0; i < 8; ++i) background.push_back(f.begin("background " + std::to_string(i), {}, true));
  for (int i = 0; i < 16; ++i) foreground.push_back(f.begin("foreground " + std::to_string(i)));
  auto refused_bg = f.begin("one background too many", {}, true);
  auto refused_fg = f.begin("one foreground too many");
  EXPECT_EQ(error_of(refused_bg), kQueueFull);
  EXPECT_EQ(error_of(refused_fg), kQueueFull);

  hold.cancel();
  // The caller's wait and the job may end together: either sentence.
  const std::string held = error_of(blocking);
  EXPECT_TRUE(held == kRequestCancelled || held == kExchangeCancelled) << held;
  for (auto& j : foreground) EXPECT_EQ(error_of(j), "(a vector)");
  for (auto& j : background) EXPECT_EQ(error_of(j), "(a vector)");
  const auto lines = logged_lines(f.dir);
  ASSERT_EQ(lines.size(), 25u);
  for (int i = 0; i < 16; ++i) EXPECT_NE(lines[1 + i].find("foreground " + std::to_string(i)), std::string::npos) << i;
  for (int i = 0; i < 8; ++i) EXPECT_NE(lines[17 + i].find("background " + std::to_string(i)), std::string::npos) << i;
}

TEST(LocalEmbedding, StopAbortsTheJobInProgressAndEndsTheWorker) {
  Fixture f;
  f.start(f.setup(logging_worker(f.dir)));
  rt::CancelToken caller;
  auto busy = f.begin("[[standin:hang]]", caller);
  ASSERT_TRUE(worker_got(f.dir, 1));
  ASSERT_TRUE(test::run_sync(f.runtime, f.local->stop_local_embedding(), 60s));
  const std::string aborted = error_of(busy);
  EXPECT_TRUE(aborted == kRequestCancelled || aborted == kExchangeCancelled) << aborted;
  EXPECT_TRUE(caller.is_cancelled());
  // No recovery window after a stop: the next job starts a fresh worker.
  EXPECT_EQ(f.error_of("next"), "(a vector)");
  const auto lines = logged_lines(f.dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with(R"({"requestId":1,)"));
  // Stopping with no worker is acknowledged too.
  ASSERT_TRUE(test::run_sync(f.runtime, f.local->stop_local_embedding(), 60s));
  ASSERT_TRUE(test::run_sync(f.runtime, f.local->stop_local_embedding(), 60s));
}

TEST(LocalEmbedding, TheSharedWorkTokenStopsWaitsAndShutdownEndsEverything) {
  Fixture f;
  f.start(f.setup());
  auto busy = f.begin("[[standin:hang]]");
  ASSERT_TRUE(f.progress.wait_for("loading"));
  const rt::CancelToken before = f.local->work_token();
  f.local->interrupt_work();
  EXPECT_EQ(error_of(busy), kRequestStopped);
  EXPECT_TRUE(before.is_cancelled());
  EXPECT_FALSE(f.local->work_token().is_cancelled());
  EXPECT_EQ(f.error_of("fine"), "(a vector)");

  f.local->shutdown();
  EXPECT_TRUE(f.local->work_token().is_cancelled());
  // Refused by the ended supervisor, or stopped by the cancelled token.
  const std::string late = f.error_of("late");
  EXPECT_TRUE(late == kRequestStopped || late == kQueueFull) << late;
  auto stop = test::run_sync(f.runtime, f.local->stop_local_embedding(), 60s);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), kRuntimeUnavailable);
}

}  // namespace
}  // namespace cvn::retrieval

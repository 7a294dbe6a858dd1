// The parent's checks of each reply, against small programs that play a
// worker answering one scripted line.
#include "brain/retrieval/worker_process.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "cvn-retrieval/worker_messages.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string reply_with(std::uint64_t id, std::uint64_t dims, std::vector<double> values = {}) {
  auto space = *local_embedding_space(dims, TaskRole::retrieval_query);
  if (values.empty()) {
    values.assign(dims, 0.0);
    values[0] = 1.0;
  }
  EmbeddingVector v;
  v.values = std::move(values);
  v.space = space;
  v.fingerprint = embedding_fingerprint(space);
  v.role = TaskRole::retrieval_query;
  WorkerReply r;
  r.request_id = id;
  r.vector = std::move(v);
  std::string line = reply_line(r);
  line.pop_back();
  return line;
}

// Ready, then one reply after the first request line.
fs::path fake_worker(const test::TempDir& dir, const std::string& answer) {
  test::write_file(dir / "answer", answer + "\n");
  const fs::path script = dir / "worker.sh";
  test::write_file(script, "#!/bin/sh\necho '{\"ready\":true}'\nread line\ncat '" + (dir / "answer").string() +
                               "'\nexec sleep 600\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string exchange(const std::string& answer, std::uint64_t dims = 256) {
  test::TempDir dir;
  rt::Runtime runtime;
  WorkerLaunch launch;
  launch.program = fake_worker(dir, answer);
  return test::run_sync(runtime, [&]() -> boost::asio::awaitable<std::string> {
    auto started = co_await start_embedding_worker(launch, rt::CancelToken());
    if (!started) co_return "start: " + started.error();
    EmbeddingInput in;
    in.parts.push_back(InputPart::text("x"));
    in.role = TaskRole::retrieval_query;
    auto got = co_await exchange_with_worker(**started, in, dims, false, rt::CancelToken(), 30s);
    co_await (*started)->end();
    co_return got ? std::string("(a vector)") : got.error();
  }());
}

TEST(WorkerExchange, EveryReplyIsCheckedBeforeItCounts) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
  };
  std::vector<double> long_values(256, 1.0);
  const Case cases[] = {
      {"good", reply_with(1, 256), "(a vector)"},
      {"another identity", reply_with(2, 256), std::string(kMismatchedIdentity)},
      {"another size", reply_with(1, 768), std::string(kFingerprintMismatch)},
      {"not a unit vector", reply_with(1, 256, long_values), std::string(kNotUnit)},
      {"only an error", R"({"requestId":1,"error":"boom"})", "boom"},
      {"neither", R"({"vector":null,"requestId":1})", std::string(kNoVector)},
      {"not JSON", "not json", std::string(kMalformedReply)},
      {"two objects", R"({"requestId":1,"error":"a"} {"requestId":1})", std::string(kMalformedReply)},
      {"over the reply limit", R"({"requestId":1,"error":")" + std::string(262144, 'a') + "\"}",
       std::string(kIncompleteReply)},
      {"nothing", "", std::string(kMalformedReply)},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.answer), c.error) << c.name;
}

TEST(WorkerExchange, AWorkerThatEndsGivesAnIncompleteReply) {
  test::TempDir dir;
  const fs::path script = dir / "worker.sh";
  test::write_file(script, "#!/bin/sh\necho '{\"ready\":true}'\nread line\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  rt::Runtime runtime;
  WorkerLaunch launch;
  launch.program = script;
  const std::string got = test::run_sync(runtime, [&]() -> boost::asio::awaitable<std::string> {
    auto started = co_await start_embedding_worker(launch, rt::CancelToken());
    if (!started) co_return started.error();
    EXPECT_EQ((*started)->last_request_id(), 0u);
    EmbeddingInput in;
    in.parts.push_back(InputPart::text("x"));
    auto r = co_await exchange_with_worker(**started, in, 256, false, rt::CancelToken(), 30s);
    EXPECT_EQ((*started)->last_request_id(), 1u);
    co_return r ? std::string("(a vector)") : r.error();
  }());
  EXPECT_EQ(got, kIncompleteReply);
}

}  // namespace
}  // namespace cvn::retrieval

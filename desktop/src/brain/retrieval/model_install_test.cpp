// The model download against a loopback host that serves the stand-in model.
#include "brain/retrieval/model_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

#include "cvn-retrieval/file_digest.hpp"
#include "support/embed_standin.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {
namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = kLocalModelSize;

ScriptedReply serving(const fs::path& file, int status = 200, std::uint64_t offset = 0,
                      std::uint64_t length = kSize) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.file_body = ScriptedReply::FileBody{file, offset, length};
  return r;
}

// A copy of the first `n` bytes of the stand-in model (n may pass its end:
// the rest is zeros).
void write_prefix(const fs::path& to, std::uint64_t n) {
  const int in = ::open(test::standin_model().c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  for (std::uint64_t left = std::min(n, kSize); left > 0;) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
    ASSERT_GT(copied, 0);
    left -= static_cast<std::uint64_t>(copied);
  }
  ::close(in);
  ::close(out);
  fs::resize_file(to, n);
}

class ModelInstall : public ::testing::Test {
 protected:
  test::TempDir dir_;
  rt::Runtime rt_;
  test::ScriptedHttpServer server_;
  rt::ManualClock clock_;
  rt::CancelToken cancel_;
  std::mutex mu_;
  std::vector<std::string> events_;
  int slot_cleared_ = 0;
  Status stop_result_ = ok();
  std::function<void(std::string_view)> on_state_;

  fs::path models() const { return dir_ / "models"; }
  fs::path model() const { return models() / "embeddinggemma-2-text-270m.litertlm"; }
  fs::path partial() const { return models() / "embeddinggemma-2-text-270m.litertlm.partial"; }
  fs::path previous() const { return models() / "embeddinggemma-2-text-270m.litertlm.previous"; }

  void SetUp() override { fs::create_directories(models()); }

  void note(std::string e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }

  void install(std::string host = "") {
    ModelInstallLinks links;
    links.models_folder = models();
    links.record_progress = [this](std::string_view state, std::uint64_t done, std::uint64_t total,
                                   std::string_view error) {
      EXPECT_EQ(total, kSize);
      note(std::string(state) + (state == "downloading" ? " " + std::to_string(done) : "") +
           (error.empty() ? "" : ": " + std::string(error)));
      if (on_state_) on_state_(state);
    };
    links.stop_worker = [this]() -> boost::asio::awaitable<Status> {
      note("stop");
      co_return stop_result_;
    };
    links.clear_install_slot = [this] {
      note("slot cleared");
      ++slot_cleared_;
    };
    ModelInstallSettings settings;
    settings.download_host = host.empty() ? server_.url("") : host;
    settings.clock = &clock_;
    test::run_sync(rt_, install_embedding_model(std::move(links), settings, cancel_), 120s);
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  std::string model_digest() const { return hash_file_sha256(model()).value_or("(none)"); }
  std::string pinned() const { return std::string(embedding_pins().model_sha256); }
  std::string target() const {
    return "/litert-community/embeddinggemma-2-text-270m-litert-lm/resolve/9be6e8b90982095dc05c2bd162e4b954ee4dbac7/"
           "embeddinggemma-2-text-270m.litertlm";
  }
};

TEST_F(ModelInstall, DownloadsVerifiesStopsTheWorkerAndActivates) {
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(events(), (std::vector<std::string>{"downloading 0", "verifying", "stop", "installed", "slot cleared"}));
  EXPECT_EQ(model_digest(), pinned());
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(previous()));
  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, target());
  EXPECT_FALSE(r.has_header("Range"));
}

TEST_F(ModelInstall, APartialDownloadResumesWithARange) {
  write_prefix(partial(), 100'000'000);
  server_.enqueue(serving(test::standin_model(), 206, 100'000'000, kSize - 100'000'000));
  install();
  EXPECT_EQ(server_.requests().at(0).header("Range"), "bytes=100000000-");
  EXPECT_EQ(events(),
            (std::vector<std::string>{"downloading 100000000", "verifying", "stop", "installed", "slot cleared"}));
  EXPECT_EQ(model_digest(), pinned());

  // A 200 answer to the range starts over in the same file.
  fs::remove(model());
  write_prefix(partial(), 100'000'000);
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(server_.requests().at(1).header("Range"), "bytes=100000000-");
  EXPECT_EQ(events().front(), "downloading 0");
  EXPECT_EQ(model_digest(), pinned());
}

TEST_F(ModelInstall, APartialOverThePinnedSizeStartsOver) {
  write_prefix(partial(), kSize + 1);
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_FALSE(server_.requests().at(0).has_header("Range"));
  EXPECT_EQ(model_digest(), pinned());
}

TEST_F(ModelInstall, ACompletePartialIsActivatedOnlyWhenNothingIsInstalled) {
  write_prefix(partial(), kSize);
  install();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(events(), (std::vector<std::string>{"installed", "slot cleared"}));
  EXPECT_EQ(model_digest(), pinned());

  // With a model in place it is downloaded again.
  write_prefix(partial(), kSize);
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests().at(0).has_header("Range"));
  EXPECT_EQ(events().front(), "downloading 0");

  // A complete partial that does not verify is downloaded again too.
  fs::remove(model());
  write_prefix(partial(), kSize);
  {
    const int fd = ::open(partial().c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "?", 1, 1000), 1);
    ::close(fd);
  }
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(model_digest(), pinned());
}

TEST_F(ModelInstall, AnInstallationOverAModelKeepsItAsThePreviousOne) {
  test::write_file(model(), "old model");
  test::write_file(previous(), "older model");
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(test::read_file(previous()), "old model");
  EXPECT_EQ(model_digest(), pinned());
}

TEST_F(ModelInstall, FailuresEndInAnErrorAndEmptyTheSlot) {
  const fs::path wrong = dir_ / "wrong.bin";
  write_prefix(wrong, kSize);
  {
    const int fd = ::open(wrong.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, "?", 1, 5), 1);
    ::close(fd);
  }
  ScriptedReply too_long = serving(test::standin_model());
  too_long.pieces = {"X"};
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    std::string error;
    std::optional<std::uint64_t> partial_size;  // what stays for a later resume
  };
  const Case cases[] = {
      {"refused", ScriptedReply::text(404, "gone"), "Model download failed (HTTP 404). Retry installation.",
       std::nullopt},
      {"too long", too_long, std::string(kExceededSize), std::nullopt},
      {"short", serving(test::standin_model(), 200, 0, kSize - 10), std::string(kIncomplete), kSize - 10},
      {"wrong bytes", serving(wrong),
       "Integrity verification failed for embeddinggemma-2-text-270m.litertlm.partial. Reinstall this component.",
       kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(partial());
    if (c.reply) server_.enqueue(*c.reply);
    install();
    const auto e = events();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[e.size() - 2], "slot cleared");
    EXPECT_EQ(e.back(), "error: " + c.error);
    EXPECT_FALSE(fs::exists(model()));
    if (c.partial_size) {
      EXPECT_EQ(fs::file_size(partial()), *c.partial_size);
    }
    if (fs::exists(partial())) {
      EXPECT_LE(fs::file_size(partial()), kSize);
    }
  }

  // The worker does not stop: the model is not replaced.
  test::write_file(model(), "old model");
  fs::remove(partial());
  stop_result_ = fail(std::string(kStopTimedOut));
  server_.enqueue(serving(test::standin_model()));
  install();
  EXPECT_EQ(events().back(), "error: " + std::string(kStopTimedOut));
  EXPECT_EQ(test::read_file(model()), "old model");
  EXPECT_EQ(fs::file_size(partial()), kSize);

  install("http://127.0.0.1:1");
  EXPECT_NE(events().back().find("error: "), std::string::npos);
}

TEST_F(ModelInstall, CancellingKeepsWhatCanBeResumed) {
  // Before the answer.
  cancel_.cancel();
  install();
  EXPECT_EQ(events().back(), "error: " + std::string(kCancelledWaiting));

  // While the body streams: the answer's head is in, the rest stalls.
  cancel_ = rt::CancelToken();
  ScriptedReply stalled = ScriptedReply::text(200, "abc", "application/octet-stream");
  stalled.pieces.push_back("def");
  stalled.piece_delay = 600s;
  server_.enqueue(stalled);
  on_state_ = [this](std::string_view state) {
    if (state == "downloading") cancel_.cancel();
  };
  install();
  EXPECT_EQ(events().back(), "error: " + std::string(kCancelledStreaming));
  EXPECT_TRUE(fs::exists(partial()));

  // During the check of a finished download: it stays, verified, and the
  // next installation activates it without a request.
  cancel_ = rt::CancelToken();
  fs::remove(partial());
  server_.enqueue(serving(test::standin_model()));
  on_state_ = [this](std::string_view state) {
    if (state == "verifying") cancel_.cancel();
  };
  install();
  EXPECT_EQ(events().back(), "error: " + std::string(kCancelledBeforeActivation));
  EXPECT_EQ(fs::file_size(partial()), kSize);
  EXPECT_FALSE(fs::exists(model()));

  const auto requests = server_.request_count();
  on_state_ = {};
  cancel_ = rt::CancelToken();
  install();
  EXPECT_EQ(events(), (std::vector<std::string>{"installed", "slot cleared"}));
  EXPECT_EQ(server_.request_count(), requests);
  EXPECT_EQ(model_digest(), pinned());
}

TEST_F(ModelInstall, ProgressIsRecordedAtMostEveryFifthOfASecond) {
  // The clock stands still: the whole body gives no record after the first.
  server_.enqueue(serving(test::standin_model()));
  install();
  const auto e = events();
  EXPECT_EQ(std::count(e.begin(), e.end(), "downloading 0"), 1);
  EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const std::string& s) { return s.starts_with("downloading"); }), 1);

  // Nowhere to download from.
  fs::remove(model());
  ModelInstallLinks links;
  links.models_folder = models();
  links.record_progress = [this](std::string_view state, std::uint64_t, std::uint64_t, std::string_view error) {
    note(std::string(state) + ": " + std::string(error));
  };
  test::run_sync(rt_, install_embedding_model(links, ModelInstallSettings{}, cancel_), 60s);
  EXPECT_EQ(events(), (std::vector<std::string>{"error: " + std::string(kNoDownloadHost)}));
}

}  // namespace
}  // namespace cvn::retrieval

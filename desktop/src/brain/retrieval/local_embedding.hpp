#pragma once
// The on-device embedding queue: one object owns the three bounded queues
// (stop commands 4, interactive jobs 16, indexing jobs 8), the supervisor
// task that alone drives the worker process, the slot naming the job in
// progress, and the shared work token that pausing and shutting down cancel.
// Stop commands go first, then interactive jobs, then indexing jobs; one job
// is in the worker at a time. The retrieval service owns this object and
// hands in its paused flag and its progress recorder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "brain/settings/embedding_settings.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/pins.hpp"
#include "rt/cancel.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"

namespace cvn::retrieval {

inline constexpr std::uint64_t kLocalModelSize = 164'626'432;
inline constexpr std::string_view kLocalModelFile = "embeddinggemma-2-text-270m.litertlm";

inline constexpr std::string_view kInstallModelFirst =
    "Install EmbeddingGemma 2 in Settings → Memory. Keyword search is available meanwhile.";
inline constexpr std::string_view kRecovering =
    "The local embedding runtime is recovering from a failure. Retry shortly; keyword search remains available.";
inline constexpr std::string_view kBackgroundPaused = "Background indexing is paused. Resume to continue.";
inline constexpr std::string_view kQueueFull =
    "The local inference queue is full. Try again after the current work finishes.";
inline constexpr std::string_view kRequestStopped = "Embedding request stopped.";
inline constexpr std::string_view kRequestCancelled = "Embedding request cancelled.";
inline constexpr std::string_view kWorkerGone = "Local embedding worker stopped.";
inline constexpr std::string_view kRuntimeUnavailable = "Local embedding runtime is unavailable.";
inline constexpr std::string_view kStopUnacknowledged = "The embedding worker stopped unexpectedly.";
inline constexpr std::string_view kStopTimedOut = "The embedding worker did not stop in time.";

// Records one engine progress state ("loading", "ready", "error").
using ProgressRecorder =
    std::function<void(std::string_view state, std::uint64_t done, std::uint64_t total, std::string_view error)>;

// Every limit of the local path, with the program's values.
struct LocalEmbeddingSettings {
  std::chrono::milliseconds startup_limit{90'000};
  std::chrono::milliseconds reply_limit{60'000};
  std::chrono::milliseconds recovery_window{30'000};
  std::chrono::milliseconds stop_limit{10'000};
  std::filesystem::path worker_program;  // empty: the running executable
  const rt::Clock* clock = nullptr;      // null: the real clocks
};

struct LocalEmbeddingSetup {
  std::filesystem::path runtime_library;  // embedding-runtime/liblitert-lm.so under the resource folder
  std::filesystem::path model;            // the model file in the models folder
  EmbeddingPins pins = embedding_pins();  // none: the build ships no runtime
  std::function<bool()> background_paused;
  ProgressRecorder record_progress;
  LocalEmbeddingSettings settings;
};

// embedding-runtime/liblitert-lm.so under the program's resource folder;
// empty when that folder cannot be found.
std::filesystem::path embedding_runtime_path();

class LocalEmbedding {
 public:
  struct State;
  // Starts the supervisor task on the runtime.
  LocalEmbedding(rt::Runtime& runtime, LocalEmbeddingSetup setup);
  ~LocalEmbedding();  // shuts down
  LocalEmbedding(const LocalEmbedding&) = delete;
  LocalEmbedding& operator=(const LocalEmbedding&) = delete;

  // Queues one input (indexing work when `background`) and waits for its
  // vector, the caller's `cancel`, or the shared work token.
  boost::asio::awaitable<Result<EmbeddingVector>> embed_local(EmbeddingInput input, brain::EmbeddingSettings settings,
                                                              rt::CancelToken cancel, bool background);
  // Aborts the job in progress and ends the worker process.
  boost::asio::awaitable<Status> stop_local_embedding();

  // A copy of the shared work token.
  rt::CancelToken work_token() const;
  // Cancels the shared work token and the job in progress, and puts a fresh
  // token in place (pausing).
  void interrupt_work();
  // Cancels the token of the job in progress, if any.
  void cancel_current_request();
  // Cancels the work token for good, the job in progress and the supervisor.
  void shutdown();

 private:
  std::shared_ptr<State> st_;
};

}  // namespace cvn::retrieval

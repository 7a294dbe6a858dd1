#pragma once
// One embedding worker process as the program sees it: started with its
// pipes, ready when its first line says so, then one request line and one
// reply line at a time. The process ends (killed and reaped) with the object.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"
#include "rt/cancel.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kCouldNotStartWorker = "Could not start the local embedding worker: ";
inline constexpr std::string_view kWorkerInputMissing = "Embedding worker input is missing.";
inline constexpr std::string_view kWorkerOutputMissing = "Embedding worker output is missing.";
inline constexpr std::string_view kStartCancelled = "Embedding request cancelled.";
inline constexpr std::string_view kStartupTimedOut = "Local embedding startup timed out. Try again with fewer threads.";
inline constexpr std::string_view kBadReadyLine = "The local embedding worker returned invalid initialization data.";
inline constexpr std::string_view kCouldNotLoadModel = "The local embedding worker could not load the model.";
inline constexpr std::string_view kWorkerStoppedUnexpectedly = "The local embedding worker stopped unexpectedly.";
inline constexpr std::string_view kExchangeCancelled = "Embedding request cancelled. Pending indexing can be resumed.";
inline constexpr std::string_view kInferenceTimedOut = "Local inference timed out; keyword search remains available.";
inline constexpr std::string_view kIncompleteReply = "The embedding worker returned an invalid or incomplete response.";
inline constexpr std::string_view kMalformedReply = "The embedding worker returned malformed data.";
inline constexpr std::string_view kMismatchedIdentity = "The embedding worker returned a mismatched request identity.";
inline constexpr std::string_view kNoVector = "The embedding worker returned no vector.";
inline constexpr std::string_view kFingerprintMismatch = "The worker's embedding fingerprint does not match the request.";

struct WorkerLaunch {
  std::filesystem::path program;  // empty: the running executable
  std::filesystem::path runtime_library;
  std::filesystem::path model;
  std::uint64_t threads = 2;
  std::chrono::milliseconds startup_limit{90'000};
};

class WorkerProcess {
 public:
  struct Impl;
  explicit WorkerProcess(std::unique_ptr<Impl> impl);
  ~WorkerProcess();  // kills the process group and reaps the child
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  std::uint64_t threads() const;
  // The identifier of the last request sent (0 before the first).
  std::uint64_t last_request_id() const;
  // Kills the worker and waits for its exit on the blocking pool.
  boost::asio::awaitable<void> end();

 private:
  friend boost::asio::awaitable<Result<EmbeddingVector>> exchange_with_worker(WorkerProcess&, const EmbeddingInput&,
                                                                              std::uint64_t, bool, rt::CancelToken,
                                                                              std::chrono::milliseconds);
  std::unique_ptr<Impl> impl_;
};

// Starts the program with --cvn-embedding-worker and waits for its ready
// line, raced against `cancel` and the start-up limit. A failed start leaves
// no process behind.
boost::asio::awaitable<Result<std::unique_ptr<WorkerProcess>>> start_embedding_worker(const WorkerLaunch& launch,
                                                                                     rt::CancelToken cancel);

// Sends one request (the next identifier of this process) and checks its
// reply: identity, vector, and the contract of the asked size and role.
boost::asio::awaitable<Result<EmbeddingVector>> exchange_with_worker(WorkerProcess& worker, const EmbeddingInput& input,
                                                                     std::uint64_t dimensions, bool text128_evaluated,
                                                                     rt::CancelToken cancel,
                                                                     std::chrono::milliseconds reply_limit);

}  // namespace cvn::retrieval

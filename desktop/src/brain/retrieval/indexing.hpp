#pragma once
// Indexing jobs: one background task per job identity fills one generation
// of one owner with vectors, eight chunks at a time behind the service's
// index lock, and survives pauses and restarts through its job row. The job
// starter checks that indexing can run and starts a job per owner; the owner
// watcher starts jobs for owners that callers marked for indexing.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "brain/retrieval/service.hpp"
#include "brain/settings/embedding_settings.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/memory_space.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kPausedBeforeStart = "Indexing paused before it started.";
inline constexpr std::string_view kPausedBetweenBatches =
    "Indexing paused. Resume continues the same generation without duplicating chunks.";
inline constexpr std::string_view kInstallBeforeRebuild =
    "Install the text model before rebuilding. Existing keyword search remains available.";
inline constexpr std::string_view kKeywordNeedsNoIndex = "Keyword search needs no embedding index.";
inline constexpr std::string_view kAdapterNotReady = "The embedding adapter is not ready.";
inline constexpr std::string_view kNoIndexingText = "No indexing text.";
inline constexpr std::string_view kNoMediaSupport = "The configured adapter has no verified media embedding support.";
inline constexpr std::string_view kNoVector = "The adapter returned no vector.";
inline constexpr std::size_t kJobBatch = 8;

// One vector for one chunk: the on-device queue's indexing lane for the
// local backend, the remote adapter otherwise.
boost::asio::awaitable<Result<EmbeddingVector>> embed_document(std::shared_ptr<RetrievalService> service,
                                                               EmbeddingInput input, brain::EmbeddingSettings settings,
                                                               rt::CancelToken cancel);

// The job task body; every outcome ends in the job row.
boost::asio::awaitable<void> retrieval_indexing_loop(std::shared_ptr<RetrievalService> service, MemorySpace space,
                                                     brain::EmbeddingSettings settings, std::string job_id,
                                                     std::string fingerprint, rt::CancelToken cancel);

struct StartedJob {
  std::string id;
  std::string owner;
};

// Lifts the pause and starts a job per owner the space may index; the jobs
// started or already running.
boost::asio::awaitable<Result<std::vector<StartedJob>>> start_index_job(std::shared_ptr<RetrievalService> service,
                                                                         MemorySpace space,
                                                                         brain::EmbeddingSettings settings);

// The background task that starts jobs for owners marked for indexing.
boost::asio::awaitable<void> watch_dirty_owners(std::weak_ptr<RetrievalService> service);

// "index:" + owner + ":" + fingerprint.
std::string job_identity(std::string_view owner, std::string_view fingerprint);

}  // namespace cvn::retrieval

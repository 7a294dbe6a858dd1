#pragma once
// The retrieval service: the program's one front door to the retrieval index.
// It owns the index connection (one store slot behind one lock, opened on
// first use), the on-device embedding queue, the indexing jobs and their
// tokens, the set of owners waiting for indexing, the model installation
// slot and the engine progress the settings page shows. One per brain, from
// the brain's set-up to the program's exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/retrieval/local_embedding.hpp"
#include "brain/retrieval/model_install.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/memory_space.hpp"
#include "rt/async_lock.hpp"
#include "rt/blocking.hpp"
#include "rt/cancel.hpp"
#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::retrieval {

inline constexpr std::string_view kNoDataFolder = "A private application data directory is required";
inline constexpr std::string_view kIndexLockFailed = "Local index lock failed.";
inline constexpr std::string_view kModelName = "EmbeddingGemma 2 text (270M)";
inline constexpr std::string_view kTextAvailable = "Native Linux x86-64 CPU text inference runtime found";
inline constexpr std::string_view kTextUnavailable =
    "This platform has not passed native inference verification or its runtime is missing from the package";
inline constexpr std::string_view kImageUnavailable =
    "The installed and verified artifact is text-only; vision inference and preprocessing have not been verified";
inline constexpr std::string_view kAudioUnavailable =
    "Native audio embeddings are not verified; existing speech-to-text and transcript retrieval remain available";
inline constexpr std::string_view kVideoUnavailable =
    "Native frame/audio embedding and video sampling are not verified; transcript timestamp search remains "
    "available";
inline constexpr std::size_t kIndexQueueLimit = 256;

// Every folder, limit and interval of the service, with the program's values.
struct RetrievalServiceSettings {
  std::filesystem::path data_folder;      // the retrieval folder is its `retrieval`
  std::filesystem::path resource_folder;  // empty: the program's resource folder
  LocalEmbeddingSettings local;
  ModelInstallSettings install;
  std::chrono::milliseconds watcher_wait{250};
  std::chrono::milliseconds chunk_pause{10};
  std::chrono::milliseconds remove_wait{50};
  int remove_waits = 100;
};

class RetrievalService : public std::enable_shared_from_this<RetrievalService> {
 public:
  struct Private {};
  RetrievalService(Private, std::weak_ptr<brain::Brain> brain, RetrievalServiceSettings settings, bool paused);
  ~RetrievalService();
  RetrievalService(const RetrievalService&) = delete;
  RetrievalService& operator=(const RetrievalService&) = delete;

  // ---- places
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path index_path() const { return folder_ / "index.sqlite3"; }
  std::filesystem::path models_folder() const { return folder_ / "models"; }
  std::filesystem::path model_path() const { return models_folder() / kLocalModelFile; }
  const std::filesystem::path& runtime_path() const { return runtime_path_; }
  const RetrievalServiceSettings& settings() const { return settings_; }

  // The brain while it exists.
  std::shared_ptr<brain::Brain> brain() const { return brain_.lock(); }
  rt::Runtime& runtime() const { return *runtime_; }
  LocalEmbedding& local() { return *local_; }

  // ---- the store slot
  // Runs `op` with the open store on the calling (blocking) thread, opening
  // the store and pausing interrupted jobs first when nothing is open yet.
  template <class R>
  R with_index_store(const std::function<R(IndexStore&)>& op);

  // ---- engine status
  boost::json::object describe_retrieval_engine() const;
  void record_retrieval_progress(std::string_view state, std::uint64_t done, std::uint64_t total,
                                 std::string_view error);
  // The same, silent while an installation runs.
  void record_worker_progress(std::string_view state, std::uint64_t done, std::uint64_t total,
                              std::string_view error);
  // To every page.
  void broadcast(std::string_view event, boost::json::value payload) const;

  // ---- tokens
  rt::CancelToken current_embedding_cancel() const { return local_->work_token(); }
  const rt::CancelToken& service_token() const { return service_token_; }
  void cancel_running_jobs();
  void cancel_model_install();
  // Fills the install slot with a fresh token; nothing when one is there.
  std::optional<rt::CancelToken> begin_install();
  void clear_install_slot();
  bool install_running() const;

  // ---- indexing state
  bool paused() const { return paused_.load(); }
  void set_paused(bool on) { paused_.store(on); }
  // The job's token when the identity was not running (it is now), else
  // nothing. Checked and filled under one hold of the map's lock.
  std::optional<rt::CancelToken> claim_job(const std::string& id);
  void release_job(const std::string& id);
  bool job_running(const std::string& id) const;
  const std::shared_ptr<rt::AsyncLock>& index_lock() const { return index_lock_; }
  // Held by whole memory synchronisations, so that they never overlap.
  const std::shared_ptr<rt::AsyncLock>& memory_sync_lock() const { return memory_sync_lock_; }
  // Marks an owner for indexing (at most 256 waiting) and wakes the watcher.
  void queue_index_request(std::string_view owner);
  std::set<std::string> take_index_requests();
  rt::Notify& index_requests_signal() { return index_requests_signal_; }

  // Cancels the installation, every job, the shared token, the request in
  // progress and the service token, in that order; for good.
  void shutdown();

 private:
  friend Result<std::shared_ptr<RetrievalService>> start_retrieval_service(const std::shared_ptr<brain::Brain>&,
                                                                          RetrievalServiceSettings);
  Result<IndexStore*> open_store_locked();

  std::weak_ptr<brain::Brain> brain_;
  rt::Runtime* runtime_;
  RetrievalServiceSettings settings_;
  std::filesystem::path folder_;
  std::filesystem::path runtime_path_;

  std::mutex store_mutex_;
  std::unique_ptr<IndexStore> store_;

  std::unique_ptr<LocalEmbedding> local_;
  rt::CancelToken service_token_;

  mutable std::mutex jobs_mutex_;
  std::map<std::string, rt::CancelToken> running_jobs_;

  std::mutex queue_mutex_;
  std::set<std::string> index_requests_;
  rt::Notify index_requests_signal_;

  std::shared_ptr<rt::AsyncLock> index_lock_ = rt::AsyncLock::make();
  std::shared_ptr<rt::AsyncLock> memory_sync_lock_ = rt::AsyncLock::make();

  mutable std::mutex install_mutex_;
  std::optional<rt::CancelToken> install_slot_;

  mutable std::mutex progress_mutex_;
  boost::json::object last_progress_;

  std::atomic<bool> paused_{false};
};

template <class R>
R RetrievalService::with_index_store(const std::function<R(IndexStore&)>& op) {
  std::lock_guard lock(store_mutex_);
  auto store = open_store_locked();
  if (!store) return fail(std::move(store).error());
  try {
    return op(**store);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

// Runs one index operation on the blocking pool under the store slot; a
// failure of the blocking thread itself comes back as its description.
template <class T>
boost::asio::awaitable<Result<T>> index_call(std::shared_ptr<RetrievalService> service,
                                             std::function<Result<T>(IndexStore&)> op) {
  try {
    // The closure keeps the service alive: blocking work is never abandoned.
    rt::Runtime& runtime = service->runtime();
    auto run = rt::run_blocking(runtime, [service, op = std::move(op)] { return service->with_index_store(op); });
    co_return co_await std::move(run);
  } catch (const std::exception& e) {
    co_return fail("The index operation ended abnormally: " + std::string(e.what()));
  }
}

// Builds the service for the brain: reads the stored pause, starts the
// embedding supervisor and the owner watcher, keeps the service in the
// brain. A second call gives the service already built.
Result<std::shared_ptr<RetrievalService>> start_retrieval_service(const std::shared_ptr<brain::Brain>& brain,
                                                                  RetrievalServiceSettings settings = {});
void shutdown_retrieval_service(brain::Brain& brain);
// The brain's service, or null before start-up built it.
std::shared_ptr<RetrievalService> retrieval_service(brain::Brain& brain);

// `embeddingIndexPaused` stored true, the flag set, running jobs cancelled.
void mark_indexing_paused(RetrievalService& service);
// mark_indexing_paused, then the installation, the shared token (replaced
// by a fresh one) and the request in progress cancelled.
void pause_retrieval_indexing(RetrievalService& service);

}  // namespace cvn::retrieval

#include "brain/retrieval/service.hpp"

#include <system_error>

#include "brain/brain.hpp"
#include "brain/retrieval/indexing.hpp"
#include "common/log.hpp"
#include "cvn-retrieval/jobs.hpp"
#include "platform/host/app_states.hpp"
#include "platform/host/host.hpp"
#include "context/app_configuration.hpp"
#include "platform/os/known_folders.hpp"
#include "rt/spawn.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "ui/app_state.hpp"

namespace cvn::retrieval {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPausedKey = "embeddingIndexPaused";

// The brain's hold on its service.
struct ServiceSlot {
  std::mutex mutex;
  std::shared_ptr<RetrievalService> service;
};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

bj::object capability(bool available, std::string_view reason) {
  bj::object o;
  o["available"] = available;
  o["reason"] = reason;
  return o;
}

bj::object progress_object(std::string_view state, std::uint64_t done, std::uint64_t total, std::string_view error) {
  bj::object o;
  o["state"] = state;
  o["done"] = done;
  o["total"] = total;
  o["error"] = error;
  return o;
}

}  // namespace

RetrievalService::RetrievalService(Private, std::weak_ptr<brain::Brain> brain, RetrievalServiceSettings settings,
                                   bool paused)
    : brain_(std::move(brain)), settings_(std::move(settings)), paused_(paused) {
  folder_ = settings_.data_folder / "retrieval";
  fs::path resources = settings_.resource_folder;
  if (resources.empty())
    if (auto found = os::resource_folder()) resources = *found;
  if (!resources.empty()) runtime_path_ = resources / "embedding-runtime" / "liblitert-lm.so";
  last_progress_ = progress_object("not_installed", 0, kLocalModelSize, "");
}

RetrievalService::~RetrievalService() = default;

Result<IndexStore*> RetrievalService::open_store_locked() {
  if (store_) return store_.get();
  std::error_code ec;
  fs::create_directories(folder_, ec);
  auto opened = retrieval_store_open(index_path());
  if (!opened) return fail(std::move(opened).error());
  // Jobs left running by an earlier process are paused before anything else
  // sees them; a failure leaves the slot empty for the next call.
  if (auto st = pause_interrupted_jobs(**opened); !st) return fail(std::move(st).error());
  store_ = std::move(*opened);
  return store_.get();
}

bj::object RetrievalService::describe_retrieval_engine() const {
  bj::object status;
  {
    std::lock_guard lock(progress_mutex_);
    status = last_progress_;
  }
  const bool installed = file_exists(model_path());
  const bool partial = file_exists(fs::path(model_path()).concat(".partial"));
  const bool runtime_found = file_exists(runtime_path_);
  if (installed) {
    if (auto* s = status["state"].if_string(); s && *s == "not_installed") status["state"] = "installed";
  }
  status["installed"] = installed;
  status["canResume"] = partial;
  status["backgroundPaused"] = paused();
  bj::object caps;
  caps["text"] = capability(runtime_found, runtime_found ? kTextAvailable : kTextUnavailable);
  caps["image"] = capability(false, kImageUnavailable);
  caps["audio"] = capability(false, kAudioUnavailable);
  caps["video"] = capability(false, kVideoUnavailable);
  status["capabilities"] = std::move(caps);
  status["model"] = kModelName;
  status["revision"] = brain::kLocalEmbeddingRevision;
  return status;
}

void RetrievalService::record_retrieval_progress(std::string_view state, std::uint64_t done, std::uint64_t total,
                                                 std::string_view error) {
  {
    std::lock_guard lock(progress_mutex_);
    last_progress_ = progress_object(state, done, total, error);
  }
  broadcast("retrieval-progress", describe_retrieval_engine());
}

void RetrievalService::record_worker_progress(std::string_view state, std::uint64_t done, std::uint64_t total,
                                              std::string_view error) {
  // The installation's record stays what the page shows while it runs.
  std::lock_guard lock(install_mutex_);
  if (install_slot_) return;
  record_retrieval_progress(state, done, total, error);
}

void RetrievalService::broadcast(std::string_view event, bj::value payload) const {
  auto b = brain();
  if (!b || !b->host()) return;
  if (auto app = b->host()->states().get<ui::AppState>())
    app->bus.broadcast_bus_event(std::string(event), std::move(payload));
}

void RetrievalService::cancel_running_jobs() {
  std::lock_guard lock(jobs_mutex_);
  for (auto& [id, token] : running_jobs_) token.cancel();
}

void RetrievalService::cancel_model_install() {
  std::lock_guard lock(install_mutex_);
  if (install_slot_) install_slot_->cancel();
}

std::optional<rt::CancelToken> RetrievalService::begin_install() {
  std::lock_guard lock(install_mutex_);
  if (install_slot_) return std::nullopt;
  install_slot_ = rt::CancelToken();
  return *install_slot_;
}

void RetrievalService::clear_install_slot() {
  std::lock_guard lock(install_mutex_);
  install_slot_.reset();
}

bool RetrievalService::install_running() const {
  std::lock_guard lock(install_mutex_);
  return install_slot_.has_value();
}

std::optional<rt::CancelToken> RetrievalService::claim_job(const std::string& id) {
  std::lock_guard lock(jobs_mutex_);
  if (running_jobs_.contains(id)) return std::nullopt;
  rt::CancelToken token;
  running_jobs_.emplace(id, token);
  return token;
}

void RetrievalService::release_job(const std::string& id) {
  std::lock_guard lock(jobs_mutex_);
  running_jobs_.erase(id);
}

bool RetrievalService::job_running(const std::string& id) const {
  std::lock_guard lock(jobs_mutex_);
  return running_jobs_.contains(id);
}

void RetrievalService::queue_index_request(std::string_view owner) {
  {
    std::lock_guard lock(queue_mutex_);
    if (index_requests_.size() < kIndexQueueLimit) index_requests_.emplace(owner);
  }
  index_requests_signal_.notify_one();
}

std::set<std::string> RetrievalService::take_index_requests() {
  std::lock_guard lock(queue_mutex_);
  return std::exchange(index_requests_, {});
}

void RetrievalService::shutdown() {
  cancel_model_install();
  cancel_running_jobs();
  // Cancels the shared token for good and the request in progress.
  local_->shutdown();
  service_token_.cancel();
}

Result<std::shared_ptr<RetrievalService>> start_retrieval_service(const std::shared_ptr<brain::Brain>& brain,
                                                                  RetrievalServiceSettings settings) {
  auto& slot = brain->state<ServiceSlot>();
  std::lock_guard lock(slot.mutex);
  if (slot.service) return slot.service;
  if (settings.data_folder.empty()) settings.data_folder = brain->data_folder();
  if (settings.data_folder.empty()) {
    if (auto found = os::data_folder(std::string(context::app_identifier))) settings.data_folder = *found;
  }
  if (settings.data_folder.empty()) return fail(std::string(kNoDataFolder));

  // Only the boolean true pauses.
  const auto stored = brain->store().read_store_value(kPausedKey);
  const bool paused = stored && stored->is_bool() && stored->get_bool();

  auto service =
      std::make_shared<RetrievalService>(RetrievalService::Private{}, brain, std::move(settings), paused);
  service->runtime_ = &brain->runtime();
  std::weak_ptr<RetrievalService> weak = service;
  LocalEmbeddingSetup setup;
  setup.runtime_library = service->runtime_path();
  setup.model = service->model_path();
  setup.background_paused = [weak] {
    auto s = weak.lock();
    return !s || s->paused();
  };
  setup.record_progress = [weak](std::string_view state, std::uint64_t done, std::uint64_t total,
                                 std::string_view error) {
    if (auto s = weak.lock()) s->record_worker_progress(state, done, total, error);
  };
  setup.settings = service->settings_.local;
  service->local_ = std::make_unique<LocalEmbedding>(brain->runtime(), std::move(setup));
  rt::spawn(brain->runtime(), watch_dirty_owners(weak), "retrieval owner watcher");
  slot.service = service;
  return service;
}

void shutdown_retrieval_service(brain::Brain& brain) {
  if (auto s = retrieval_service(brain)) s->shutdown();
}

std::shared_ptr<RetrievalService> retrieval_service(brain::Brain& brain) {
  auto& slot = brain.state<ServiceSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.service;
}

void mark_indexing_paused(RetrievalService& service) {
  if (auto b = service.brain()) store::write_local_store_value(b->store(), kPausedKey, bj::value(true));
  service.set_paused(true);
  service.cancel_running_jobs();
}

void pause_retrieval_indexing(RetrievalService& service) {
  mark_indexing_paused(service);
  service.cancel_model_install();
  // A fresh shared token for later requests; the one in progress is stopped.
  service.local().interrupt_work();
  service.local().cancel_current_request();
}

}  // namespace cvn::retrieval

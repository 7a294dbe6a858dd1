#include "brain/retrieval/indexing.hpp"

#include <set>
#include <system_error>

#include "brain/agent/agent_turn.hpp"
#include "brain/brain.hpp"
#include "brain/providers/embed.hpp"
#include "brain/retrieval/index_calls.hpp"
#include "brain/retrieval/retrieval_hooks.hpp"
#include "brain/retrieval/workspace_links.hpp"
#include "brain/settings/settings_store.hpp"
#include "cvn-retrieval/generations.hpp"
#include "cvn-retrieval/jobs.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

namespace cvn::retrieval {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using Backend = brain::EmbeddingSettings::Backend;

namespace {

void index_changed(RetrievalService& s) {
  bj::object o;
  o["changed"] = true;
  s.broadcast("retrieval-index-changed", std::move(o));
}

const IndexJob* find_job(const std::vector<IndexJob>& jobs, std::string_view id, bool unfinished) {
  for (const auto& j : jobs)
    if (j.id == id && !(unfinished && j.state == "completed")) return &j;
  return nullptr;
}

std::string_view task_type_for(TaskRole role) {
  switch (role) {
    case TaskRole::retrieval_query:
      return "RETRIEVAL_QUERY";
    case TaskRole::code_query:
      return "CODE_RETRIEVAL_QUERY";
    case TaskRole::code_document:
      return "CODE_RETRIEVAL_DOCUMENT";
    default:
      return "RETRIEVAL_DOCUMENT";
  }
}

// ---- the job's store steps

IndexAnswer<std::int64_t> start_or_resume_job(Service s, MemorySpace space, std::string id, std::string fingerprint) {
  return index_call<std::int64_t>(s, [=](IndexStore& st) -> Result<std::int64_t> {
    auto jobs = list_jobs(st, space);
    if (!jobs) return fail(std::move(jobs).error());
    if (const auto* j = find_job(*jobs, id, true); j && j->generation) return *j->generation;
    auto generation = create_generation(st, space.owner, fingerprint);
    if (!generation) return generation;
    auto pending = count_unembedded_chunks(st, *generation, space.owner);
    if (!pending) return fail(std::move(pending).error());
    IndexJob row{id, space.owner, *generation, "queued", 0, static_cast<std::int64_t>(*pending), "", ""};
    if (auto w = upsert_job(st, row); !w) return fail(std::move(w).error());
    return generation;
  });
}

IndexAnswer<std::int64_t> read_job_done(Service s, MemorySpace space, std::string id) {
  return index_call<std::int64_t>(s, [=](IndexStore& st) -> Result<std::int64_t> {
    auto jobs = list_jobs(st, space);
    if (!jobs) return fail(std::move(jobs).error());
    const auto* j = find_job(*jobs, id, false);
    return j && j->done >= 0 ? j->done : 0;
  });
}

struct PendingBatch {
  std::uint64_t remaining = 0;
  std::vector<PendingChunk> chunks;
};

IndexAnswer<PendingBatch> read_pending_batch(Service s, MemorySpace space, std::int64_t generation) {
  return index_call<PendingBatch>(s, [=](IndexStore& st) -> Result<PendingBatch> {
    auto remaining = count_unembedded_chunks(st, generation, space.owner);
    if (!remaining) return fail(std::move(remaining).error());
    auto chunks = list_unembedded_chunks(st, generation, space.owner, kJobBatch);
    if (!chunks) return fail(std::move(chunks).error());
    return PendingBatch{*remaining, std::move(*chunks)};
  });
}

IndexAnswer<bool> store_chunk_progress(Service s, MemorySpace space, std::string id, std::int64_t generation,
                                       std::string chunk, EmbeddingVector vector, std::int64_t done,
                                       std::int64_t total) {
  return index_call<bool>(s, [=](IndexStore& st) -> Result<bool> {
    if (auto w = store_corpus_vector(st, space.owner, generation, chunk, vector); !w) return fail(std::move(w).error());
    IndexJob row{id, space.owner, generation, "running", done, total, "", chunk};
    if (auto w = upsert_job(st, row); !w) return fail(std::move(w).error());
    return true;
  });
}

IndexAnswer<bool> finish_index_generation(Service s, MemorySpace space, std::string id, std::int64_t generation,
                                          std::int64_t done) {
  return index_call<bool>(s, [=](IndexStore& st) -> Result<bool> {
    if (auto f = finish_generation(st, space.owner, generation); !f) return fail(std::move(f).error());
    IndexJob row{id, space.owner, generation, "completed", done, done, "", ""};
    if (auto w = upsert_job(st, row); !w) return fail(std::move(w).error());
    return true;
  });
}

IndexAnswer<bool> record_job_outcome(Service s, MemorySpace space, std::string id, std::string state,
                                     std::string error) {
  return index_call<bool>(s, [=](IndexStore& st) -> Result<bool> {
    auto jobs = list_jobs(st, space);
    if (!jobs) return fail(std::move(jobs).error());
    IndexJob row{id, space.owner, std::nullopt, state, 0, 0, error, ""};
    if (const auto* j = find_job(*jobs, id, false)) {
      row.generation = j->generation;
      row.done = j->done;
      row.total = j->total;
      row.cursor = j->cursor;
    }
    if (auto w = upsert_job(st, row); !w) return fail(std::move(w).error());
    return true;
  });
}

// Steps 2 to 6 of a job once it holds the index lock: nothing, or the text
// it ends with.
asio::awaitable<std::optional<std::string>> fill_generation(Service s, const MemorySpace& space,
                                                            const brain::EmbeddingSettings& settings,
                                                            const std::string& id, const std::string& fingerprint,
                                                            const rt::CancelToken& cancel) {
  auto started = co_await start_or_resume_job(s, space, id, fingerprint);
  if (!started) co_return started.error();
  const std::int64_t generation = *started;
  auto read_done = co_await read_job_done(s, space, id);
  if (!read_done) co_return read_done.error();
  std::int64_t done = *read_done;
  for (;;) {
    if (cancel.is_cancelled()) co_return std::string(kPausedBetweenBatches);
    auto batch = co_await read_pending_batch(s, space, generation);
    if (!batch) co_return batch.error();
    if (batch->chunks.empty()) {
      auto finished = co_await finish_index_generation(s, space, id, generation, done);
      if (!finished) co_return finished.error();
      co_return std::nullopt;
    }
    const std::int64_t total = static_cast<std::int64_t>(batch->remaining) + done;
    for (auto& chunk : batch->chunks) {
      EmbeddingInput input;
      input.parts.push_back(InputPart::text(chunk.body, chunk.title));
      input.role = chunk.kind == SourceKind::code ? TaskRole::code_document : TaskRole::retrieval_document;
      auto vector = co_await embed_document(s, std::move(input), settings, cancel);
      if (!vector) co_return vector.error();
      auto stored = co_await store_chunk_progress(s, space, id, generation, chunk.id, std::move(*vector), done + 1,
                                                  total);
      if (!stored) co_return stored.error();
      ++done;
      index_changed(*s);
      co_await rt::sleep(s->settings().chunk_pause);
    }
  }
}

Result<std::string> local_fingerprint(const brain::EmbeddingSettings& settings) {
  auto space = local_embedding_space(settings.dimensions, TaskRole::retrieval_document);
  if (!space) return fail(std::move(space).error());
  return generation_fingerprint(*space);
}

}  // namespace

std::string job_identity(std::string_view owner, std::string_view fingerprint) {
  return "index:" + std::string(owner) + ":" + std::string(fingerprint);
}

asio::awaitable<Result<EmbeddingVector>> embed_document(Service s, EmbeddingInput input,
                                                        brain::EmbeddingSettings settings, rt::CancelToken cancel) {
  if (settings.backend == Backend::local) {
    auto local = s->local().embed_local(std::move(input), std::move(settings), std::move(cancel), true);
    co_return co_await std::move(local);
  }
  auto brain = s->brain();
  if (!brain) co_return fail(std::string(kAdapterNotReady));
  if (input.parts.empty()) co_return fail(std::string(kNoIndexingText));
  const InputPart& first = input.parts.front();
  if (first.kind != InputPart::Kind::text) co_return fail(std::string(kNoMediaSupport));
  std::string text = first.title ? *first.title + "\n" + first.content : first.content;
  std::vector<std::string> texts{std::move(text)};
  auto call = providers::embed_texts(brain, std::move(texts), std::string(task_type_for(input.role)), cancel);
  auto batch = co_await std::move(call);
  if (batch.is_cancelled()) co_return fail(std::string(kRequestCancelled));
  if (!batch) co_return fail(batch.failure());
  if (batch->vectors.empty()) co_return fail(std::string(kNoVector));
  co_return std::move(batch->vectors.front());
}

asio::awaitable<void> retrieval_indexing_loop(Service s, MemorySpace space, brain::EmbeddingSettings settings,
                                              std::string id, std::string fingerprint, rt::CancelToken cancel) {
  std::optional<std::string> failure;
  {
    auto locking = s->index_lock()->lock(cancel);
    auto guard = co_await std::move(locking);
    if (!guard) {
      failure = std::string(kPausedBeforeStart);
    } else {
      auto fill = fill_generation(s, space, settings, id, fingerprint, cancel);
      failure = co_await std::move(fill);
    }
  }  // the index lock goes at once
  if (failure) {
    const std::string state = cancel.is_cancelled() ? "paused" : "error";
    auto record = record_job_outcome(s, space, id, state, *failure);
    (void)co_await std::move(record);
  }
  s->release_job(id);
  index_changed(*s);
}

asio::awaitable<Result<std::vector<StartedJob>>> start_index_job(Service s, MemorySpace space,
                                                                  brain::EmbeddingSettings settings) {
  if (auto v = brain::validate_embedding_settings(settings); !v) co_return fail(std::move(v).error());
  s->set_paused(false);
  if (auto b = s->brain()) store::write_local_store_value(b->store(), "embeddingIndexPaused", bj::value(false));
  if (settings.backend == Backend::local) {
    std::error_code ec;
    if (!fs::exists(s->model_path(), ec)) co_return fail(std::string(kInstallBeforeRebuild));
  }
  if (settings.backend == Backend::keyword) co_return fail(std::string(kKeywordNeedsNoIndex));

  auto listing = co_await list_index_sources(s, space);
  if (!listing) co_return fail(std::move(listing).error());
  std::set<std::string> owners;
  for (const auto& src : *listing) owners.insert(src.owner);

  std::string fingerprint;
  if (settings.backend == Backend::local) {
    auto fp = local_fingerprint(settings);
    if (!fp) co_return fail(std::move(fp).error());
    fingerprint = std::move(*fp);
  } else {
    const SourceSummary* probe = nullptr;
    for (const auto& src : *listing)
      if (src.approved && (src.owner == space.owner || space.local_owner)) {
        probe = &src;
        break;
      }
    if (!probe) co_return std::vector<StartedJob>{};
    auto excerpt = co_await read_source_excerpt(s, space, probe->id);
    if (!excerpt) co_return fail(std::move(excerpt).error());
    EmbeddingInput input;
    input.parts.push_back(InputPart::text(excerpt->excerpt, excerpt->title));
    input.role = TaskRole::retrieval_document;
    auto probed = co_await embed_document(s, std::move(input), settings, s->current_embedding_cancel());
    if (!probed) co_return fail(std::move(probed).error());
    fingerprint = generation_fingerprint(probed->space);
  }

  std::vector<StartedJob> started;
  for (const auto& owner : owners) {
    auto owner_space = index_scope_for_owner(space, owner);
    if (!owner_space) continue;
    std::string id = job_identity(owner, fingerprint);
    if (auto token = s->claim_job(id))
      rt::spawn(s->runtime(), retrieval_indexing_loop(s, *owner_space, settings, id, fingerprint, *token),
                "indexing job");
    started.push_back({std::move(id), owner});
  }
  co_return started;
}

asio::awaitable<void> watch_dirty_owners(std::weak_ptr<RetrievalService> weak) {
  for (;;) {
    rt::CancelToken stop;
    {
      auto s = weak.lock();
      if (!s) co_return;
      stop = s->service_token();
      auto signal = s->index_requests_signal();
      s.reset();
      auto waiting = rt::with_cancel(signal.notified(), stop);
      auto woken = co_await std::move(waiting);
      if (!woken) co_return;
    }
    {
      auto s = weak.lock();
      if (!s) co_return;
      auto wait = s->settings().watcher_wait;
      s.reset();
      auto sleeping = rt::sleep(wait, stop);
      const bool slept = co_await std::move(sleeping);
      if (!slept) co_return;
    }
    auto s = weak.lock();
    if (!s) co_return;
    auto owners = s->take_index_requests();
    auto brain = s->brain();
    if (!brain) continue;
    for (const auto& owner : owners) {
      auto space = owner_space_for_watcher(*brain, owner);
      if (!space) continue;
      auto refresh = refresh_memory_sources(brain, *space);
      auto refreshed = co_await std::move(refresh);
      const bool changed = refreshed && *refreshed;
      auto settings = brain::read_embedding_settings(brain->store());
      if (!settings) continue;
      if (!changed) {
        auto listing_call = list_index_sources(s, *space);
        auto listing = co_await std::move(listing_call);
        bool pending = false;
        if (listing)
          for (const auto& src : *listing)
            pending = pending || (src.owner == space->owner && src.approved && src.status != "ready");
        if (!pending) continue;
      }
      if (s->paused() || settings->backend != Backend::local) continue;
      const auto engine = s->describe_retrieval_engine();
      const auto* installed = engine.if_contains("installed");
      if (!installed || !installed->is_bool() || !installed->get_bool()) continue;
      auto start = start_index_job(s, *space, *settings);
      (void)co_await std::move(start);
    }
  }
}

}  // namespace cvn::retrieval

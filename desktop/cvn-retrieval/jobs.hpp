#pragma once
// Indexing jobs: the progress of filling one generation, kept in the index
// so that it outlasts a restart. The retrieval service decides the states.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/memory_space.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kInterruptedJob = "Previous work was interrupted. Resume to continue.";

struct IndexJob {
  std::string id;
  std::string owner;
  std::optional<std::int64_t> generation;
  std::string state;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::string error;
  std::string cursor;

  friend bool operator==(const IndexJob&, const IndexJob&) = default;

  static constexpr auto record() {
    using J = IndexJob;
    return cvn::record<J>("IndexJob", cvn::field("id", &J::id), cvn::field("owner", &J::owner),
                          cvn::field("generation", &J::generation), cvn::field("state", &J::state),
                          cvn::field("done", &J::done), cvn::field("total", &J::total),
                          cvn::field("error", &J::error), cvn::field("cursor", &J::cursor));
  }
};

// Every job still running or queued becomes paused, whatever its owner.
Status pause_interrupted_jobs(IndexStore& store);
// The space's own jobs, or every job for the local owner, by id.
Result<std::vector<IndexJob>> list_jobs(IndexStore& store, const MemorySpace& space);
// A later write for an id keeps the job's first owner.
Status upsert_job(IndexStore& store, const IndexJob& job);

}  // namespace cvn::retrieval

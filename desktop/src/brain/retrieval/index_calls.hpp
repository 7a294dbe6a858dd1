#pragma once
// The blocking index operations the service's callers await: each runs one
// store operation (or a short sequence) on the blocking pool under the store
// slot, and answers its result or the store's sentence unchanged.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "brain/retrieval/recall_budget.hpp"
#include "brain/retrieval/service.hpp"
#include "cvn-retrieval/jobs.hpp"
#include "cvn-retrieval/search.hpp"
#include "cvn-retrieval/sources.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kSourceGone = "Source is no longer available.";
inline constexpr std::string_view kSourceChanged = "This source changed. Refresh the preview before saving.";
inline constexpr std::string_view kEditElsewhere = "Edit this source in its original memory, workflow or Studio view.";
inline constexpr std::string_view kAssetRemoved = "The asset was removed before its transcript could be indexed.";
inline constexpr std::size_t kPreviewChars = 16000;
inline constexpr std::size_t kExcerptChars600 = 600;

using Service = std::shared_ptr<RetrievalService>;
template <class T>
using IndexAnswer = boost::asio::awaitable<Result<T>>;

IndexAnswer<std::optional<SourceRecord>> read_source_for_deletion(Service s, std::string id);
IndexAnswer<std::vector<std::string>> read_source_grants(Service s, std::string id);
IndexAnswer<std::vector<SourceInventoryEntry>> read_owner_sources(Service s, MemorySpace space);
IndexAnswer<std::vector<IndexJob>> read_jobs(Service s, MemorySpace space);
IndexAnswer<boost::json::object> read_source_preview(Service s, std::string id);
IndexAnswer<boost::json::object> save_source_edit(Service s, std::string id, std::string expected_hash,
                                                  std::string text);
struct SourceExcerpt {
  std::string title;
  std::string excerpt;  // the first 600 characters of the body
};
IndexAnswer<SourceExcerpt> read_source_excerpt(Service s, MemorySpace space, std::string id);
IndexAnswer<bool> save_imported_source(Service s, MemorySpace space, SourceRecord record);
IndexAnswer<bool> check_active_generation(Service s, MemorySpace space);
IndexAnswer<bool> rollback_active_generation(Service s, MemorySpace space);
IndexAnswer<bool> delete_local_source(Service s, std::string id);
IndexAnswer<bool> set_source_grant_for(Service s, std::string id, std::string principal, bool enabled);
IndexAnswer<bool> set_source_remote_reasoning(Service s, std::string id, bool allowed);

// The sources the space may see, with their index status.
IndexAnswer<std::vector<SourceSummary>> list_index_sources(Service s, MemorySpace space);
// Hits for the space; the candidate limit comes from the embedding settings
// (25,000 when they cannot be read). Over it: keyword hits and the notice.
IndexAnswer<SearchAnswer> search_index(Service s, MemorySpace space, std::string query,
                                       std::vector<EmbeddingVector> vectors, std::uint64_t limit);

// ---- whole-set replacements; each answers whether the index changed
using TimeRange = std::pair<std::uint64_t, std::uint64_t>;
IndexAnswer<bool> replace_transcript_sources(Service s, MemorySpace space, std::filesystem::path asset_file,
                                             std::string asset_id, std::vector<SourceRecord> sources,
                                             std::vector<TimeRange> ranges);
// The memory mirror of one owner: memory-kind sources not in `sources` go.
IndexAnswer<bool> replace_memory_sources(Service s, MemorySpace space, std::vector<SourceRecord> sources);
struct CompanyItem {
  SourceKind kind = SourceKind::tamsel_task;
  std::string external_id;  // a recall key
  std::string title;
  std::string body;
  boost::json::value value;
};
IndexAnswer<bool> sync_tamsel_sources(Service s, MemorySpace company, std::vector<CompanyItem> items,
                                      std::set<std::string> live_tasks, std::set<std::string> carried_tasks,
                                      std::vector<RecallTaskRecord> records);
IndexAnswer<bool> delete_asset_sources(Service s, std::vector<std::string> asset_ids);

// The store steps of the replacements, for callers that hold the store.
Result<bool> replace_memory_sources_in(IndexStore& store, const MemorySpace& space,
                                       const std::vector<SourceRecord>& sources);
Result<bool> sync_tamsel_sources_in(IndexStore& store, const MemorySpace& company,
                                    const std::vector<CompanyItem>& items, const std::set<std::string>& live_tasks,
                                    const std::set<std::string>& carried_tasks,
                                    const std::vector<RecallTaskRecord>& records);

}  // namespace cvn::retrieval

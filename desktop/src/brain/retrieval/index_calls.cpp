#include "brain/retrieval/index_calls.hpp"

#include <system_error>
#include <unordered_set>

#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "cvn-retrieval/generations.hpp"
#include "cvn-retrieval/jobs.hpp"

namespace cvn::retrieval {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

bool is_memory_mirror_kind(SourceKind k) {
  switch (k) {
    case SourceKind::knowledge:
    case SourceKind::episode:
    case SourceKind::skill:
    case SourceKind::fact:
    case SourceKind::taught_workflow:
    case SourceKind::mcp_tool:
      return true;
    default:
      return false;
  }
}

Result<bool> done(Status st) {
  if (!st) return fail(std::move(st).error());
  return true;
}

// Upserts in order; the OR of what changed, or the first failure.
Result<bool> upsert_all(IndexStore& store, const MemorySpace& space, const std::vector<SourceRecord>& sources,
                        std::unordered_set<std::string>& ids) {
  bool changed = false;
  for (const auto& s : sources) {
    ids.insert(s.id);
    auto r = upsert_source(store, space, s);
    if (!r) return fail(std::move(r).error());
    changed = *r || changed;
  }
  return changed;
}

}  // namespace

IndexAnswer<std::optional<SourceRecord>> read_source_for_deletion(Service s, std::string id) {
  return index_call<std::optional<SourceRecord>>(
      s, [id](IndexStore& st) { return get_source(st, local_owner_space(), id); });
}

IndexAnswer<std::vector<std::string>> read_source_grants(Service s, std::string id) {
  return index_call<std::vector<std::string>>(
      s, [id](IndexStore& st) { return list_source_grants(st, local_owner_space(), id); });
}

IndexAnswer<std::vector<SourceInventoryEntry>> read_owner_sources(Service s, MemorySpace space) {
  return index_call<std::vector<SourceInventoryEntry>>(
      s, [space](IndexStore& st) { return list_owner_sources(st, space.owner); });
}

IndexAnswer<std::vector<IndexJob>> read_jobs(Service s, MemorySpace space) {
  return index_call<std::vector<IndexJob>>(s, [space](IndexStore& st) { return list_jobs(st, space); });
}

IndexAnswer<bj::object> read_source_preview(Service s, std::string id) {
  return index_call<bj::object>(s, [id](IndexStore& st) -> Result<bj::object> {
    auto found = get_source(st, local_owner_space(), id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(std::string(kSourceGone));
    const SourceRecord& r = **found;
    std::string text = common::take_chars(r.body, kPreviewChars);
    const bool whole = text.size() == r.body.size();
    bj::object o;
    o["id"] = r.id;
    o["contentHash"] = r.content_hash;
    o["title"] = r.title;
    o["text"] = std::move(text);
    o["kind"] = write_record(r.kind);
    o["source"] = write_record(r.reference);
    o["owner"] = r.owner;
    o["editable"] = whole && (r.kind == SourceKind::code || r.kind == SourceKind::document);
    return o;
  });
}

IndexAnswer<bj::object> save_source_edit(Service s, std::string id, std::string expected_hash, std::string text) {
  return index_call<bj::object>(s, [id, expected_hash, text](IndexStore& st) -> Result<bj::object> {
    auto found = get_source(st, local_owner_space(), id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(std::string(kSourceGone));
    const SourceRecord& r = **found;
    if (r.content_hash != expected_hash) return fail(std::string(kSourceChanged));
    if (r.kind != SourceKind::code && r.kind != SourceKind::document) return fail(std::string(kEditElsewhere));
    auto space = index_scope_for_owner(local_owner_space(), r.owner);
    if (!space) return fail(std::move(space).error());
    bj::object original;
    original["title"] = r.title;
    original["text"] = text;
    auto record = new_source_record(r.owner, r.kind, r.external_id, r.title, text, r.reference, std::move(original));
    if (!record) return fail(std::move(record).error());
    auto written = upsert_source(st, *space, *record);
    if (!written) return fail(std::move(written).error());
    bj::object answer;
    answer["ok"] = true;
    answer["owner"] = r.owner;
    return answer;
  });
}

IndexAnswer<SourceExcerpt> read_source_excerpt(Service s, MemorySpace space, std::string id) {
  return index_call<SourceExcerpt>(s, [space, id](IndexStore& st) -> Result<SourceExcerpt> {
    auto found = get_source(st, space, id);
    if (!found) return fail(std::move(found).error());
    if (!*found) return fail(std::string(kSourceGone));
    return SourceExcerpt{(*found)->title, common::take_chars((*found)->body, kExcerptChars600)};
  });
}

IndexAnswer<bool> save_imported_source(Service s, MemorySpace space, SourceRecord record) {
  return index_call<bool>(s, [space, record](IndexStore& st) { return upsert_source(st, space, record); });
}

IndexAnswer<bool> check_active_generation(Service s, MemorySpace space) {
  return index_call<bool>(s, [space](IndexStore& st) { return has_active_generation(st, space.owner); });
}

IndexAnswer<bool> rollback_active_generation(Service s, MemorySpace space) {
  return index_call<bool>(s, [space](IndexStore& st) { return done(roll_back_generation(st, space.owner)); });
}

IndexAnswer<bool> delete_local_source(Service s, std::string id) {
  return index_call<bool>(s, [id](IndexStore& st) { return done(delete_source(st, local_owner_space(), id)); });
}

IndexAnswer<bool> set_source_grant_for(Service s, std::string id, std::string principal, bool enabled) {
  return index_call<bool>(s, [id, principal, enabled](IndexStore& st) {
    return done(set_source_grant(st, local_owner_space(), id, principal, enabled));
  });
}

IndexAnswer<bool> set_source_remote_reasoning(Service s, std::string id, bool allowed) {
  return index_call<bool>(
      s, [id, allowed](IndexStore& st) { return done(set_remote_reasoning(st, local_owner_space(), id, allowed)); });
}

IndexAnswer<std::vector<SourceSummary>> list_index_sources(Service s, MemorySpace space) {
  return index_call<std::vector<SourceSummary>>(s, [space](IndexStore& st) { return list_sources(st, space); });
}

IndexAnswer<SearchAnswer> search_index(Service s, MemorySpace space, std::string query,
                                       std::vector<EmbeddingVector> vectors, std::uint64_t limit) {
  std::uint64_t candidates = kMaxCandidates;
  if (auto b = s->brain())
    if (auto settings = brain::read_embedding_settings(b->store())) candidates = settings->max_candidates;
  return index_call<SearchAnswer>(s, [space, query, vectors, limit, candidates](IndexStore& st) {
    return retrieval_search(st, space, query, vectors, limit, candidates);
  });
}

IndexAnswer<bool> replace_transcript_sources(Service s, MemorySpace space, fs::path asset_file, std::string asset_id,
                                             std::vector<SourceRecord> sources, std::vector<TimeRange> ranges) {
  return index_call<bool>(s, [=](IndexStore& st) -> Result<bool> {
    std::error_code ec;
    if (!fs::exists(asset_file, ec)) return fail(std::string(kAssetRemoved));
    std::unordered_set<std::string> ids;
    auto changed = upsert_all(st, space, sources, ids);
    if (!changed) return changed;
    auto listed = list_sources(st, space);
    if (!listed) return fail(std::move(listed).error());
    for (const auto& l : *listed) {
      const auto& ref = l.reference;
      if (l.kind != SourceKind::studio_transcript || ref.asset_id != asset_id || ids.contains(l.id) ||
          !ref.start_ms || !ref.end_ms)
        continue;
      bool overlaps = false;
      for (const auto& [start, end] : ranges) overlaps = overlaps || (*ref.start_ms < end && start < *ref.end_ms);
      if (!overlaps) continue;
      if (auto st2 = delete_source(st, space, l.id); !st2) return fail(std::move(st2).error());
      *changed = true;
    }
    return changed;
  });
}

Result<bool> replace_memory_sources_in(IndexStore& st, const MemorySpace& space,
                                       const std::vector<SourceRecord>& sources) {
  std::unordered_set<std::string> ids;
  auto changed = upsert_all(st, space, sources, ids);
  if (!changed) return changed;
  auto listed = list_sources(st, space);
  if (!listed) return fail(std::move(listed).error());
  for (const auto& l : *listed) {
    if (l.owner != space.owner || !is_memory_mirror_kind(l.kind) || ids.contains(l.id)) continue;
    if (auto d = delete_source(st, space, l.id); !d) return fail(std::move(d).error());
    *changed = true;
  }
  return changed;
}

IndexAnswer<bool> replace_memory_sources(Service s, MemorySpace space, std::vector<SourceRecord> sources) {
  return index_call<bool>(s, [space, sources](IndexStore& st) { return replace_memory_sources_in(st, space, sources); });
}

Result<bool> sync_tamsel_sources_in(IndexStore& st, const MemorySpace& company, const std::vector<CompanyItem>& items,
                                    const std::set<std::string>& live_tasks, const std::set<std::string>& carried_tasks,
                                    const std::vector<RecallTaskRecord>& records) {
  std::vector<SourceRecord> sources;
  for (const auto& item : items) {
    auto r = new_source_record(company.owner, item.kind, item.external_id, item.title, item.body, SourceRef{},
                               item.value);
    if (!r) return fail(std::move(r).error());
    sources.push_back(std::move(*r));
  }
  std::unordered_set<std::string> ids;
  auto changed = upsert_all(st, company, sources, ids);
  if (!changed) return changed;

  auto listed = list_owner_sources(st, company.owner);
  if (!listed) return fail(std::move(listed).error());
  for (const auto& l : *listed) {
    auto key = parse_recall_key(l.external_id);
    if (!key) continue;
    const bool gone = !live_tasks.contains(key->task_id);
    const bool replaced = carried_tasks.contains(key->task_id) && !ids.contains(l.id);
    if (!gone && !replaced) continue;
    if (auto d = delete_source(st, company, l.id); !d) return fail(std::move(d).error());
    *changed = true;
  }

  auto again = list_owner_sources(st, company.owner);
  if (!again) return fail(std::move(again).error());
  std::vector<BudgetSource> budget;
  for (const auto& l : *again) budget.push_back({l.external_id, l.chunk_count});
  const auto drop = company_recall_budget(budget, records);
  const std::unordered_set<std::string> dropped(drop.begin(), drop.end());
  for (const auto& l : *again) {
    if (!dropped.contains(l.external_id)) continue;
    if (auto d = delete_source(st, company, l.id); !d) return fail(std::move(d).error());
    *changed = true;
  }
  return changed;
}

IndexAnswer<bool> sync_tamsel_sources(Service s, MemorySpace company, std::vector<CompanyItem> items,
                                      std::set<std::string> live_tasks, std::set<std::string> carried_tasks,
                                      std::vector<RecallTaskRecord> records) {
  return index_call<bool>(s, [=](IndexStore& st) {
    return sync_tamsel_sources_in(st, company, items, live_tasks, carried_tasks, records);
  });
}

IndexAnswer<bool> delete_asset_sources(Service s, std::vector<std::string> asset_ids) {
  return index_call<bool>(s, [asset_ids](IndexStore& st) -> Result<bool> {
    const MemorySpace space = local_owner_space();
    auto listed = list_sources(st, space);
    if (!listed) return fail(std::move(listed).error());
    const std::unordered_set<std::string> wanted(asset_ids.begin(), asset_ids.end());
    for (const auto& l : *listed) {
      if (!l.reference.asset_id || !wanted.contains(*l.reference.asset_id)) continue;
      if (auto d = delete_source(st, space, l.id); !d) return fail(std::move(d).error());
    }
    return true;
  });
}

}  // namespace cvn::retrieval

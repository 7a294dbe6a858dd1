#pragma once
// Sources of the retrieval index, the chunks cut from them, their sharing
// grants and the backlog of chunks a generation still lacks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/memory_space.hpp"

namespace cvn::retrieval {

inline constexpr std::size_t kMaxSourceBody = 16777216;
inline constexpr std::size_t kChunkBytes = 640;
inline constexpr std::size_t kChunkOverlapBytes = 128;

inline constexpr std::string_view kBadSourceRecord =
    "Source identifier is missing or content exceeds the local indexing limit.";
inline constexpr std::string_view kForeignScopeWrite = "Sources may only be written in the execution context's own scope.";
inline constexpr std::string_view kOwnershipImmutable = "Source ownership is immutable.";
inline constexpr std::string_view kOnlyOwnerDeletes = "Only the owner may delete this source.";
inline constexpr std::string_view kOnlyLocalOwnerShares = "Only the local owner may change source sharing.";
inline constexpr std::string_view kSourceUnavailable = "Source is unavailable.";
inline constexpr std::string_view kOnlyLocalOwnerRemote =
    "Only the local owner may permit sending excerpts to a remote reasoning model.";

enum class SourceKind : std::uint8_t {
  knowledge, episode, skill, fact, code, document, webpage, studio_transcript, studio_asset,
  taught_workflow, mcp_tool, tamsel_task, tamsel_comment, tamsel_document, tamsel_output,
};

constexpr auto record_enum(SourceKind) {
  using K = SourceKind;
  return cvn::enum_names<K>({{K::knowledge, "knowledge"},
                             {K::episode, "episode"},
                             {K::skill, "skill"},
                             {K::fact, "fact"},
                             {K::code, "code"},
                             {K::document, "document"},
                             {K::webpage, "webpage"},
                             {K::studio_transcript, "studio_transcript"},
                             {K::studio_asset, "studio_asset"},
                             {K::taught_workflow, "taught_workflow"},
                             {K::mcp_tool, "mcp_tool"},
                             {K::tamsel_task, "tamsel_task"},
                             {K::tamsel_comment, "tamsel_comment"},
                             {K::tamsel_document, "tamsel_document"},
                             {K::tamsel_output, "tamsel_output"}});
}

// Where in its origin a source or chunk lies. Written always with all nine
// keys (null when absent).
struct SourceRef {
  std::optional<std::string> uri;
  std::optional<std::string> asset_id;
  std::optional<std::string> workflow_id;
  std::optional<std::string> tool_name;
  std::optional<std::uint32_t> page;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<std::uint32_t> line_start;
  std::optional<std::uint32_t> line_end;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;

  static constexpr auto record() {
    using R = SourceRef;
    return cvn::record<R>("SourceRef", cvn::field("uri", &R::uri), cvn::field("assetId", &R::asset_id),
                          cvn::field("workflowId", &R::workflow_id), cvn::field("toolName", &R::tool_name),
                          cvn::field("page", &R::page), cvn::field("startMs", &R::start_ms),
                          cvn::field("endMs", &R::end_ms), cvn::field("lineStart", &R::line_start),
                          cvn::field("lineEnd", &R::line_end));
  }
};

struct SourceRecord {
  std::string id;
  std::string owner;
  SourceKind kind = SourceKind::knowledge;
  std::string external_id;
  std::string title;
  std::string content_hash;
  std::string body;
  SourceRef reference;
  boost::json::value original;
  bool remote_reasoning = false;
  bool approved = true;
};

struct SourceSummary {
  std::string id;
  std::string external_id;
  std::string owner;
  SourceKind kind = SourceKind::knowledge;
  std::string title;
  SourceRef reference;
  std::string content_hash;
  bool remote_reasoning = false;
  bool approved = true;
  std::string status;  // "excluded", "ready" or "keyword"
  std::optional<std::string> fingerprint;
};

struct SourceInventoryEntry {
  std::string id;
  std::string external_id;
  std::string content_hash;
  boost::json::value original;
  std::uint64_t chunk_count = 0;
};

struct PendingChunk {
  std::string id;
  std::string title;
  std::string body;
  SourceKind kind = SourceKind::knowledge;
};

// One piece of a body: where it starts (in characters and bytes), its text.
struct ChunkPiece {
  std::size_t start_char = 0;
  std::size_t start_byte = 0;
  std::string text;
};

// The kind's JSON text, its name in double quotes.
std::string source_kind_json(SourceKind kind);
Result<SourceKind> parse_source_kind(std::string_view json_text);
Result<SourceRef> parse_source_ref(std::string_view json_text);

Result<SourceRecord> new_source_record(std::string owner, SourceKind kind, std::string external_id,
                                       std::string title, std::string body, SourceRef reference,
                                       boost::json::value original);
// Pieces of at most 640 UTF-8 bytes, each overlapping the one before by at
// most 128 bytes; never cut inside a character.
std::vector<ChunkPiece> split_into_chunks(std::string_view body);

// True when something changed.
Result<bool> upsert_source(IndexStore& store, const MemorySpace& space, const SourceRecord& record);
Result<bool> source_visible(IndexStore& store, const MemorySpace& space, std::string_view id);
Result<std::optional<SourceRecord>> get_source(IndexStore& store, const MemorySpace& space, std::string_view id);
Result<std::vector<SourceSummary>> list_sources(IndexStore& store, const MemorySpace& space);
Result<std::vector<SourceInventoryEntry>> list_owner_sources(IndexStore& store, std::string_view owner);
Status delete_source(IndexStore& store, const MemorySpace& space, std::string_view id);
Status set_source_grant(IndexStore& store, const MemorySpace& space, std::string_view id, std::string_view principal,
                        bool add);
Result<std::vector<std::string>> list_source_grants(IndexStore& store, const MemorySpace& space, std::string_view id);
Status set_remote_reasoning(IndexStore& store, const MemorySpace& space, std::string_view id, bool allowed);
Result<std::uint64_t> count_unembedded_chunks(IndexStore& store, std::int64_t generation, std::string_view owner);
Result<std::vector<PendingChunk>> list_unembedded_chunks(IndexStore& store, std::int64_t generation,
                                                         std::string_view owner, std::uint64_t limit);

// The list-and-search visibility test over `sources s`, with the owner, the
// local-owner flag and the grantees bound in that order.
inline constexpr const char* kListedSourceSql =
    "(s.owner=? OR (? AND substr(s.owner,1,7)<>'tamsel:') OR EXISTS(SELECT 1 FROM grants g WHERE g.source_id=s.id "
    "AND g.principal IN(SELECT value FROM json_each(?))))";

}  // namespace cvn::retrieval

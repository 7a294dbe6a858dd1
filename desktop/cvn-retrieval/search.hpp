#pragma once
// One search of the retrieval index for one memory space: a keyword score
// from the full-text index, a vector similarity against the owner's active
// generation, both ranks fused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/memory_space.hpp"
#include "cvn-retrieval/sources.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kExactIndexLimit =
    "The authorized candidate set exceeds the configured exact-index limit. Narrow the source selection.";
inline constexpr std::uint64_t kMaxCandidates = 25000;
inline constexpr std::uint64_t kMaxHits = 50;
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxQueryTokens = 64;
inline constexpr std::size_t kExcerptChars = 480;

struct RetrievalHit {
  std::string external_id;
  std::string source_id;
  std::string chunk_id;
  std::string owner;
  SourceKind kind = SourceKind::knowledge;
  std::string title;
  std::string excerpt;
  SourceRef reference;
  double score = 0;
  double keyword_score = 0;
  std::optional<double> semantic_score;
  std::string mode;  // "hybrid" or "keyword"
  std::string content_hash;
  bool allow_remote_reasoning = false;

  static constexpr auto record() {
    using H = RetrievalHit;
    return cvn::record<H>("RetrievalHit", cvn::field("externalId", &H::external_id),
                          cvn::field("sourceId", &H::source_id), cvn::field("chunkId", &H::chunk_id),
                          cvn::field("owner", &H::owner), cvn::field("kind", &H::kind),
                          cvn::field("title", &H::title), cvn::field("excerpt", &H::excerpt),
                          cvn::field("reference", &H::reference), cvn::field("score", &H::score),
                          cvn::field("keywordScore", &H::keyword_score),
                          cvn::field("semanticScore", &H::semantic_score), cvn::field("mode", &H::mode),
                          cvn::field("contentHash", &H::content_hash),
                          cvn::field("allowRemoteReasoning", &H::allow_remote_reasoning));
  }
};

// The hits, and beside them a notice when the visible set was larger than
// the candidate limit: the hits are then full-text matches only.
struct SearchAnswer {
  std::vector<RetrievalHit> hits;
  std::optional<std::string> notice;
};

Result<SearchAnswer> retrieval_search(IndexStore& store, const MemorySpace& space, std::string_view query,
                                      const std::vector<EmbeddingVector>& query_vectors, std::uint64_t limit,
                                      std::uint64_t candidate_limit);

// Maximal runs of Unicode letters and digits.
std::vector<std::string> search_tokens(std::string_view text);
// The full Unicode lower-case mapping.
std::string full_lowercase(std::string_view text);
// Share of the query's distinct tokens found in the text, plus 2 when the
// whole query occurs in it.
double lexical_score(std::string_view query, std::string_view text);

// The query's side of lexical_score, prepared once per search.
class LexicalQuery {
 public:
  explicit LexicalQuery(std::string_view query);
  double score(std::string_view text) const;

 private:
  std::string lowered_;
  // Each distinct token with its place in the count of matches.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> tokens_;
  std::string phrase_;
};
// The chunk body, or a 480-character window of it near the query's first word.
std::string search_excerpt(std::string_view query, std::string_view body);

}  // namespace cvn::retrieval

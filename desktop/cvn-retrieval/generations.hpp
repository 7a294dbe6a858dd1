#pragma once
// Embedding generations: one set of chunk vectors of one owner under one
// embedding configuration, filled beside the active one and switched to
// only when complete.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "cvn-retrieval/contract.hpp"
#include "cvn-retrieval/index_store.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kDocumentRolesOnly = "Corpus vectors must have document roles.";
inline constexpr std::string_view kIncompatibleGeneration =
    "Index generation owner or embedding configuration is incompatible.";
inline constexpr std::string_view kIncompleteGeneration =
    "Index generation is incomplete; keyword retrieval remains available.";
inline constexpr std::string_view kGenerationNotWritable = "Index generation is not writable by this worker.";
inline constexpr std::string_view kNoPriorGeneration = "No prior complete generation is available.";

// The fingerprint a generation is made under: the space's, with the
// retrieval task family whatever the role, so document and code vectors of
// one configuration share a generation.
std::string generation_fingerprint(const EmbeddingSpace& space);

Result<std::int64_t> create_generation(IndexStore& store, std::string_view owner, std::string_view fingerprint);
Status store_corpus_vector(IndexStore& store, std::string_view owner, std::int64_t generation,
                           std::string_view chunk_id, const EmbeddingVector& vector);
Status finish_generation(IndexStore& store, std::string_view owner, std::int64_t generation);
Status roll_back_generation(IndexStore& store, std::string_view owner);
Result<bool> has_active_generation(IndexStore& store, std::string_view owner);

}  // namespace cvn::retrieval

#pragma once
// Reading the vectors out of a provider's batch embedding reply: Gemini's
// "embeddings" list (one entry per input, in order) and the "data" list of
// an OpenAI-compatible reply (entries carrying their batch index). The first
// entry that fails is the whole result.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::providers {

inline constexpr std::string_view kMissingValues = "Missing embedding values.";
inline constexpr std::string_view kValuesOutsideLimit = "Embedding dimensions are outside the validation limit.";
inline constexpr std::string_view kValuesNotFinite = "Embedding values must be finite numbers.";
inline constexpr std::string_view kBadBatchIndex = "Missing or invalid batch index.";

// An array of 1 to 8192 finite numbers (integers converted).
Result<std::vector<double>> read_embedding_values(const boost::json::value* values);
// The "values" of each entry, in entry order.
Result<std::vector<std::vector<double>>> read_embedding_entries(const boost::json::array& entries);
// (index, "embedding") of each entry, in entry order; the index a whole
// number without fraction, exponent or sign.
Result<std::vector<std::pair<std::uint64_t, std::vector<double>>>> read_indexed_embedding_entries(
    const boost::json::array& entries);

}  // namespace cvn::providers

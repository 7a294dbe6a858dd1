#pragma once
// What a vector is and where it came from. Every embedding carries the
// contract it was made under (runtime, model, revision, model file,
// tokenizer, preprocessing, pooling, task family, size, normalisation) and
// the contract's fingerprint; vectors are compared only within one
// fingerprint. Pure functions of their arguments: no files, clock or state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::retrieval {

enum class TaskRole : std::uint8_t { retrieval_query, retrieval_document, code_query, code_document, similarity };

constexpr auto record_enum(TaskRole) {
  return cvn::enum_names<TaskRole>({{TaskRole::retrieval_query, "retrieval_query"},
                                    {TaskRole::retrieval_document, "retrieval_document"},
                                    {TaskRole::code_query, "code_query"},
                                    {TaskRole::code_document, "code_document"},
                                    {TaskRole::similarity, "similarity"}});
}

// One part of an input, tagged by `kind` on the wire. Only the members of
// its kind mean anything.
struct InputPart {
  enum class Kind { text, image, audio, video };
  Kind kind = Kind::text;
  std::string content;               // text
  std::optional<std::string> title;  // text
  std::string source_id;             // image, audio, video
  std::uint64_t start_ms = 0;        // audio, video
  std::uint64_t end_ms = 0;          // audio, video
  float frames_per_second = 0;       // video
  bool include_audio = false;        // video

  static InputPart text(std::string content, std::optional<std::string> title = std::nullopt);
  static InputPart image(std::string source_id);
  static InputPart audio(std::string source_id, std::uint64_t start_ms, std::uint64_t end_ms);
  static InputPart video(std::string source_id, std::uint64_t start_ms, std::uint64_t end_ms, float fps,
                         bool include_audio);

  friend bool operator==(const InputPart&, const InputPart&) = default;
};

constexpr auto record_enum(InputPart::Kind) {
  using K = InputPart::Kind;
  return cvn::enum_names<K>({{K::text, "text"}, {K::image, "image"}, {K::audio, "audio"}, {K::video, "video"}});
}

struct EmbeddingInput {
  std::vector<InputPart> parts;
  TaskRole role = TaskRole::retrieval_document;

  friend bool operator==(const EmbeddingInput&, const EmbeddingInput&) = default;

  static constexpr auto record() {
    return cvn::record<EmbeddingInput>("EmbeddingInput", cvn::field("parts", &EmbeddingInput::parts, cvn::required),
                                       cvn::field("role", &EmbeddingInput::role, cvn::required))
        .refuse_unknown_keys();
  }
};

// The contract record.
struct EmbeddingSpace {
  std::uint32_t contract_version = 1;
  std::string backend;
  std::string model;
  std::string model_revision;
  std::string artifact_sha256;
  std::string tokenizer_revision;
  std::string preprocessing;
  std::string pooling_projection;
  std::string task_family;
  std::uint64_t dimensions = 0;
  std::string normalization;

  friend bool operator==(const EmbeddingSpace&, const EmbeddingSpace&) = default;

  static constexpr auto record() {
    using S = EmbeddingSpace;
    return cvn::record<S>("EmbeddingSpace", cvn::field("contractVersion", &S::contract_version, cvn::required),
                          cvn::field("backend", &S::backend, cvn::required),
                          cvn::field("model", &S::model, cvn::required),
                          cvn::field("modelRevision", &S::model_revision, cvn::required),
                          cvn::field("artifactSha256", &S::artifact_sha256, cvn::required),
                          cvn::field("tokenizerRevision", &S::tokenizer_revision, cvn::required),
                          cvn::field("preprocessing", &S::preprocessing, cvn::required),
                          cvn::field("poolingProjection", &S::pooling_projection, cvn::required),
                          cvn::field("taskFamily", &S::task_family, cvn::required),
                          cvn::field("dimensions", &S::dimensions, cvn::required),
                          cvn::field("normalization", &S::normalization, cvn::required))
        .refuse_unknown_keys();
  }
};

// One computed vector. Written with a non-finite value as null.
struct EmbeddingVector {
  std::vector<double> values;
  EmbeddingSpace space;
  std::string fingerprint;
  TaskRole role = TaskRole::retrieval_document;

  friend bool operator==(const EmbeddingVector&, const EmbeddingVector&) = default;

  static constexpr auto record() {
    using V = EmbeddingVector;
    return cvn::record<V>("EmbeddingVector", cvn::field("values", &V::values, cvn::required),
                          cvn::field("space", &V::space, cvn::required),
                          cvn::field("fingerprint", &V::fingerprint, cvn::required),
                          cvn::field("role", &V::role, cvn::required));
  }
};

// The on-device model's identity.
inline constexpr std::string_view kNativeSdkVersion = "0.18.0";
inline constexpr std::string_view kNativeModel = "google/embeddinggemma-2/text-270m";
inline constexpr std::string_view kNativeModelRevision = "9be6e8b90982095dc05c2bd162e4b954ee4dbac7";
inline constexpr std::size_t kNativeDimensions = 768;
inline constexpr std::size_t kMaxDimensions = 8192;
inline constexpr std::string_view kFingerprintPrefix = "cvn-embedding-v1:";

inline constexpr std::string_view kUnsupportedNativeSize =
    "EmbeddingGemma 2 supports 768, 512, 256 or evaluated text-only 128 dimensions.";
inline constexpr std::string_view kPartCount = "An embedding requires 1–32 input parts.";
inline constexpr std::string_view kTextPart = "Text input is empty or too large; segment the source first.";
inline constexpr std::string_view kImagePart = "An authorized image source is required.";
inline constexpr std::string_view kAudioPart = "Audio requires an authorized source and a bounded range.";
inline constexpr std::string_view kVideoPart = "Video requires a bounded authorized segment and 0.1–4 frames/second.";
inline constexpr std::string_view kNonFinite = "The embedding contains missing or non-finite values.";
inline constexpr std::string_view kZeroNorm = "The embedding has zero norm.";
inline constexpr std::string_view kMatryoshka =
    "Native output must contain 768 finite values before Matryoshka truncation.";
inline constexpr std::string_view kIncompatible =
    "Embedding result has incompatible dimensions, contract or task family.";
inline constexpr std::string_view kObsoleteContract = "Stored embedding contract is invalid or obsolete.";
inline constexpr std::string_view kNotUnit = "Stored embedding is not a finite unit vector.";
inline constexpr std::string_view kWrongCount = "Embedding provider returned the wrong result count.";
inline constexpr std::string_view kBadIndices = "Embedding provider returned duplicate or out-of-range indices.";
inline constexpr std::string_view kOmittedIndex = "Embedding provider omitted a batch index.";

// "cvn-embedding-v1:" and the SHA-256 of the space's compact JSON.
std::string embedding_fingerprint(const EmbeddingSpace& space);
// "search-v1", "code-retrieval-v1" or "similarity-v1".
std::string_view task_family_for_role(TaskRole role);
// The on-device contract for 768, 512, 256 or 128 values (the model digest
// is the build's pinned one).
Result<EmbeddingSpace> local_embedding_space(std::uint64_t dimensions, TaskRole role);
Status validate_embedding_input(const EmbeddingInput& input);
// The text the on-device model is given for the role.
std::string format_native_task_text(std::string_view text, const std::optional<std::string>& title, TaskRole role);
// Scales to unit length in place: divided by the largest magnitude first,
// then by the norm.
Status normalize_embedding(std::vector<double>& values);
// The first n of the model's 768 values, normalised.
Result<std::vector<double>> truncate_native_output(std::vector<double> values, std::uint64_t n);
// The only way a new vector is made.
Result<EmbeddingVector> make_embedding_vector(std::vector<double> values, const EmbeddingSpace& space, TaskRole role);
Status validate_stored_vector(const EmbeddingVector& vector);
// (position in the batch, values) as a provider answered them → vectors in
// input order.
Result<std::vector<EmbeddingVector>> assemble_provider_batch(std::vector<std::pair<std::uint64_t, std::vector<double>>> results,
                                                             std::size_t count, const EmbeddingSpace& space,
                                                             TaskRole role);

}  // namespace cvn::retrieval

namespace cvn {

// `kind` first, then the kind's members; unknown keys are ignored.
template <>
struct RecordValue<retrieval::InputPart> {
  static Result<retrieval::InputPart> read(const boost::json::value& v);
  static boost::json::value write(const retrieval::InputPart& part);
};

}  // namespace cvn

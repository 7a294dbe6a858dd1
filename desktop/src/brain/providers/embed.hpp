#pragma once
// Turning texts into vectors with the embedding backend the person chose:
// the on-device queue one text at a time, or a remote provider in batches of
// at most 96, one request at a time. Every vector carries its contract.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/hosted_call.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/settings/embedding_settings.hpp"
#include "common/not_built.hpp"
#include "common/outcome.hpp"
#include "cvn-retrieval/contract.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::providers {

inline constexpr std::string_view kKeywordSelected = "Keyword search is selected.";
inline constexpr std::string_view kEmbedCountMismatch = "Embedding result count does not match the batch.";
inline constexpr std::string_view kGeminiNoBatch = "Gemini returned no batch.";
inline constexpr std::string_view kMissingBatch = "Missing embedding batch.";
inline constexpr std::string_view kCloudSpaceUnverified =
    "Cloud embeddings did not identify a verified vector space. Keyword search remains available; update the "
    "server before rebuilding.";
inline constexpr std::size_t kEmbedBatchSize = 96;

struct EmbeddedBatch {
  std::vector<std::vector<double>> value_lists;
  std::string settings_model;
  std::vector<retrieval::EmbeddingVector> vectors;
};

// A sentence, or cancelled when the token stopped a remote request.
using EmbedOutcome = Outcome<EmbeddedBatch>;

// The neighbours embed_texts reaches.
struct EmbedLinks {
  // The retrieval service's on-device queue (interactive work).
  std::function<boost::asio::awaitable<Result<retrieval::EmbeddingVector>>(
      retrieval::EmbeddingInput, brain::EmbeddingSettings, rt::CancelToken)>
      queue_local_embedding;
  // The bearer token of the cloud sign-in.
  std::function<boost::asio::awaitable<Result<std::string>>()> cloud_token;
};

// One call: the settings store, the HTTP client and the endpoints come from
// `env`; `cancel` stops it.
struct EmbedCall {
  const ModelCallEnv* env = nullptr;
  EmbedLinks links;
  rt::CancelToken cancel;
  HostedCallLimits limits{60'000, 60'000, 2};
};

// The task type text as a role: "RETRIEVAL_QUERY", "CODE_RETRIEVAL_QUERY",
// "CODE_RETRIEVAL_DOCUMENT", else a retrieval document.
retrieval::TaskRole role_for_task_type(std::string_view task_type);

boost::asio::awaitable<EmbedOutcome> embed_texts(const EmbedCall& call, std::vector<std::string> texts,
                                                 std::string task_type);

// The contract of a remote vector; `identity` names the endpoint.
retrieval::EmbeddingSpace remote_embedding_space(const brain::EmbeddingSettings& settings, std::uint64_t dimensions,
                                                 retrieval::TaskRole role, std::string_view identity);
// The values in position order, each scaled to unit length.
Result<std::vector<std::vector<double>>> validate_provider_batch(
    std::vector<std::pair<std::uint64_t, std::vector<double>>> results, std::size_t batch_size,
    std::uint64_t dimensions);
Result<std::vector<std::vector<double>>> read_openai_embedding_batch(const boost::json::value& answer,
                                                                     std::size_t batch_size, std::uint64_t dimensions);
boost::json::array gemini_batch_requests(const std::vector<std::string>& texts,
                                         const brain::EmbeddingSettings& settings, std::string_view task_type);

}  // namespace cvn::providers

namespace cvn::providers {

// The neighbours of the program's embed_texts, kept in the brain's hook slot.
struct EmbeddingHooks {
  std::function<boost::asio::awaitable<Result<retrieval::EmbeddingVector>>(
      brain::Brain&, retrieval::EmbeddingInput, brain::EmbeddingSettings, rt::CancelToken)>
      queue_local_embedding = common::not_built("queue_local_embedding", "The local embedding queue");
  // Until the cloud link fills it: the stored cloud session's access token.
  std::function<boost::asio::awaitable<Result<std::string>>(brain::Brain&)> cloud_token;
};
EmbeddingHooks initial_hooks(std::type_identity<EmbeddingHooks>);

// embed_texts for the program: the brain's store, HTTP client and hooks;
// `cancel` is the caller's current embedding token.
boost::asio::awaitable<EmbedOutcome> embed_texts(std::shared_ptr<brain::Brain> brain, std::vector<std::string> texts,
                                                 std::string task_type, rt::CancelToken cancel);

}  // namespace cvn::providers

#pragma once
// The embedding worker: the program started with --cvn-embedding-worker
// loads the on-device runtime, says it is ready, then answers one request
// line after another on its standard input and output until the input ends.
#include <cstdint>
#include <filesystem>

#include "cvn-retrieval/native_runtime.hpp"
#include "cvn-retrieval/worker_messages.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kNeeds128Consent = "128-dimensional embeddings require explicit text evaluation.";

struct WorkerStreams {
  int in = 0;
  int out = 1;
};

// 0 at the end of the input; 1 after a load failure, a read or write
// failure, or an over-long line.
int embedding_worker_main(const std::filesystem::path& runtime_path, const std::filesystem::path& model_path,
                          std::int32_t threads, const EmbeddingPins& pins = embedding_pins(),
                          WorkerStreams streams = {});

WorkerReply embed_worker_request(NativeEmbeddingRuntime& runtime, const WorkerRequest& request);

}  // namespace cvn::retrieval

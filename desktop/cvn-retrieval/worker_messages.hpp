#pragma once
// The JSON lines between the program and its embedding worker: one ready
// line from the worker, then one request line and one reply line per
// embedding. Both sides read and write these records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "cvn-retrieval/contract.hpp"

namespace cvn::retrieval {

// A request line may hold this many bytes, its line feed included.
inline constexpr std::size_t kWorkerFrameLimit = 131072;
// The parent accepts reply lines of at most this many bytes.
inline constexpr std::size_t kWorkerReplyLimit = 262144;

inline constexpr std::string_view kInvalidRequest = "Invalid embedding request.";
inline constexpr std::string_view kFrameLimit = "Embedding request exceeds the worker frame limit.";

struct WorkerRequest {
  std::uint64_t request_id = 0;
  EmbeddingInput input;
  std::uint64_t dimensions = 0;
  bool text128_evaluated = false;

  static constexpr auto record() {
    using R = WorkerRequest;
    return cvn::record<R>("Request", cvn::field("requestId", &R::request_id, cvn::required),
                          cvn::field("input", &R::input, cvn::required),
                          cvn::field("dimensions", &R::dimensions, cvn::required),
                          cvn::field("text128Evaluated", &R::text128_evaluated, cvn::required))
        .refuse_unknown_keys();
  }
};

// Null counts as absent for `vector` and `error`; other keys are skipped.
struct WorkerReply {
  std::uint64_t request_id = 0;
  std::optional<EmbeddingVector> vector;
  std::optional<std::string> error;

  static constexpr auto record() {
    using R = WorkerReply;
    return cvn::record<R>("Response", cvn::field("requestId", &R::request_id, cvn::required),
                          cvn::field("vector", &R::vector), cvn::field("error", &R::error));
  }
};

// Compact JSON and one line feed.
std::string request_line(const WorkerRequest& request);
std::string reply_line(const WorkerReply& reply);
// The reply to an over-long line: `requestId` 0 and the limit text only.
std::string frame_limit_line();
std::string ready_line();
std::string load_failure_line(std::string_view error);

// One request line (its line feed included), or the reader's message.
Result<WorkerRequest> read_request_line(std::string_view line);
Result<WorkerReply> read_reply_line(std::string_view line);

}  // namespace cvn::retrieval

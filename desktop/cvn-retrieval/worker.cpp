#include "cvn-retrieval/worker.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"

namespace cvn::retrieval {

namespace {

// Reads lines of at most a given length from a descriptor, keeping what it
// read past a line for the next one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Up to and including the next line feed, but never more than `limit`
  // bytes; what the input held before its end when it has no line feed;
  // empty at the end of input. False on a read error.
  bool read_line(std::size_t limit, std::string& line) {
    line.clear();
    for (;;) {
      const std::size_t room = limit - line.size();
      const std::size_t scan = std::min(room, buf_.size());
      if (const auto lf = buf_.find('\n'); lf != std::string::npos && lf < scan) {
        line.append(buf_, 0, lf + 1);
        buf_.erase(0, lf + 1);
        return true;
      }
      line.append(buf_, 0, scan);
      buf_.erase(0, scan);
      if (line.size() >= limit || eof_) return true;
      char chunk[16384];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) eof_ = true;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

bool write_all(int fd, std::string_view bytes) { return common::write_all_fd(fd, bytes) == 0; }

WorkerReply failed(std::uint64_t id, std::string text) {
  WorkerReply r;
  r.request_id = id;
  r.error = std::move(text);
  return r;
}

}  // namespace

WorkerReply embed_worker_request(NativeEmbeddingRuntime& runtime, const WorkerRequest& request) {
  const auto id = request.request_id;
  if (request.dimensions == 128 && !request.text128_evaluated) return failed(id, std::string(kNeeds128Consent));
  auto space = local_embedding_space(request.dimensions, request.input.role);
  if (!space) return failed(id, std::move(space).error());
  auto native = native_embed_text(runtime, request.input);
  if (!native) return failed(id, std::move(native).error());
  auto cut = truncate_native_output(std::move(*native), request.dimensions);
  if (!cut) return failed(id, std::move(cut).error());
  auto vector = make_embedding_vector(std::move(*cut), *space, request.input.role);
  if (!vector) return failed(id, std::move(vector).error());
  WorkerReply r;
  r.request_id = id;
  r.vector = std::move(*vector);
  return r;
}

int embedding_worker_main(const std::filesystem::path& runtime_path, const std::filesystem::path& model_path,
                          std::int32_t threads, const EmbeddingPins& pins, WorkerStreams streams) {
  // A parent that went away shows as a failed write, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  auto runtime = load_native_embedding_runtime(runtime_path, model_path, threads, pins);
  if (!runtime) {
    write_all(streams.out, load_failure_line(runtime.error()));
    return 1;
  }
  if (!write_all(streams.out, ready_line())) return 1;
  LineReader reader(streams.in);
  std::string line;
  for (;;) {
    if (!reader.read_line(kWorkerFrameLimit, line)) return 1;
    if (line.empty()) return 0;
    if (line.back() != '\n') {
      write_all(streams.out, frame_limit_line());
      return 1;
    }
    auto request = read_request_line(line);
    const WorkerReply reply = request ? embed_worker_request(*runtime, *request) : failed(0, std::string(kInvalidRequest));
    if (!write_all(streams.out, reply_line(reply))) return 1;
  }
}

}  // namespace cvn::retrieval

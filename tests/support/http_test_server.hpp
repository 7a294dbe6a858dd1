#pragma once
// A real HTTP/1.1 server on 127.0.0.1 whose replies follow a script. It runs
// on its own thread, so tests of blocking and of asynchronous code can use it
// alike. Every request is recorded with its headers in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvn::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // First value of a header, case-insensitive; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One scripted reply.
struct ScriptedReply {
  enum class Framing {
    length,   // Content-Length of the whole body
    chunked,  // Transfer-Encoding: chunked, one HTTP chunk per piece
    close,    // no length: the body ends when the server closes the connection
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Framing framing = Framing::length;
  // The body as pieces, each written to the socket on its own (so a piece may
  // end inside a UTF-8 character or between CR and LF).
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};        // before every piece after the first
  std::chrono::milliseconds stall_before_head{0};  // after the request was read
  std::chrono::milliseconds stall_after_head{0};   // before the first piece
  // Reset the connection (TCP RST) after this many pieces were written.
  std::optional<std::size_t> reset_after_pieces;
  bool close_after = false;  // close the connection after this reply
  // Bytes of a file sent after the pieces, read from disk as they go out, so
  // a large body never sits in memory.
  struct FileBody {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  std::optional<FileBody> file_body;

  static ScriptedReply text(int status, std::string body,
                            std::string content_type = "text/plain; charset=utf-8");
  static ScriptedReply json(int status, std::string body);
  // A server-sent event stream: text/event-stream, chunked, one piece per event text.
  static ScriptedReply sse(std::vector<std::string> pieces,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  ScriptedReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

class ScriptedHttpServer {
 public:
  using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "/") const;

  // Replies are used in the order they were queued; when the queue is empty the
  // responder answers, and without one the reply is 404.
  void enqueue(ScriptedReply reply);
  void set_responder(Responder responder);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connections_accepted() const;
  // Waits until at least n requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cvn::test

#pragma once
// The maker's cloud service on loopback for the cloud units' tests: HTTP
// routes and the device socket "/api/agent" on one real net::HttpServer.
// Every request and every frame from the computer is recorded; frames can
// be pushed to the open sockets, and upgrades refused with a chosen status.
// Units add their routes in their tests.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.hpp"

namespace cvn::test {

struct CloudReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Held back this long before the head goes out (a hung endpoint).
  std::chrono::milliseconds stall{0};

  static CloudReply json(int status, std::string body) { return CloudReply{status, std::move(body)}; }
};

struct CloudRequest {
  std::string method;
  std::string target;
  net::Headers headers;
  std::string body;
  std::string header(std::string_view name) const;
};

class FakeCloud {
 public:
  using Route = std::function<CloudReply(const CloudRequest&)>;

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>": the value of the setting cloud.baseUrl.
  std::string base() const;

  // "POST /api/devices/token"; a path ending in "*" matches every path that
  // starts with what comes before it. Queued replies go first, in order,
  // then the route's answer; an unknown request gets 404.
  void route(std::string method_and_path, Route route);
  void always(std::string method_and_path, CloudReply reply);
  void queue(std::string method_and_path, CloudReply reply);

  std::vector<CloudRequest> requests() const;
  // The requests to one "METHOD path" (exact, query included).
  std::vector<CloudRequest> requests_to(std::string_view method_and_path) const;
  // Waits until `count` requests to it have come; false after the limit.
  bool wait_for_requests(std::string_view method_and_path, std::size_t count) const;

  // ---- the device socket
  // The next `times` upgrades (every one when negative) answer `status`.
  void refuse_upgrades(int status, int times = -1);
  void accept_upgrades();
  // Upgrade attempts so far, and the Authorization header of each.
  std::size_t upgrade_attempts() const;
  std::vector<std::string> upgrade_authorizations() const;
  std::vector<std::chrono::steady_clock::time_point> upgrade_times() const;
  // Sockets accepted so far, and those open now.
  std::size_t sockets_accepted() const;
  std::size_t sockets_open() const;
  // Text frames from the computer, per accepted socket (in order of acceptance).
  std::vector<std::string> frames(std::size_t socket) const;
  std::vector<std::string> all_frames() const;
  // Waits until the socket has sent `count` frames; false after the limit.
  bool wait_for_frames(std::size_t socket, std::size_t count) const;
  // Sends a text frame on every open socket.
  void push(std::string frame);
  // Closes every open socket with a close frame.
  void close_sockets();

  struct State;
  struct Server;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

}  // namespace cvn::test

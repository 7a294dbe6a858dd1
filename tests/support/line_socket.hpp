#pragma once
// A blocking TCP connection read by lines and by byte counts, for the test
// peers that speak line protocols (IMAP). Every wait is bounded.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::test {

class LineSocket {
 public:
  LineSocket() = default;
  explicit LineSocket(int fd) : fd_(fd) {}
  LineSocket(LineSocket&& o) noexcept;
  LineSocket& operator=(LineSocket&& o) noexcept;
  ~LineSocket();

  // Connects to 127.0.0.1:port; an empty socket on failure.
  static LineSocket connect_loopback(std::uint16_t port);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // One line with its CR LF; false when the peer closed, on error or time-out.
  bool read_line(std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool read_exact(std::size_t n, std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Whatever is ready (up to 64 KiB), waiting at most `limit`; false when closed.
  bool read_some(std::string& out, std::chrono::milliseconds limit);
  bool write_all(std::string_view bytes);
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buf_;
};

// A loopback listening socket on a free port.
int listen_loopback(std::uint16_t& port);
// A port free at the time of asking (for servers that must be told one).
std::uint16_t free_loopback_port();

}  // namespace cvn::test

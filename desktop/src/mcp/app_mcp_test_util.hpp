#pragma once
// A brain whose app MCP server runs on a free loopback port, and a raw
// client that sends bytes and reads the whole answer until the server closes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <string_view>

#include "brain/brain_test_util.hpp"
#include "mcp/app_mcp_lifecycle.hpp"
#include "store/shortcuts.hpp"
#include "support/eventually.hpp"

namespace cvn::mcp::test {

namespace asio = boost::asio;
using asio::ip::tcp;

inline std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct RawReply {
  std::string bytes;  // everything the server sent before closing
  int status() const { return bytes.size() > 12 ? std::stoi(bytes.substr(9, 3)) : 0; }
  std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
  std::string body() const {
    auto at = bytes.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : bytes.substr(at + 4);
  }
};

// A connected socket whose reads give up after 20 s, so a failing test ends.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    timeval tv{20, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  void close_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  RawReply read_all() {
    RawReply r;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(socket_.native_handle(), buf, sizeof buf, 0);
      if (n <= 0) break;
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

inline RawReply round_trip(std::uint16_t port, std::string_view bytes) {
  RawClient c(port);
  c.send(bytes);
  return c.read_all();
}

inline std::string post(std::string_view token, std::string_view body, std::string_view extra_headers = "") {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(token) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

struct ServerFixture : brain::test::BrainFixture {
  std::uint16_t port = free_port();

  AppMcpServerSlot &slot() { return brain->state<AppMcpServerSlot>(); }
  void settings(boost::json::object s) { store::write_local_store_value(*store, "settings", s); }
  void enable(std::uint16_t p) { settings(boost::json::object{{"mcpServerEnabled", true}, {"mcpServerPort", p}}); }
  boost::json::value state() { return store::read_local_store_value(*store, "mcpServer"); }
  std::string token() { return std::string(state().at("token").as_string()); }
  // Waits for the record of the listener on `p`: listening or failed.
  bool recorded_start(std::uint16_t p) {
    return cvn::test::eventually([&] {
      auto s = state();
      return s.is_object() && s.as_object().contains("listening") && s.at("port").to_number<double>() == p &&
             s.at("enabled").as_bool();
    });
  }
  bool listening() {
    auto s = state();
    return s.is_object() && s.as_object().contains("listening") && s.at("listening").as_bool();
  }
  // Starts the server on `port` and waits until it listens.
  void start() {
    enable(port);
    reconcile_app_mcp_server(*brain);
    ASSERT_TRUE(cvn::test::eventually([&] { return listening() && state().at("port").to_number<double>() == port; }));
  }
};

}  // namespace cvn::mcp::test

#pragma once
// Inside of a WebSocket connection, shared by the client and the server.
// Beast lives here, out of the public headers.
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "net/websocket.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"

namespace cvn::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// What the background reader hands to the readers of the connection.
struct WsShared {
  std::mutex mu;
  rt::Notify incoming;   // a message arrived or the connection ended
  rt::Notify room;       // the inbox has room again
  rt::Notify pong;       // a pong arrived or the connection ended
  rt::Notify send_free;  // the sending slot was given back
  std::deque<WsMessage> inbox;
  bool ended = false;
  WsClosed closed;    // valid once ended, when `error` is empty
  std::string error;  // why reading failed
  std::uint64_t pongs = 0;
  bool sending = false;  // one message goes out at a time
};

inline constexpr std::size_t kInboxCap = 1024;  // messages held before the reader waits

class WsConn : public std::enable_shared_from_this<WsConn> {
 public:
  explicit WsConn(asio::any_io_executor strand) : strand(std::move(strand)) {}
  virtual ~WsConn() = default;

  const std::shared_ptr<WsShared> shared = std::make_shared<WsShared>();
  const asio::any_io_executor strand;  // every stream operation runs here
  std::string subprotocol;
  std::shared_ptr<void> keep;  // what the stream needs alive (the TLS context)

  // Strand only.
  virtual asio::awaitable<beast::error_code> write(bool binary, std::string data) = 0;
  virtual asio::awaitable<beast::error_code> ping() = 0;
  virtual asio::awaitable<beast::error_code> close(int code, std::string reason) = 0;
  virtual void drop() = 0;
  virtual void start_reading() = 0;
};

inline WsClosed closed_of(const websocket::close_reason& r) {
  if (r.code == websocket::close_code::none) return WsClosed{1005, std::string(r.reason.c_str())};
  return WsClosed{static_cast<int>(r.code), std::string(r.reason.c_str())};
}

template <class Stream>
class WsConnT final : public WsConn {
 public:
  WsConnT(websocket::stream<Stream> s, std::size_t max_message)
      : WsConn(s.get_executor()), ws_(std::move(s)) {
    ws_.read_message_max(max_message);
  }

  websocket::stream<Stream>& stream() { return ws_; }

  asio::awaitable<beast::error_code> write(bool binary, std::string data) override {
    ws_.binary(binary);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return ec;
  }

  asio::awaitable<beast::error_code> ping() override {
    auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  asio::awaitable<beast::error_code> close(int code, std::string reason) override {
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    auto [ec] = co_await ws_.async_close(cr, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }

  void drop() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void start_reading() override {
    auto sh = shared;
    ws_.control_callback([sh](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      {
        std::lock_guard lk(sh->mu);
        ++sh->pongs;
      }
      sh->pong.notify_one();
    });
    auto self = std::static_pointer_cast<WsConnT>(shared_from_this());
    rt::spawn(strand, self->read_loop(self), "WebSocket reader");
  }

 private:
  // `self` keeps the connection alive while it is read. Should the reader
  // fail, those waiting for a message or a pong hear that the connection
  // ended rather than wait for ever; the failure goes on to be logged.
  asio::awaitable<void> read_loop(std::shared_ptr<WsConnT> self) {
    try {
      co_await self->read_messages();
    } catch (const std::exception& e) {
      end_with(fmt::format("WebSocket connection failed: {}", e.what()));
      throw;
    }
  }

  void end_with(std::string error) {
    {
      std::lock_guard lk(shared->mu);
      if (shared->ended) return;
      shared->ended = true;
      shared->error = std::move(error);
    }
    shared->incoming.notify_one();
    shared->pong.notify_one();
    drop();
  }

  asio::awaitable<void> read_messages() {
    auto sh = shared;
    for (;;) {
      for (;;) {
        {
          std::lock_guard lk(sh->mu);
          if (sh->inbox.size() < kInboxCap) break;
        }
        co_await sh->room.notified();
      }
      beast::flat_buffer buf;
      auto [ec, n] = co_await ws_.async_read(buf, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) {
        {
          std::lock_guard lk(sh->mu);
          if (sh->ended) co_return;  // our own close() already said how it ended
          sh->ended = true;
          if (ec == websocket::error::closed || ws_.reason().code != websocket::close_code::none) {
            // The peer's close frame came, even when answering it failed.
            sh->closed = closed_of(ws_.reason());
          } else if (ec == asio::error::eof || ec == asio::error::connection_reset ||
                     ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
                     ec == beast::error::timeout) {
            sh->closed = WsClosed{1006, {}};
          } else if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
            sh->error = "WebSocket message too large";
          } else {
            sh->error = fmt::format("WebSocket connection failed: {}", ec.message());
          }
        }
        sh->incoming.notify_one();
        sh->pong.notify_one();
        drop();
        co_return;
      }
      {
        std::lock_guard lk(sh->mu);
        sh->inbox.push_back(WsMessage{!ws_.got_text(), beast::buffers_to_string(buf.data())});
      }
      sh->incoming.notify_one();
    }
  }

  websocket::stream<Stream> ws_;
};

}  // namespace cvn::net::detail

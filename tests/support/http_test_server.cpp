#include "support/http_test_server.hpp"

#include <deque>
#include <fstream>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "net/http_types.hpp"

namespace cvn::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (net::iequals(n, name)) return v;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (net::iequals(h.first, name)) return true;
  }
  return false;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.pieces.push_back(std::move(body));
  return r;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::sse(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  ScriptedReply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.framing = Framing::chunked;
  r.pieces = std::move(pieces);
  r.piece_delay = delay;
  return r;
}

struct ScriptedHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<ScriptedReply> queue;
  Responder responder;
  std::vector<RecordedRequest> recorded;
  std::size_t accepted = 0;
  std::set<std::shared_ptr<tcp::socket>> sockets;  // touched on the io thread only

  ScriptedReply next_reply(const RecordedRequest& req) {
    std::unique_lock lock(mu);
    recorded.push_back(req);
    cv.notify_all();
    if (!queue.empty()) {
      ScriptedReply r = std::move(queue.front());
      queue.pop_front();
      return r;
    }
    if (responder) {
      Responder copy = responder;
      lock.unlock();
      return copy(req);
    }
    return ScriptedReply::text(404, "no scripted reply");
  }
};

namespace {

using State = ScriptedHttpServer::State;

std::string head_text(const ScriptedReply& r) {
  std::string reason(net::reason_phrase(r.status));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason.empty() ? "Unknown" : reason);
  for (const auto& [n, v] : r.headers) out += fmt::format("{}: {}\r\n", n, v);
  switch (r.framing) {
    case ScriptedReply::Framing::length: {
      std::size_t total = 0;
      for (const auto& p : r.pieces) total += p.size();
      if (r.file_body) total += r.file_body->length;
      out += fmt::format("Content-Length: {}\r\n", total);
      break;
    }
    case ScriptedReply::Framing::chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case ScriptedReply::Framing::close:
      break;
  }
  if (r.close_after || r.framing == ScriptedReply::Framing::close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) co_return;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Writes one reply; false when the connection must end afterwards.
asio::awaitable<bool> write_reply(tcp::socket& sock, const ScriptedReply& r, bool keep_alive) {
  co_await pause(r.stall_before_head);
  co_await asio::async_write(sock, asio::buffer(head_text(r)), asio::use_awaitable);
  co_await pause(r.stall_after_head);
  std::size_t written = 0;
  for (const auto& piece : r.pieces) {
    if (r.reset_after_pieces && written == *r.reset_after_pieces) break;
    if (written > 0) co_await pause(r.piece_delay);
    std::string out;
    if (r.framing == ScriptedReply::Framing::chunked) {
      if (piece.empty()) {
        ++written;
        continue;  // an empty chunk would end the body
      }
      out = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    } else {
      out = piece;
    }
    co_await asio::async_write(sock, asio::buffer(out), asio::use_awaitable);
    ++written;
  }
  if (r.file_body && !(r.reset_after_pieces && written >= *r.reset_after_pieces)) {
    std::ifstream in(r.file_body->path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(r.file_body->offset));
    std::string block(1 << 20, '\0');
    for (std::uint64_t left = r.file_body->length; left > 0 && in;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      in.read(block.data(), static_cast<std::streamsize>(n));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      std::string out = r.framing == ScriptedReply::Framing::chunked
                            ? fmt::format("{:x}\r\n{}\r\n", got, std::string_view(block.data(), got))
                            : block.substr(0, got);
      co_await asio::async_write(sock, asio::buffer(out), asio::use_awaitable);
      left -= got;
    }
  }
  if (r.reset_after_pieces && written >= *r.reset_after_pieces) {
    boost::system::error_code ec;
    sock.set_option(asio::socket_base::linger(true, 0), ec);
    sock.close(ec);
    co_return false;
  }
  if (r.framing == ScriptedReply::Framing::chunked) {
    co_await asio::async_write(sock, asio::buffer(std::string_view("0\r\n\r\n")),
                               asio::use_awaitable);
  }
  co_return keep_alive && !r.close_after && r.framing != ScriptedReply::Framing::close;
}

asio::awaitable<void> serve(State* st, std::shared_ptr<tcp::socket> sock) {
  boost::beast::flat_buffer buf;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(1 << 20);
      parser.body_limit(1ull << 32);
      co_await http::async_read(*sock, buf, parser, asio::use_awaitable);
      auto& msg = parser.get();
      RecordedRequest rec;
      rec.method = std::string(msg.method_string());
      rec.target = std::string(msg.target());
      for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = std::move(msg.body());
      bool keep_alive = msg.keep_alive();
      ScriptedReply reply = st->next_reply(rec);
      if (!co_await write_reply(*sock, reply, keep_alive)) break;
    }
  } catch (const std::exception&) {
    // The peer went away or the server is stopping.
  }
  boost::system::error_code ec;
  if (sock->is_open()) {
    sock->shutdown(tcp::socket::shutdown_send, ec);
    sock->close(ec);
  }
  st->sockets.erase(sock);
}

// Coroutines hold a plain pointer: the State outlives them, because its
// io_context (destroyed last) destroys every unfinished coroutine first.
asio::awaitable<void> accept_loop(State* st) {
  for (;;) {
    auto sock = std::make_shared<tcp::socket>(st->io);
    boost::system::error_code ec;
    co_await st->acceptor.async_accept(*sock, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!st->acceptor.is_open()) co_return;
      continue;
    }
    {
      std::lock_guard lock(st->mu);
      ++st->accepted;
    }
    sock->set_option(tcp::no_delay(true), ec);  // pieces go out as written
    st->sockets.insert(sock);
    asio::co_spawn(st->io, serve(st, sock), asio::detached);
  }
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer() : state_(std::make_shared<State>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  state_->thread = std::thread([st = state_.get()] { st->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  asio::post(state_->io, [st = state_.get()] {
    boost::system::error_code ec;
    st->acceptor.close(ec);
    for (const auto& s : st->sockets) s->close(ec);
  });
  // Coroutines still waiting (a stalled reply) are destroyed with the io_context.
  asio::post(state_->io, [st = state_.get()] { st->io.stop(); });
  state_->thread.join();
}

std::uint16_t ScriptedHttpServer::port() const { return state_->port; }

std::string ScriptedHttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", state_->port, path);
}

void ScriptedHttpServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(state_->mu);
  state_->queue.push_back(std::move(reply));
}

void ScriptedHttpServer::set_responder(Responder responder) {
  std::lock_guard lock(state_->mu);
  state_->responder = std::move(responder);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::size_t ScriptedHttpServer::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded.size();
}

std::size_t ScriptedHttpServer::connections_accepted() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->recorded.size() >= n; });
}

}  // namespace cvn::test

#include "mcp/studio_bridge_mode.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "context/app_configuration.hpp"

namespace asio = boost::asio;
namespace bj = boost::json;
using asio::ip::tcp;

namespace cvn::mcp {

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr std::string_view kClosed = "the app closed the connection";

std::mutex stdout_mutex;

void write_response(const bj::object& response) {
  std::string line = json::dump(response) + "\n";
  std::lock_guard lock(stdout_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

bj::object rpc_result_line(bj::value id, bj::value result) {
  return bj::object{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

bj::object rpc_error_line(bj::value id, std::int64_t code, std::string_view message) {
  return bj::object{
      {"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", bj::object{{"code", code}, {"message", message}}}};
}

using Reply = std::promise<std::optional<bj::object>>;

// One connection to the bridge, shared by every message thread.
struct BridgeConnection {
  asio::io_context io;
  tcp::socket socket{io};
  std::mutex write_mutex;
  std::atomic<std::int64_t> next_id{1};
  std::mutex waiting_mutex;
  std::map<std::int64_t, std::shared_ptr<Reply>> waiting;
  bool closed = false;

  ~BridgeConnection() {
    boost::system::error_code ec;
    socket.close(ec);
  }
};

// The only reader of the socket: hands each reply to its waiting request.
void bridge_reader(std::shared_ptr<BridgeConnection> c) {
  asio::streambuf buffer(1 << 24);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = asio::read_until(c->socket, buffer, '\n', ec);
    if (ec || n == 0) break;
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
    buffer.consume(n);
    auto parsed = json::parse(common::trim_unicode(line, common::InvalidBytes::keep));
    if (!parsed || !parsed->is_object()) continue;
    const auto* id = parsed->as_object().if_contains("id");
    std::int64_t key = -1;
    if (id && id->is_int64()) key = id->get_int64();
    if (id && id->is_uint64() && id->get_uint64() <= INT64_MAX) key = static_cast<std::int64_t>(id->get_uint64());
    if (key < 0) continue;
    std::shared_ptr<Reply> reply;
    {
      std::lock_guard lock(c->waiting_mutex);
      auto it = c->waiting.find(key);
      if (it == c->waiting.end()) continue;
      reply = std::move(it->second);
      c->waiting.erase(it);
    }
    reply->set_value(std::move(parsed->as_object()));
  }
  std::map<std::int64_t, std::shared_ptr<Reply>> dropped;
  {
    std::lock_guard lock(c->waiting_mutex);
    c->closed = true;
    dropped.swap(c->waiting);
  }
  for (auto& [id, reply] : dropped) reply->set_value(std::nullopt);
  boost::system::error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_both, ec);
}

Result<bj::value> bridge_request(BridgeConnection& c, std::string_view method, bj::value params) {
  const std::int64_t id = c.next_id.fetch_add(1);
  auto reply = std::make_shared<Reply>();
  auto arrived = reply->get_future();
  {
    std::lock_guard lock(c.waiting_mutex);
    if (c.closed) return fail(std::string(kClosed));
    c.waiting[id] = reply;
  }
  {
    std::string line = json::dump(bj::object{{"id", id}, {"method", method}, {"params", std::move(params)}}) + "\n";
    std::lock_guard lock(c.write_mutex);
    boost::system::error_code ec;
    asio::write(c.socket, asio::buffer(line), ec);
    if (ec) {
      std::lock_guard wl(c.waiting_mutex);
      c.waiting.erase(id);
      return fail("the app stopped listening: " + ec.message());
    }
  }
  std::optional<bj::object> answer = arrived.get();
  if (!answer) return fail(std::string(kClosed));
  if (const auto* error = answer->if_contains("error")) {
    if (error->is_object())
      if (const auto* m = error->as_object().if_contains("message"); m && m->is_string())
        return fail(std::string(m->as_string()));
    return fail("bridge error");
  }
  const auto* result = answer->if_contains("result");
  return result ? *result : bj::value(nullptr);
}

struct ConnectionSlot {
  std::mutex mutex;
  std::shared_ptr<BridgeConnection> connection;
};

Result<std::shared_ptr<BridgeConnection>> get_connection(ConnectionSlot& slot, std::uint16_t port,
                                                         const std::string& key) {
  std::lock_guard lock(slot.mutex);
  if (slot.connection) {
    std::lock_guard wl(slot.connection->waiting_mutex);
    if (!slot.connection->closed) return slot.connection;
  }
  auto c = std::make_shared<BridgeConnection>();
  // The connection limit: an asynchronous connect raced by the io_context's own clock.
  boost::system::error_code ec = asio::error::timed_out;
  c->socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                          [&ec](const boost::system::error_code& e) { ec = e; });
  c->io.run_for(kConnectLimit);
  if (!c->io.stopped()) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
    ec = asio::error::timed_out;
  }
  if (ec) return fail("cannot reach the app on port " + std::to_string(port) + ": " + ec.message());
  std::string auth = json::dump(bj::object{{"auth", key}}) + "\n";
  asio::write(c->socket, asio::buffer(auth), ec);
  if (ec) return fail("cannot write to the app: " + ec.message());
  std::thread(bridge_reader, c).detach();
  slot.connection = c;
  return c;
}

void handle_bridge_message(bj::value message, std::shared_ptr<ConnectionSlot> slot, std::uint16_t port,
                           std::string key) {
  if (!message.is_object() || !message.as_object().contains("id")) return;
  const auto& m = message.as_object();
  bj::value id = m.at("id");
  std::string method;
  if (const auto* v = m.if_contains("method"); v && v->is_string()) method = std::string(v->as_string());
  if (method == "ping") return write_response(rpc_result_line(id, bj::object{}));
  if (method == "initialize") {
    bj::object result{{"protocolVersion", "2024-11-05"},
                      {"capabilities", bj::object{{"tools", bj::object{}}}},
                      {"serverInfo", bj::object{{"name", "studio"}, {"version", context::app_version}}}};
    return write_response(rpc_result_line(id, std::move(result)));
  }
  if (method == "tools/list" || method == "tools/call") {
    auto connection = get_connection(*slot, port, key);
    if (!connection) return write_response(rpc_error_line(id, -32000, connection.error()));
    if (method == "tools/list") {
      auto reply = bridge_request(**connection, "tools/list", bj::object{});
      if (reply) return write_response(rpc_result_line(id, bridge_tools_result(*reply)));
      {
        std::lock_guard lock(slot->mutex);
        if (slot->connection == *connection) slot->connection.reset();
      }
      return write_response(rpc_error_line(id, -32000, reply.error()));
    }
    bj::value params = bj::object{};
    if (const auto* p = m.if_contains("params")) params = *p;
    auto reply = bridge_request(**connection, "tools/call", std::move(params));
    if (reply) return write_response(rpc_result_line(id, std::move(*reply)));
    bj::object failed{{"content", bj::array{bj::object{{"type", "text"}, {"text", reply.error()}}}}, {"isError", true}};
    return write_response(rpc_result_line(id, std::move(failed)));
  }
  write_response(rpc_error_line(id, -32601, "Method not found: " + method));
}

}  // namespace

bj::value bridge_tools_result(const bj::value& bridge_result) {
  bj::array tools;
  const bj::array* listed = nullptr;
  if (bridge_result.is_object())
    if (const auto* t = bridge_result.as_object().if_contains("tools"); t && t->is_array()) listed = &t->as_array();
  if (listed) {
    for (const auto& entry : *listed) {
      const bj::object* e = entry.is_object() ? &entry.as_object() : nullptr;
      const auto field = [e](std::string_view k) -> bj::value {
        const bj::value* v = e ? e->if_contains(k) : nullptr;
        return v ? *v : bj::value(nullptr);
      };
      // MCP clients refuse a whole list in which one tool has a name or a
      // description that is not text, so such an entry loses the field
      // (description) or is left out (name).
      bj::value name = field("name");
      if (!name.is_string()) continue;
      bj::value description = field("description");
      bj::value schema = field("input_schema");
      if (!schema.is_object()) schema = bj::object{{"type", "object"}, {"properties", bj::object{}}};
      bj::object tool{{"name", std::move(name)}};
      if (description.is_string()) tool["description"] = std::move(description);
      tool["inputSchema"] = std::move(schema);
      tools.push_back(std::move(tool));
    }
  }
  return bj::object{{"tools", std::move(tools)}};
}

void run_studio_mcp_bridge(std::uint16_t port, const std::string& key, std::istream& in) {
  auto slot = std::make_shared<ConnectionSlot>();
  std::string line;
  while (std::getline(in, line)) {
    if (!common::is_valid_utf8(line)) break;
    std::string trimmed = common::trim_unicode(line, common::InvalidBytes::keep);
    if (trimmed.empty()) continue;
    auto parsed = json::parse(trimmed);
    if (!parsed) {
      std::string note = "[studio-mcp] not JSON: " + trimmed + "\n";
      std::fwrite(note.data(), 1, note.size(), stderr);
      continue;
    }
    std::thread(handle_bridge_message, std::move(*parsed), slot, port, key).detach();
  }
}

}  // namespace cvn::mcp

#include "mcp/studio_bridge_server.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "brain/hook_slot.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "mcp/studio_tools.hpp"
#include "rt/channel.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

namespace asio = boost::asio;
namespace bj = boost::json;
using asio::ip::tcp;

namespace cvn::mcp {

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kStudioPrefix = "mcp__studio__";

std::shared_ptr<const StudioBridgeHooks> bridge_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<StudioBridgeHooks>(brain);
}

bj::object bridge_form(const bj::object& tool) {
  const auto* name = tool.if_contains("name");
  std::string plain = name && name->is_string() ? std::string(name->get_string()) : std::string();
  if (plain.starts_with(kStudioPrefix)) plain.erase(0, kStudioPrefix.size());
  const auto* description = tool.if_contains("description");
  const auto* parameters = tool.if_contains("parameters");
  return bj::object{{"name", std::move(plain)},
                    {"description", description ? *description : bj::value()},
                    {"input_schema", parameters ? *parameters : bj::value()}};
}

struct Connections {
  std::atomic<std::size_t> open{0};
};

struct ConnectionCount {
  std::shared_ptr<Connections> connections;
  ~ConnectionCount() { connections->open.fetch_sub(1); }
};

// One line read, without its "\n"; none when the connection ended.
asio::awaitable<std::optional<std::string>> read_line(tcp::socket& socket, std::string& buffer, std::size_t max) {
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, max), '\n', kTuple);
  if (ec) co_return std::nullopt;
  std::string line = buffer.substr(0, n - 1);
  buffer.erase(0, n);
  co_return line;
}

// The connection's one writer: lines go out whole and in the order queued.
asio::awaitable<void> write_lines(std::shared_ptr<tcp::socket> socket, rt::QueueReceiver<std::string> lines) {
  bool open = true;
  for (;;) {
    auto next = co_await lines.pop();
    if (!next) break;
    if (!open) continue;  // the peer is gone; drain what calls still answer
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(*next), kTuple);
    (void)n;
    if (ec) open = false;
  }
  boost::system::error_code ec;
  socket->shutdown(tcp::socket::shutdown_both, ec);
  socket->close(ec);
}

asio::awaitable<void> answer_line(std::shared_ptr<brain::Brain> brain, std::string scope, bj::value request,
                                  rt::QueueSender<std::string> out) {
  static const bj::object empty;
  const bj::object& req = request.is_object() ? request.get_object() : empty;
  const auto* id_value = req.if_contains("id");
  bj::value id = id_value ? *id_value : bj::value();
  const auto* method_value = req.if_contains("method");
  const std::string method =
      method_value && method_value->is_string() ? std::string(method_value->get_string()) : std::string();

  bj::object answer{{"id", id}};
  if (method == "tools/list") {
    answer["result"] = bj::object{{"tools", studio_bridge_tool_list(brain, scope)}};
  } else if (method == "tools/call") {
    const auto* params_value = req.if_contains("params");
    const bj::object* params = params_value ? params_value->if_object() : nullptr;
    const auto* name_value = params ? params->if_contains("name") : nullptr;
    std::string name = name_value && name_value->is_string() ? std::string(name_value->get_string()) : std::string();
    const auto* args_value = params ? params->if_contains("arguments") : nullptr;
    bj::value args = args_value ? *args_value : bj::value(bj::object{});
    auto call = studio_bridge_call(brain, scope, std::move(name), std::move(args));
    auto result = co_await std::move(call);
    if (result) {
      answer["result"] = bj::object{{"content", std::move(*result)}};
    } else {
      answer["error"] = bj::object{{"message", result.error()}};
    }
  } else {
    answer["error"] = bj::object{{"message", "unknown method: " + method}};
  }
  out.push(json::dump(answer) + "\n");
}

asio::awaitable<void> serve_bridge_connection(std::shared_ptr<tcp::socket> socket, std::string key,
                                              BrainFinder find_brain, StudioBridgeLimits limits,
                                              std::shared_ptr<Connections> connections) {
  ConnectionCount count{std::move(connections)};
  std::string buffer;
  auto first_read = co_await rt::with_timeout(limits.first_line, read_line(*socket, buffer, limits.max_line_bytes));
  if (!first_read || !*first_read) co_return;  // silent, timed out or too long: the socket closes
  auto first = json::parse(common::utf8_lossy(**first_read));
  auto scope = first ? read_bridge_auth(*first, key) : std::nullopt;
  if (!scope) co_return;

  auto ex = co_await asio::this_coro::executor;
  auto [out, lines] = rt::make_queue<std::string>();
  rt::spawn(ex, write_lines(socket, std::move(lines)), "studio bridge writer");
  for (;;) {
    auto line = co_await read_line(*socket, buffer, limits.max_line_bytes);
    if (!line) break;
    auto request = json::parse(common::utf8_lossy(*line));
    if (!request) continue;
    // The brain may have been built since the connection came.
    rt::spawn(ex, answer_line(find_brain(), *scope, std::move(*request), out), "studio bridge call");
  }
}

asio::awaitable<std::optional<tcp::socket>> accept_one(tcp::acceptor& acceptor) {
  auto [ec, socket] = co_await acceptor.async_accept(kTuple);
  if (ec) {
    log::write("studio-bridge", "accept failed: {}", ec.message());
    co_return std::nullopt;
  }
  co_return std::move(socket);
}

}  // namespace

StudioBridgeHooks module_studio_bridge_hooks() { return StudioBridgeHooks{}; }

StudioBridgeHooks initial_hooks(std::type_identity<StudioBridgeHooks>) { return module_studio_bridge_hooks(); }

std::optional<std::string> read_bridge_auth(const bj::value& first_line, const std::string& key) {
  const auto* o = first_line.if_object();
  const auto* auth = o ? o->if_contains("auth") : nullptr;
  if (key.empty() || !auth || !auth->is_string()) return std::nullopt;
  const std::string_view given = auth->get_string();
  if (given.size() < key.size() || CRYPTO_memcmp(given.data(), key.data(), key.size()) != 0) return std::nullopt;
  const std::string_view rest = given.substr(key.size());
  if (rest.empty()) return std::string();
  if (rest.size() < 2 || rest[0] != '.') return std::nullopt;
  const std::string_view tag = rest.substr(1);
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  return std::string(tag);
}

bj::array studio_bridge_tool_list(const std::shared_ptr<brain::Brain>& brain, const std::string& scope) {
  if (!brain) return {};
  const auto hooks = bridge_hooks(*brain);
  if (!scope.empty()) {
    if (auto own = hooks->scoped_tool_list(*brain, scope)) return std::move(*own);
  }
  bj::array tools;
  for (const auto& t : studio_tool_list(*brain)) tools.push_back(bridge_form(t));
  for (const auto& t : hooks->other_tools(*brain)) tools.push_back(bridge_form(t));
  return tools;
}

asio::awaitable<Result<bj::array>> studio_bridge_call(std::shared_ptr<brain::Brain> brain, std::string scope,
                                                      std::string name, bj::value args) {
  if (brain) {
    const auto hooks = bridge_hooks(*brain);
    auto own = hooks->own_tool_call(brain, scope, name, args);
    auto claimed = co_await std::move(own);
    if (claimed) co_return std::move(*claimed);
  }
  auto call = studio_call_from_bridge(std::move(brain), std::move(name), std::move(args));
  auto [failed, text] = co_await std::move(call);
  if (failed) co_return fail(std::move(text));
  co_return bj::array{bj::object{{"type", "text"}, {"text", std::move(text)}}};
}

asio::awaitable<void> run_studio_bridge_server(int listening_fd, std::string key, BrainFinder find_brain,
                                               StudioBridgeLimits limits, rt::CancelToken stop) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  tcp::acceptor acceptor(ex);
  acceptor.assign(tcp::v4(), listening_fd, ec);
  if (ec) {
    log::write("studio-bridge", "could not take the listening socket: {}", ec.message());
    co_return;
  }
  auto connections = std::make_shared<Connections>();
  for (;;) {
    auto accepted = co_await rt::with_cancel(accept_one(acceptor), stop);
    if (!accepted) break;  // stopped
    if (!*accepted) {
      if (!co_await rt::sleep(limits.accept_retry, stop)) break;
      continue;
    }
    auto socket = std::make_shared<tcp::socket>(std::move(**accepted));
    if (connections->open.fetch_add(1) >= limits.max_connections) {
      connections->open.fetch_sub(1);
      socket->close(ec);  // over the limit: closed at once
      continue;
    }
    // Reading and writing share the socket, so both run on one strand.
    auto strand = asio::make_strand(ex);
    rt::spawn(strand, serve_bridge_connection(socket, key, find_brain, limits, connections), "studio bridge");
  }
  acceptor.close(ec);
}

}  // namespace cvn::mcp

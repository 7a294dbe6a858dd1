// The HTTP path of a configured MCP server: every message is one POST; the
// answer comes as a JSON body or as an event stream.
#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/mcp_client_state.hpp"
#include "net/http_client.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace asio = boost::asio;
namespace bj = boost::json;
using std::chrono::steady_clock;

namespace {

bool visible_ascii(std::string_view v, bool tabs) {
  for (unsigned char c : v)
    if (!((c >= 32 && c <= 126) || (tabs && c == '\t'))) return false;
  return true;
}

bool is_timeout_text(std::string_view text) { return text.find("timed out") != std::string_view::npos; }

std::chrono::milliseconds time_left(SteadyTime deadline) {
  const auto now = steady_clock::now();
  return deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                        : std::chrono::milliseconds::zero();
}

void keep_session_id(McpShared& s, const net::Headers& headers) {
  auto sid = headers.get("mcp-session-id");
  if (!sid || !visible_ascii(*sid, true)) return;
  std::lock_guard lock(s.session_mutex);
  s.session = std::string(*sid);
}

std::string entry_url(const bj::value& entry) {
  if (!entry.is_object()) return {};
  const auto* u = entry.get_object().if_contains("url");
  return u && u->is_string() ? std::string(u->get_string()) : std::string();
}

struct Posted {
  std::optional<net::Response> response;
  Exchange failure;
};

asio::awaitable<Posted> post_mcp_message(McpServerHandle h, bj::object message, SteadyTime deadline) {
  const auto left = time_left(deadline);
  if (left.count() <= 0) co_return Posted{std::nullopt, Exchange::timeout(false)};
  net::Request request("POST", entry_url(h.entry), build_mcp_http_headers(h), json::dump(message));
  auto options = net::RequestOptions().with_total_timeout(left);
  auto reply = co_await h.shared->http->send(std::move(request), std::move(options));
  if (!reply) {
    if (is_timeout_text(reply.error())) co_return Posted{std::nullopt, Exchange::timeout(true)};
    co_return Posted{std::nullopt, Exchange::of(fail(reply.error()))};
  }
  keep_session_id(*h.shared, reply->headers());
  co_return Posted{std::move(*reply), {}};
}

McpAnswer answer_of(const bj::value& message) {
  if (!message.is_object()) return bj::value(nullptr);
  const auto& o = message.get_object();
  if (const auto* error = o.if_contains("error")) return fail(rpc_error_text(*error));
  const auto* result = o.if_contains("result");
  return result ? *result : bj::value(nullptr);
}

// Sorts the messages of an event stream: the answer, or candidates.
struct Picker {
  std::int64_t id;
  std::optional<bj::value> first_result;
  std::optional<bj::value> last;
  std::optional<bj::value> answer;

  void pick(const McpServerHandle& h, bj::value message) {
    if (message.is_object()) {
      const auto& o = message.get_object();
      if (o.contains("method")) {
        answer_mcp_server_request(h, message);
        return;
      }
      if (integer_id(o.if_contains("id")) == id) {
        answer = std::move(message);
        return;
      }
      if (!first_result && o.contains("result")) first_result = message;
    }
    last = std::move(message);
  }
};

}  // namespace

net::Headers build_mcp_http_headers(const McpServerHandle& h) {
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "application/json, text/event-stream");
  if (h.entry.is_object())
    if (const auto* extra = h.entry.get_object().if_contains("headers"); extra && extra->is_object())
      for (const auto& kv : extra->get_object())
        if (kv.value().is_string() && net::valid_header_name(kv.key()) &&
            net::valid_header_value(kv.value().get_string()))
          headers.set(std::string(kv.key()), std::string(kv.value().get_string()));
  std::string session;
  {
    std::lock_guard lock(h.shared->session_mutex);
    session = h.shared->session;
  }
  if (!session.empty() && net::valid_header_value(session)) headers.set("Mcp-Session-Id", session);
  return headers;
}

asio::awaitable<Exchange> post_mcp_http_message(McpServerHandle h, bj::object message, SteadyTime deadline) {
  auto posted = co_await post_mcp_message(h, std::move(message), deadline);
  if (!posted.response) co_return posted.failure;
  co_return Exchange::of(bj::value(nullptr));
}

asio::awaitable<Exchange> read_mcp_http_answer(McpServerHandle h, std::int64_t id, bj::object message,
                                               SteadyTime deadline) {
  auto posted = co_await post_mcp_message(h, std::move(message), deadline);
  if (!posted.response) co_return posted.failure;
  auto& response = *posted.response;
  const int status = response.status();
  if (status < 200 || status > 299)
    co_return Exchange::of(fail(fmt::format("HTTP {} {}", status, net::reason_phrase(status))));
  const auto type = response.headers().get("content-type");
  const bool stream = type && visible_ascii(*type, false) && type->find("text/event-stream") != std::string_view::npos;
  std::string buffer;
  SseEventReader reader;
  Picker picker{id, {}, {}, {}};
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) {
      if (is_timeout_text(chunk.error())) co_return Exchange::timeout(true);
      co_return Exchange::of(fail(chunk.error()));
    }
    if (!*chunk) break;
    buffer += **chunk;
    if (stream) {
      for (auto& m : reader.feed(buffer)) {
        picker.pick(h, std::move(m));
        if (picker.answer) co_return Exchange::of(answer_of(*picker.answer));
      }
    }
    if (buffer.size() + reader.gathered_bytes() > kMaxLineBytes)
      co_return Exchange::of(fail("MCP response over 4 MiB refused"));
  }
  if (stream) {
    for (auto& m : reader.finish(buffer)) {
      picker.pick(h, std::move(m));
      if (picker.answer) co_return Exchange::of(answer_of(*picker.answer));
    }
    if (picker.first_result) co_return Exchange::of(answer_of(*picker.first_result));
    if (picker.last) co_return Exchange::of(answer_of(*picker.last));
    co_return Exchange::of(fail("no JSON-RPC response from server"));
  }
  auto parsed = json::parse(buffer);
  if (!parsed) co_return Exchange::of(fail("no JSON-RPC response from server"));
  co_return Exchange::of(answer_of(*parsed));
}

void SseEventReader::line(std::string_view text, std::vector<bj::value>& out) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) {
    if (!data_) return;
    auto data = std::move(*data_);
    data_.reset();
    if (auto whole = json::parse(data)) {
      out.push_back(std::move(*whole));
      return;
    }
    std::string_view rest(data);
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      auto piece = rest.substr(0, nl);
      if (auto v = json::parse(piece)) out.push_back(std::move(*v));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return;
  }
  if (!text.starts_with("data:")) return;
  text.remove_prefix(5);
  if (text.starts_with(' ')) text.remove_prefix(1);
  if (data_) {
    data_->push_back('\n');
    data_->append(text);
  } else {
    data_ = std::string(text);
  }
}

std::vector<bj::value> SseEventReader::feed(std::string& buffer) {
  std::vector<bj::value> out;
  std::size_t start = 0;
  for (;;) {
    const auto nl = buffer.find('\n', start);
    if (nl == std::string::npos) break;
    line(common::utf8_lossy(std::string_view(buffer).substr(start, nl - start)), out);
    start = nl + 1;
  }
  buffer.erase(0, start);
  return out;
}

std::vector<bj::value> SseEventReader::finish(std::string& buffer) {
  auto out = feed(buffer);
  if (!buffer.empty()) line(common::utf8_lossy(buffer), out);
  buffer.clear();
  line("", out);
  return out;
}

}  // namespace cvn::mcp

#include "mcp/actor/mcp_actor_http.hpp"

#include <boost/json/object.hpp>

#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"
#include "net/http_client.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace bj = boost::json;
using K = McpCallError::Kind;

namespace {

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

bool starts_with_https(std::string_view text) {
  return text.size() >= 8 && common::ascii_lower(text.substr(0, 8)) == "https://";
}

std::optional<std::int64_t> int_id(const bj::value* id) {
  if (!id) return std::nullopt;
  if (id->is_int64()) return id->get_int64();
  if (id->is_uint64() && id->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(id->get_uint64());
  return std::nullopt;
}

McpOutcome failed(K kind, std::string text = {}) { return McpCallError::of(kind, std::move(text)); }

}  // namespace

std::optional<std::string> url_host(std::string_view address) {
  for (char32_t c : common::decode_utf8(address))
    if (c < 32 || (c >= 127 && c <= 159) || common::is_unicode_whitespace(c)) return std::nullopt;
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  auto authority = address.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':' || authority.find('%') != std::string_view::npos)
    return std::nullopt;
  auto host = common::extract_url_host(address);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host.find('%') != std::string::npos) return std::nullopt;
  return host;
}

bool is_https_address(std::string_view address) { return starts_with_https(address) && url_host(address); }

std::optional<std::string> resource_metadata_url(std::string_view header) {
  constexpr std::string_view kKey = "resource_metadata=";
  const auto at = header.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = header.substr(at + kKey.size());
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("\","));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  const auto text = rest;
  if (!starts_with_https(text)) return std::nullopt;
  return std::string(text);
}

void append_without_cr(std::string& buffer, std::string_view piece) {
  for (char c : piece)
    if (c != '\r') buffer.push_back(c);
}

McpOutcome jsonrpc_response_outcome(const bj::value& message) {
  if (!message.is_object()) return bj::value(nullptr);
  const auto& o = message.get_object();
  if (const auto* error = o.if_contains("error")) {
    const auto* m = error->is_object() ? error->get_object().if_contains("message") : nullptr;
    return failed(K::ServerError, m && m->is_string() ? std::string(m->get_string()) : "error");
  }
  const auto* result = o.if_contains("result");
  return result ? *result : bj::value(nullptr);
}

std::optional<McpOutcome> find_sse_answer(std::string& buffer, std::int64_t id, const McpForward* forward) {
  while (buffer.size() > 1) {
    const auto end = buffer.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    const auto event = common::utf8_lossy(std::string_view(buffer).substr(0, end + 2));
    buffer.erase(0, end + 2);
    std::string data;
    bool first = true;
    for (std::string_view rest = event; !rest.empty();) {
      const auto nl = rest.find('\n');
      auto line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.starts_with("data:")) continue;
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      if (!first) data.push_back('\n');
      data.append(line);
      first = false;
    }
    auto parsed = json::parse(data);
    if (!parsed || !parsed->is_object()) continue;
    const auto& o = parsed->get_object();
    if (o.contains("method")) {
      if (forward && *forward) (*forward)(std::move(*parsed));
      continue;
    }
    if (int_id(o.if_contains("id")) == id) return jsonrpc_response_outcome(*parsed);
  }
  return std::nullopt;
}

boost::asio::awaitable<McpPostOutcome> post_mcp_actor_message(McpPost post) {
  McpPostOutcome out;
  if (post.time_left.count() <= 0) {
    out.result = failed(K::Timeout);
    co_return out;
  }
  std::optional<std::int64_t> awaited;
  if (post.message.is_object() && post.message.get_object().contains("method"))
    awaited = int_id(post.message.get_object().if_contains("id"));

  net::Headers headers;
  headers.add("Content-Type", "application/json");
  headers.add("Accept", "application/json, text/event-stream");
  headers.add("MCP-Protocol-Version", post.protocol_version);
  for (const auto& [name, value] : post.headers) headers.add(name, value);
  if (post.session) headers.add("Mcp-Session-Id", *post.session);
  net::Request request("POST", post.address, std::move(headers), json::dump(post.message));
  auto options = net::RequestOptions().with_total_timeout(post.time_left).with_cancel(post.cancel);
  if (!post.pinned_addresses.empty()) options.with_pinned_addresses(post.pinned_addresses).with_proxy("");

  const auto transport_failure = [&](const std::string& text) {
    if (post.cancel.is_cancelled()) {
      out.cancelled = true;
      out.result = failed(K::Stopped);
    } else if (text.find("timed out") != std::string::npos) {
      out.result = failed(K::Timeout);
    } else {
      out.result = failed(K::ConnectionFailed, text);
    }
  };

  auto reply = co_await post.client->send(std::move(request), std::move(options));
  if (!reply) {
    transport_failure(reply.error());
    co_return out;
  }
  if (auto sid = reply->headers().get("mcp-session-id"); sid && visible_ascii(*sid)) out.session = std::string(*sid);
  const int status = reply->status();
  if (status == 401) {
    auto e = McpCallError::of(K::SignInRequired);
    if (auto h = reply->headers().get("www-authenticate"); h && visible_ascii(*h)) e.sign_in_at = resource_metadata_url(*h);
    out.result = std::move(e);
    co_return out;
  }
  if (status == 404 && post.session) {
    out.result = failed(K::SessionEnded);
    co_return out;
  }
  if (status < 200 || status > 299) {
    out.result = failed(K::ConnectionFailed, "HTTP " + std::to_string(status));
    co_return out;
  }
  if (!awaited) {
    out.result = bj::value(nullptr);
    co_return out;
  }
  const auto type = reply->headers().get("content-type");
  const bool stream = type && visible_ascii(*type) && type->find("text/event-stream") != std::string_view::npos;
  const McpForward* forward = post.forward ? &post.forward : nullptr;
  std::string buffer;
  for (;;) {
    auto chunk = co_await reply->next_chunk();
    if (!chunk) {
      transport_failure(chunk.error());
      co_return out;
    }
    if (!*chunk) break;
    if (stream) {
      append_without_cr(buffer, **chunk);
    } else {
      buffer.append(**chunk);
    }
    if (buffer.size() > kMaxMcpMessageBytes) {
      out.result = failed(K::NotMcp, "a response over 4 MiB");
      co_return out;
    }
    if (stream)
      if (auto answer = find_sse_answer(buffer, *awaited, forward)) {
        out.result = std::move(*answer);
        co_return out;
      }
  }
  if (stream) {
    buffer.append("\n\n");
    if (auto answer = find_sse_answer(buffer, *awaited, forward)) {
      out.result = std::move(*answer);
    } else {
      out.result = failed(K::NotMcp, "the event stream ended without our answer");
    }
    co_return out;
  }
  auto parsed = json::parse(buffer);
  if (!parsed) {
    out.result = failed(K::NotMcp, parsed.error());
    co_return out;
  }
  out.result = jsonrpc_response_outcome(*parsed);
  co_return out;
}

}  // namespace cvn::mcp

#include "mcp/app_mcp_gate.hpp"

#include <cmath>

#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

std::string trimmed(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::keep); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// The words of the request line, split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::u32string current;
  for (char32_t c : common::decode_utf8(line)) {
    if (common::is_unicode_whitespace(c)) {
      if (!current.empty()) words.push_back(common::encode_utf8(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(common::encode_utf8(current));
  return words;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Compares every byte whatever the earlier ones were, so the time taken says
// nothing about where a wrong token first differs.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

GateRefuse refuse(std::uint16_t status, std::string_view reason, std::string_view detail) {
  return GateRefuse{status, std::string(reason), std::string(detail)};
}

}  // namespace

bool is_loopback_host(std::string_view value) {
  std::string host = trimmed(value);
  if (auto colon = host.rfind(':'); colon != std::string::npos && colon + 1 < host.size()) {
    bool digits = true;
    for (std::size_t i = colon + 1; i < host.size(); ++i) digits = digits && host[i] >= '0' && host[i] <= '9';
    if (digits) host.resize(colon);
  }
  std::size_t b = 0, e = host.size();
  while (b < e && (host[b] == '[' || host[b] == ']')) ++b;
  while (e > b && (host[e - 1] == '[' || host[e - 1] == ']')) --e;
  std::string_view rest(host.data() + b, e - b);
  return ascii_iequal(rest, "localhost") || rest == "127.0.0.1" || rest == "::1";
}

RequestHead parse_request_head(std::string_view text) {
  RequestHead head;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find("\r\n", pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (first) {
      first = false;
      auto words = split_words(line);
      head.method = words.empty() ? std::string() : ascii_upper(words[0]);
      std::string target = words.size() > 1 ? words[1] : "/";
      head.path = target.substr(0, target.find('?'));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = common::ascii_lower(trimmed(line.substr(0, colon)));
      if (name == "authorization") ++head.authorization_lines;
      head.headers[name] = trimmed(line.substr(colon + 1));
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return head;
}

std::string header_value(const RequestHead &head, std::string_view lower_name) {
  if (auto *v = head.headers.if_contains(lower_name); v && v->is_string()) return std::string(v->as_string());
  return {};
}

std::string read_presented_token(const bj::object &headers) {
  const auto text = [&](std::string_view name) -> std::string {
    if (auto *v = headers.if_contains(name); v && v->is_string()) return trimmed(v->as_string());
    return {};
  };
  std::string auth = text("authorization");
  if (auth.size() > 7 && ascii_iequal(std::string_view(auth).substr(0, 7), "bearer ")) {
    std::string token = trimmed(std::string_view(auth).substr(7));
    if (!token.empty()) return token;
  }
  return text("x-cvn-token");
}

GateVerdict check_app_mcp_request(std::string_view method, std::string_view path, std::string_view origin,
                                  std::string_view host, std::string_view presented, std::string_view expected) {
  if (!origin.empty()) return refuse(403, "Forbidden", "origin");
  if (!host.empty() && !is_loopback_host(host)) return refuse(403, "Forbidden", "host");
  if (path == "/mcp") {
    if (presented.empty() || !same_bytes(presented, expected)) return refuse(401, "Unauthorized", "token");
    if (method == "DELETE") return GateDelete{};
    if (method == "POST") return GatePost{};
    return refuse(405, "Method Not Allowed", "method");
  }
  if (path == "/health") return GateHealth{};
  return refuse(404, "Not Found", "path");
}

GateVerdict check_app_mcp_head(const RequestHead &head, std::string_view expected) {
  if (head.authorization_lines > 1) return refuse(401, "Unauthorized", "token");
  return check_app_mcp_request(head.method, head.path, header_value(head, "origin"), header_value(head, "host"),
                               read_presented_token(head.headers), expected);
}

std::string build_http_response(std::uint16_t status, std::string_view reason, const HeaderPairs &extra,
                                const std::optional<bj::value> &body) {
  std::string payload;
  if (body) {
    try {
      payload = json::dump(*body);
    } catch (...) {
      payload = "{}";
    }
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (body) out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
  for (const auto &[name, value] : extra) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += payload;
  return out;
}

std::string answer_for_verdict(const GateVerdict &verdict) {
  if (std::holds_alternative<GateHealth>(verdict))
    return build_http_response(200, "OK", {}, bj::value{{"ok", true}, {"service", "corvane"}, {"mcp", "/mcp"}});
  if (std::holds_alternative<GateDelete>(verdict)) return build_http_response(200, "OK", {}, bj::value{{"ok", true}});
  const auto &r = std::get<GateRefuse>(verdict);
  HeaderPairs extra;
  if (r.status == 401) extra.emplace_back("WWW-Authenticate", "Bearer realm=\"corvane\"");
  if (r.status == 405) extra.emplace_back("Allow", "POST, DELETE");
  return build_http_response(r.status, r.reason, extra, bj::value{{"error", r.detail}});
}

std::size_t read_content_length(const RequestHead &head) {
  double n = json_value_to_f64(bj::value(header_value(head, "content-length")));
  if (!std::isfinite(n) || n <= 0) return 0;
  n = std::floor(n);
  if (n >= static_cast<double>(kMaxBodyBytes)) return kMaxBodyBytes;
  return static_cast<std::size_t>(n);
}

}  // namespace cvn::mcp

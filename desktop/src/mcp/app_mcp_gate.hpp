#pragma once
// The app MCP server's own small HTTP/1.1 pieces: the head parser, the
// bearer token reader, the gate every request passes before its body is
// read, and the response writer. One request per connection, no keep-alive.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cvn::mcp {

inline constexpr std::size_t kMaxHeadBytes = 16384;
inline constexpr std::size_t kMaxBodyBytes = 12'582'912;

struct RequestHead {
  std::string method;  // ASCII letters upper-cased
  std::string path;    // the target up to its first '?'
  // Lower-cased name to trimmed value (JSON strings); a later line replaces.
  boost::json::object headers;
  // How many Authorization lines the head carried: more than one is refused,
  // so a wrong token cannot hide behind a right one.
  int authorization_lines = 0;
};

// True when the Host value names this machine: a port suffix of digits is
// cut, brackets stripped, then "localhost" (any case), "127.0.0.1" or "::1".
bool is_loopback_host(std::string_view host);

RequestHead parse_request_head(std::string_view head_text);
// The header's trimmed value, empty when absent.
std::string header_value(const RequestHead &head, std::string_view lower_name);
std::string read_presented_token(const boost::json::object &headers);

struct GateHealth {};
struct GatePost {};
struct GateDelete {};
struct GateRefuse {
  std::uint16_t status;
  std::string reason;
  std::string detail;  // "origin", "host", "token", "method" or "path"
};
using GateVerdict = std::variant<GateHealth, GatePost, GateDelete, GateRefuse>;

GateVerdict check_app_mcp_request(std::string_view method, std::string_view path, std::string_view origin,
                                  std::string_view host, std::string_view presented, std::string_view expected);
// The gate over a parsed head: a repeated Authorization line is refused as a
// wrong token before the other tests look at the head.
GateVerdict check_app_mcp_head(const RequestHead &head, std::string_view expected);

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
std::string build_http_response(std::uint16_t status, std::string_view reason, const HeaderPairs &extra,
                                const std::optional<boost::json::value> &body);
// The response a verdict other than GatePost gets.
std::string answer_for_verdict(const GateVerdict &verdict);

// The content length by the server's rule: a positive finite number with its
// fraction dropped, capped at kMaxBodyBytes; else 0.
std::size_t read_content_length(const RequestHead &head);

}  // namespace cvn::mcp

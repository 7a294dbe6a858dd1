#include "mcp/app_mcp_gate.hpp"

#include <gtest/gtest.h>

namespace cvn::mcp {
namespace {

namespace bj = boost::json;

TEST(LoopbackHost, NamesOnlyThisMachine) {
  for (std::string_view yes :
       {"localhost", "LOCALHOST", "LocalHost:9235", "127.0.0.1:80", "[::1]", "[::1]:9235", " 127.0.0.1 "})
    EXPECT_TRUE(is_loopback_host(yes)) << yes;
  for (std::string_view no :
       {"::1", "127.0.0.2", "localhost.", "example.com", "localhost:", "localhost:80x", "127.0.0.1.nip.io", ""})
    EXPECT_FALSE(is_loopback_host(no)) << no;
}

TEST(PresentedToken, BearerInAnyCaseElseTheTokenHeader) {
  struct Case {
    std::string authorization;  // empty: no header
    std::string x_token;
    std::string token;
  };
  const std::vector<Case> cases = {
      {"Bearer abc", "", "abc"},
      {"BEARER abc", "", "abc"},
      {"bearer    abc   ", "", "abc"},
      {"Basic abc", "xyz", "xyz"},
      {"Bearer ", "xyz", "xyz"},
      {"Bearer", "", ""},
      {"Beare\xc3\xa9 abc", "xyz", "xyz"},  // the seventh and eighth bytes are one character
      {"", " xyz ", "xyz"},
  };
  for (const auto &c : cases) {
    bj::object headers;
    if (!c.authorization.empty()) headers["authorization"] = c.authorization;
    if (!c.x_token.empty()) headers["x-cvn-token"] = c.x_token;
    EXPECT_EQ(read_presented_token(headers), c.token) << c.authorization;
  }
}

TEST(RequestHead, ParsesTheLineAndHeaders) {
  RequestHead h = parse_request_head(
      "post  /mcp?a=b  HTTP/1.1\r\nX-A :  one "
      "\r\nno colon\r\nx-a: two\r\n\r\n");
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.path, "/mcp");
  EXPECT_EQ(header_value(h, "x-a"), "two");
  EXPECT_EQ(h.headers.size(), 1u);
  RequestHead bare = parse_request_head("\r\n\r\n");
  EXPECT_EQ(bare.method, "");
  EXPECT_EQ(bare.path, "/");
}

TEST(Gate, TestsRunInTheirOrder) {
  const std::string t(64, 'a');
  struct Case {
    std::string method, path, origin, host, presented;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"GET", "/nowhere", "http://x", "evil", "", "403 origin"},
      {"GET", "/nowhere", "", "evil", "", "403 host"},
      {"GET", "/mcp", "", "", "", "401 token"},
      {"GET", "/mcp", "", "", t, "405 method"},
      {"PUT", "/mcp", "", "", t.substr(1) + "b", "401 token"},
      {"POST", "/mcp", "", "", t, "post"},
      {"DELETE", "/mcp", "", "", t, "delete"},
      {"PUT", "/health", "", "", "", "health"},
      {"GET", "/mcp/", "", "", t, "404 path"},
  };
  for (const auto &c : cases) {
    GateVerdict v = check_app_mcp_request(c.method, c.path, c.origin, c.host, c.presented, t);
    std::string got = std::holds_alternative<GatePost>(v)     ? "post"
                      : std::holds_alternative<GateDelete>(v) ? "delete"
                      : std::holds_alternative<GateHealth>(v)
                          ? "health"
                          : std::to_string(std::get<GateRefuse>(v).status) + " " + std::get<GateRefuse>(v).detail;
    EXPECT_EQ(got, c.verdict) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace cvn::mcp

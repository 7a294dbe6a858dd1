#pragma once
// Test helpers shared by the hosted clients' tests: a runtime, a scripted
// loopback server, an HTTP client and a model-call environment pointing the
// provider addresses at that server.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/rate_limits.hpp"
#include "common/json.hpp"
#include "net/http_client.hpp"
#include "rt/runtime.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers::hosted_test {

inline boost::json::array arr(std::string_view text) { return json::parse(text).value().as_array(); }

// One server-sent event carrying `data`.
inline std::string event(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

// The headers this program sets (not the HTTP library's), lower-cased
// names, in arrival order, one "name: value" line each.
inline std::string sent_headers(const cvn::test::RecordedRequest& r) {
  std::string out;
  for (const auto& [name, value] : r.headers) {
    std::string l = name;
    for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == "content-type" || l.starts_with("x-") || l.starts_with("anthropic-") || l == "authorization")
      out += l + ": " + value + "\n";
  }
  return out;
}

class ClientServerFixture : public ::testing::Test {
 protected:
  rt::Runtime rt_;
  cvn::test::ScriptedHttpServer server_;
  net::HttpClient http_{rt_.executor().inner()};
  RateLimitTables tables_;
  ModelCallEnv env_;
  std::vector<std::string> texts_;
  std::vector<std::string> thoughts_;

  ClientServerFixture() {
    env_.http = &http_;
    env_.endpoints.gemini = server_.url("");
    env_.endpoints.anthropic = server_.url("");
    env_.send.tables = &tables_;
    env_.send.wait_scale = 0.001;
  }

  TextCallback text_sink() {
    return [this](std::string_view p) { texts_.emplace_back(p); };
  }
  TextCallback thinking_sink() {
    return [this](std::string_view p) { thoughts_.emplace_back(p); };
  }
};

}  // namespace cvn::providers::hosted_test

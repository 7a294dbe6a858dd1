#pragma once
// Test helpers for the hosted clients: a brain whose outside addresses point
// at a loopback server with scripted replies, and a recorder of the pieces a
// call hands to its callbacks.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/providers/codex_responses.hpp"
#include "brain/providers/openai_request.hpp"
#include "common/json.hpp"
#include "support/http_test_server.hpp"
#include "support/json_literal.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers::test {

// Each JSON text as one server-sent event ("data: ...", blank line).
inline std::vector<std::string> sse_events(const std::vector<std::string>& data) {
  std::vector<std::string> out;
  out.reserve(data.size());
  for (const auto& d : data) out.push_back("data: " + d + "\n\n");
  return out;
}

inline std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// One request-body case: the config's settings, the inputs as JSON texts and
// the body expected byte for byte ("{CK}" stands for the derived cache key of "conv-1").
struct BodyCase {
  const char* name;
  std::function<void(ProviderConfig&)> set;
  const char* conversation;
  const char* tools;
  const char* system;
  const char* expected;
};

using cvn::test::J;
inline boost::json::array js_array(std::string_view text) { return boost::json::parse(text).as_array(); }

// Pieces handed to a callback, in order; safe from any thread.
class Pieces {
 public:
  TextCallback fn() {
    return [this](std::string_view piece) {
      std::lock_guard lk(mu_);
      pieces_.emplace_back(piece);
    };
  }
  std::vector<std::string> get() const {
    std::lock_guard lk(mu_);
    return pieces_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> pieces_;
};

// A model call's env over a test brain, its addresses on the loopback server.
struct HostedClientFixture {
  cvn::test::ScriptedHttpServer server;
  brain::test::BrainFixture bf;
  RateLimitTables tables;
  ModelCallEnv env = ModelCallEnv::for_brain(bf.brain, {});
  OpenAiCallSettings openai;
  CodexCallSettings codex;

  HostedClientFixture() {
    const std::string base = server.url("");
    env.endpoints.openai = base;
    env.endpoints.chatgpt = base;
    env.endpoints.cloud = base;
    env.send.tables = &tables;
    env.send.wait_scale = 0.001;
    codex.auth.sign_in_endpoint = base;
  }
  brain::Brain& brain() { return *bf.brain; }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return cvn::test::run_sync(bf.runtime, std::move(op));
  }
};

// One body of a cut-off table and the failure it ends in (empty: a reply).
struct CutOffCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string_view failure;
};

// Serves each case's body to `call` (which gives an Outcome<ModelReply>); a
// reply must carry `text`.
template <class Call>
void expect_cut_off_table(cvn::test::ScriptedHttpServer& server, const std::vector<CutOffCase>& cases,
                          std::string_view text, Call call) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(cvn::test::ScriptedReply::sse(c.pieces));
    auto r = call();
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.failure();
      EXPECT_EQ(r->reply_text, text);
    } else {
      ASSERT_TRUE(r.is_failed());
      EXPECT_EQ(r.failure(), c.failure);
    }
  }
}

}  // namespace cvn::providers::test

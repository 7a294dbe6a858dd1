#pragma once
// Test helpers for the hosted clients: a brain whose outside addresses point
// at a loopback server with scripted replies, and a recorder of the pieces a
// call hands to its callbacks.
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "brain/brain_test_util.hpp"
#include "brain/providers/openai_request.hpp"
#include "common/json.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

namespace cvn::providers::test {

// Each JSON text as one server-sent event ("data: ...", blank line).
inline std::vector<std::string> sse_events(const std::vector<std::string>& data) {
  std::vector<std::string> out;
  out.reserve(data.size());
  for (const auto& d : data) out.push_back("data: " + d + "\n\n");
  return out;
}

inline boost::json::value js(std::string_view text) { return boost::json::parse(text); }
inline boost::json::array js_array(std::string_view text) { return boost::json::parse(text).as_array(); }

// Pieces handed to a callback, in order; safe from any thread.
class Pieces {
 public:
  HostedDeltaFn fn() {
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

struct HostedClientFixture {
  cvn::test::ScriptedHttpServer server;
  brain::test::BrainFixture bf;
  RateLimitTables tables;
  HostedClientEnv env;

  HostedClientFixture() {
    env.send.tables = &tables;
    const std::string base = server.url("");
    env.endpoints.openai = base;
    env.endpoints.chatgpt = base;
    env.endpoints.cloud = base;
    env.chatgpt_auth.sign_in_endpoint = base;
    env.send.wait_scale = 0.001;
  }
  brain::Brain& brain() { return *bf.brain; }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return cvn::test::run_sync(bf.runtime, std::move(op));
  }
};

}  // namespace cvn::providers::test

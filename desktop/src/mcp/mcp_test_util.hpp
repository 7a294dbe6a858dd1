#pragma once
// Test helpers: handles on the SDK's servers and the project's fault peer.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "mcp/mcp_client.hpp"
#include "platform/os/process.hpp"
#include "rt/runtime.hpp"
#include "support/mcp_peer.hpp"

namespace cvn::mcp::test {

#define SKIP_WITHOUT_MCP_PEER()                                       \
  do {                                                                \
    if (auto why = cvn::test::mcp_peer_missing()) GTEST_SKIP() << *why; \
  } while (0)

inline boost::json::object stdio_entry(std::string id, const std::vector<std::string>& command) {
  boost::json::array args;
  for (std::size_t i = 1; i < command.size(); ++i) args.emplace_back(command[i]);
  return boost::json::object{{"id", std::move(id)}, {"enabled", true}, {"command", command[0]}, {"args", args}};
}

inline boost::json::object fault_entry(std::string id, const std::string& mode, const std::string& arg = "") {
  std::vector<std::string> command = cvn::test::mcp_peer_command();
  command[1] = cvn::test::mcp_peer_dir() + "/fault_peer.mjs";
  command.push_back(mode);
  if (!arg.empty()) command.push_back(arg);
  return stdio_entry(std::move(id), command);
}

// The SDK's Streamable HTTP server on a port of its own; ended with the object.
class HttpPeer {
 public:
  explicit HttpPeer(bool json_answers, const std::vector<std::string>& more = {}) {
    std::vector<std::string> extra{"--http"};
    if (json_answers) extra.push_back("--json");
    extra.insert(extra.end(), more.begin(), more.end());
    os::ProcessOptions o;
    o.argv = cvn::test::mcp_peer_command(extra);
    o.in = os::Stdio::pipe;
    o.out = os::Stdio::pipe;
    o.err = os::Stdio::inherit;
    auto c = os::spawn(o);
    if (!c) throw std::runtime_error(c.error());
    child_ = std::make_unique<os::Child>(std::move(*c));
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const auto n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = got.find("listening ");
    if (at == std::string::npos) throw std::runtime_error("the HTTP peer did not start: " + got);
    port_ = std::stoi(got.substr(at + 10));
  }
  ~HttpPeer() {
    (void)child_->kill_tree(SIGKILL);
    (void)child_->wait();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  std::unique_ptr<os::Child> child_;
  int port_ = 0;
};

}  // namespace cvn::mcp::test

#pragma once
// Test helpers for the MCP actors: configurations of the project's peers, a
// watch on an actor's published status, and an MCP server scripted on the
// loopback HTTP test server.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "mcp/actor/mcp_actor.hpp"
#include "mcp/actor/mcp_actor_http.hpp"
#include "support/http_test_server.hpp"
#include "support/mcp_peer.hpp"

namespace cvn::mcp::test {

inline McpServerConfig stdio_config(std::string id, std::vector<std::string> argv,
                                    std::map<std::string, std::string> env = {}) {
  McpStdioLaunch s;
  s.command = argv.at(0);
  s.args.assign(argv.begin() + 1, argv.end());
  s.env = std::move(env);
  McpServerConfig c;
  c.id = std::move(id);
  c.name = "Plugin " + c.id;
  c.transport = std::move(s);
  return c;
}

// The SDK's server with the tools the actor's tests use (progress, run-time tools, sessions).
inline McpServerConfig sdk_stdio_config(std::string id) {
  return stdio_config(std::move(id), cvn::test::mcp_peer_command({"--extras"}));
}

// The fault peer in one mode; it names an accepted protocol version unless told otherwise.
inline McpServerConfig fault_config(std::string id, const std::string& mode, const std::string& arg = "",
                                    std::optional<std::string> version = "2025-06-18") {
  auto argv = cvn::test::mcp_peer_command();
  argv[1] = cvn::test::mcp_peer_dir() + "/fault_peer.mjs";
  argv.push_back(mode);
  if (!arg.empty()) argv.push_back(arg);
  std::map<std::string, std::string> env;
  if (version) env["CVN_PEER_VERSION"] = *version;
  return stdio_config(std::move(id), std::move(argv), std::move(env));
}

inline McpServerConfig http_config(std::string id, std::string url, std::map<std::string, std::string> headers = {},
                                   bool registry = false) {
  McpHttpServer h;
  h.address = std::move(url);
  h.headers = std::move(headers);
  h.registry = registry;
  McpServerConfig c;
  c.id = std::move(id);
  c.name = "Plugin " + c.id;
  c.transport = std::move(h);
  return c;
}

inline std::string shown(const McpOutcome& o) {
  if (const auto* v = std::get_if<boost::json::value>(&o)) return boost::json::serialize(*v).substr(0, 300);
  return "error: " + mcp_error_text(std::get<McpCallError>(o));
}

// The text of a tools/call result's first content item.
inline std::string first_text(const McpOutcome& o) {
  const auto* v = std::get_if<boost::json::value>(&o);
  if (!v || !v->is_object()) return shown(o);
  const auto* content = v->get_object().if_contains("content");
  if (!content || !content->is_array() || content->get_array().empty()) return shown(o);
  const auto& item = content->get_array()[0];
  if (!item.is_object() || !item.get_object().contains("text")) return shown(o);
  return std::string(item.get_object().at("text").get_string());
}

// Wakes a waiting test whenever an actor publishes.
struct StatusWatch {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t changes = 0;
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(m);
      ++changes;
      cv.notify_all();
    };
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] {
      lock.unlock();
      const bool d = done();
      lock.lock();
      return d;
    });
  }
};

// An MCP server on the scripted loopback server: initialize (naming
// `version`, handing out a session), tools/list with one tool, tools/call
// echoing its params; notifications and DELETE get 202 and 200.
inline cvn::test::ScriptedReply scripted_mcp_reply(const cvn::test::RecordedRequest& r,
                                                   const std::string& version = "2025-11-25") {
  using cvn::test::ScriptedReply;
  if (r.method == "DELETE") return ScriptedReply::text(200, "");
  auto parsed = json::parse(r.body);
  if (!parsed || !parsed->is_object()) return ScriptedReply::text(400, "");
  const auto& o = parsed->get_object();
  if (!o.contains("id")) return ScriptedReply::text(202, "");
  const auto id = boost::json::serialize(o.at("id"));
  const auto method = std::string(o.at("method").get_string());
  std::string result = "{}";
  if (method == "initialize") {
    result = R"({"protocolVersion":")" + version + R"(","capabilities":{}})";
    return ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}")
        .with_header("Mcp-Session-Id", "session-1");
  }
  if (method == "tools/list") result = R"({"tools":[{"name":"echo","inputSchema":{"type":"object"}}]})";
  if (method == "tools/call") result = boost::json::serialize(o.at("params"));
  return ScriptedReply::json(200, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}");
}

}  // namespace cvn::mcp::test

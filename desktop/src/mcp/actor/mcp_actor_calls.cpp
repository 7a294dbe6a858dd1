#include "mcp/actor/mcp_actor_calls.hpp"

#include <algorithm>
#include <condition_variable>

#include <boost/json/array.hpp>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "mcp/mcp_manager.hpp"
#include "rt/runtime.hpp"
#include "rt/time.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::mcp {

namespace asio = boost::asio;
namespace bj = boost::json;
using K = McpCallError::Kind;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kRecentStdio = 6;

bool is_stdio(const McpServerConfig& c) { return std::holds_alternative<McpStdioLaunch>(c.transport); }

}  // namespace

McpActorTable::McpActorTable(asio::any_io_executor executor, McpConnectionLimits limits)
    : executor_(std::move(executor)), limits_(std::move(limits)) {}

void McpActorTable::set_server_config(McpServerConfig config) {
  std::lock_guard lock(config_mutex_);
  auto id = config.id;
  configs_.insert_or_assign(std::move(id), std::move(config));
}

void McpActorTable::remove_server_config(const std::string& id) {
  std::lock_guard lock(config_mutex_);
  configs_.erase(id);
}

std::optional<McpServerConfig> McpActorTable::get_mcp_server_config(const std::string& id) const {
  std::lock_guard lock(config_mutex_);
  auto it = configs_.find(id);
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

void McpActorTable::set_failure_text(const std::string& id, std::optional<std::string> text) {
  std::lock_guard lock(failure_mutex_);
  if (text) {
    failures_[id] = std::move(*text);
  } else {
    failures_.erase(id);
  }
}

void McpActorTable::set_on_change(std::function<void()> on_change) {
  std::lock_guard lock(change_mutex_);
  *on_change_ = std::move(on_change);
}

McpActorHandle McpActorTable::actor_for(const McpServerConfig& config) {
  McpActorHandle evicted;
  McpActorHandle handle;
  {
    std::lock_guard handles(handles_mutex_);
    if (is_stdio(config)) {
      std::lock_guard recent(recent_mutex_);
      std::erase(recent_, config.id);
      if (recent_.size() >= kRecentStdio) {
        const auto oldest = recent_.front();
        recent_.erase(recent_.begin());
        if (auto it = handles_.find(oldest); it != handles_.end()) {
          evicted = std::move(it->second);
          handles_.erase(it);
        }
      }
      recent_.push_back(config.id);
    }
    if (auto it = handles_.find(config.id); it != handles_.end()) {
      handle = it->second;
    } else {
      std::weak_ptr<std::function<void()>> notify = on_change_;
      handle = open_mcp_transport(executor_, config, [notify] {
        if (auto f = notify.lock(); f && *f) (*f)();
      }, limits_);
      handles_.emplace(config.id, handle);
    }
  }
  if (evicted) (void)close_mcp_actor(evicted);
  return handle;
}

std::vector<McpActorSummary> McpActorTable::summaries() const {
  std::vector<std::pair<std::string, McpActorHandle>> handles;
  {
    std::lock_guard lock(handles_mutex_);
    handles.assign(handles_.begin(), handles_.end());
  }
  std::vector<McpActorSummary> out;
  for (const auto& [id, h] : handles) {
    auto status = read_mcp_status(h);
    McpActorSummary s;
    s.id = id;
    if (auto c = get_mcp_server_config(id)) s.name = c->name;
    s.state = status.state;
    s.tools = status.tools;
    {
      std::lock_guard lock(failure_mutex_);
      if (auto it = failures_.find(id); it != failures_.end()) s.failure = it->second;
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::vector<std::string> McpActorTable::recently_used() const {
  std::lock_guard lock(recent_mutex_);
  return recent_;
}

std::size_t McpActorTable::actor_count() const {
  std::lock_guard lock(handles_mutex_);
  return handles_.size();
}

void McpActorTable::close_all(milliseconds grace) {
  std::map<std::string, McpActorHandle> taken;
  {
    std::lock_guard lock(handles_mutex_);
    taken.swap(handles_);
  }
  {
    std::lock_guard lock(recent_mutex_);
    recent_.clear();
  }
  struct Waiting {
    std::mutex m;
    std::condition_variable cv;
    std::size_t left = 0;
  };
  auto w = std::make_shared<Waiting>();
  for (auto& [id, h] : taken) {
    {
      std::lock_guard lock(w->m);
      ++w->left;
    }
    const bool sent = close_mcp_actor(h, [w] {
      std::lock_guard lock(w->m);
      --w->left;
      w->cv.notify_all();
    });
    if (!sent) {
      std::lock_guard lock(w->m);
      --w->left;
    }
  }
  std::unique_lock lock(w->m);
  w->cv.wait_for(lock, grace, [&] { return w->left == 0; });
}

bj::object mcp_tool_to_json(const McpToolInfo& tool) {
  bj::object o;
  o["name"] = tool.name;
  o["description"] = tool.description;
  o["inputSchema"] = tool.input_schema;
  o["annotations"] = tool.annotations;
  if (tool.title) o["title"] = *tool.title;
  return o;
}

std::pair<std::string, bj::object> actor_status_entry_json(const McpActorSummary& s) {
  bj::object o;
  o["name"] = s.name;
  if (s.failure) {
    o["state"] = "error";
    o["error"] = *s.failure;
    o["tools"] = 0;
    return {s.id, std::move(o)};
  }
  const auto text = connection_status_text(reported_state(s.state, false));
  o["state"] = text.word;
  o["error"] = text.message.value_or("");
  o["tools"] = s.state && s.tools ? static_cast<std::int64_t>(s.tools->size()) : 0;
  return {s.id, std::move(o)};
}

namespace {

asio::awaitable<McpOutcome> call_once(McpActorTable& table, std::string server_id, bj::object params,
                                      milliseconds request_limit, McpInstant overall) {
  auto config = table.get_mcp_server_config(server_id);
  if (!config) co_return McpCallError::of(K::Disconnected);
  const auto readiness =
      is_stdio(*config) && std::get<McpStdioLaunch>(config->transport).installing ? milliseconds(120'000)
                                                                                  : milliseconds(20'000);
  auto handle = table.actor_for(*config);
  if (!std::holds_alternative<McpReady>(read_mcp_status(handle).state)) {
    const auto deadline = std::min(overall, Clock::now() + readiness);
    if (auto failed = co_await mcp_actor_ensure_started(handle, deadline)) co_return *failed;
  }
  const auto request_deadline = std::min(overall, Clock::now() + request_limit);
  std::string method = "tools/call";
  bj::value body(std::move(params));
  co_return co_await mcp_actor_request(handle, std::move(method), std::move(body), request_deadline, overall);
}

asio::awaitable<Result<bj::value>> call_steps(McpActorTable& table, McpActorHooks hooks, std::string server_id,
                                              std::string tool, bj::value arguments, milliseconds request_limit,
                                              milliseconds call_limit, std::string display_name) {
  const auto overall = Clock::now() + call_limit;
  bj::object params;
  params["name"] = tool;
  params["arguments"] = std::move(arguments);
  bool renewed = false;
  McpOutcome outcome;
  for (;;) {
    if (!table.get_mcp_server_config(server_id)) {
      const auto summaries = table.summaries();
      std::optional<std::string> failure;
      for (const auto& s : summaries)
        if (s.id == server_id) failure = s.failure;
      outcome = failure ? McpCallError::of(K::ConnectionFailed, *failure) : McpCallError::of(K::Disconnected);
      break;
    }
    outcome = co_await call_once(table, server_id, params, request_limit, overall);
    const auto* e = std::get_if<McpCallError>(&outcome);
    if (!e || e->kind != K::SignInRequired || renewed || Clock::now() >= overall) break;
    renewed = true;
    const auto left = std::chrono::ceil<milliseconds>(overall - Clock::now());
    auto renewal = co_await rt::with_timeout(left, hooks.ensure_mcp_server_auth(server_id));
    if (!renewal) {
      outcome = McpCallError::of(K::Timeout);
      break;
    }
    if (!*renewal) break;
  }
  if (auto* v = std::get_if<bj::value>(&outcome)) co_return std::move(*v);
  const auto& e = std::get<McpCallError>(outcome);
  if (e.kind == K::SignInRequired) {
    hooks.report_plugin_sign_in_refused(server_id);
    log::write("plugins", "{} refused its sign-in", server_id);
    co_return fail(common::flatten_to_one_line(display_name) + " needs you to sign in again (Plugins).");
  }
  co_return fail(mcp_error_text(e));
}

}  // namespace

asio::awaitable<Result<bj::value>> call_mcp_tool(McpActorTable& table, McpActorHooks hooks, std::string server_id,
                                                 std::string tool, bj::value arguments, milliseconds request_limit,
                                                 milliseconds call_limit, std::string display_name,
                                                 rt::CancelToken cancel) {
  auto steps = call_steps(table, std::move(hooks), std::move(server_id), std::move(tool), std::move(arguments),
                          request_limit, call_limit, std::move(display_name));
  auto r = co_await rt::with_cancel(std::move(steps), std::move(cancel));
  if (!r) co_return fail("cancelled");
  co_return std::move(*r);
}

asio::awaitable<ProbeOutcome> probe_mcp_tools(asio::any_io_executor executor, McpServerConfig config,
                                              McpConnectionLimits limits) {
  const auto started = Clock::now();
  auto handle = open_mcp_transport(std::move(executor), std::move(config), nullptr, std::move(limits));
  const auto deadline = started + milliseconds(130'000);
  std::string method = "tools/list";
  bj::value none(nullptr);
  auto answer = co_await mcp_actor_request(handle, std::move(method), std::move(none), deadline, deadline);
  ProbeOutcome out;
  if (std::holds_alternative<bj::value>(answer)) {
    const auto status = read_mcp_status(handle);
    out.kind = ProbeOutcome::Kind::Listed;
    out.tools = *status.tools;
    out.text = status.text;
    out.many = out.tools.size() >= 512;
    out.elapsed_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
  } else {
    const auto& e = std::get<McpCallError>(answer);
    if (e.kind == K::SignInRequired) {
      out.kind = ProbeOutcome::Kind::SignInRequired;
      out.sign_in_at = e.sign_in_at;
    } else {
      static constexpr int kCodes[] = {3, 4, 5, 5, 6, 4, 8, 4, 7, 7};
      out.kind = ProbeOutcome::Kind::Failed;
      out.code = kCodes[static_cast<int>(e.kind)];
      out.failure = mcp_error_text(e);
    }
  }
  (void)close_mcp_actor(handle);
  co_return out;
}

namespace {

struct McpActorSlot {
  std::mutex mutex;
  std::unique_ptr<McpActorTable> table;
};

}  // namespace

McpActorTable& mcp_actor_table(brain::Brain& brain) {
  auto& slot = brain.state<McpActorSlot>();
  std::lock_guard lock(slot.mutex);
  if (!slot.table) {
    slot.table = std::make_unique<McpActorTable>(brain.runtime().executor(), default_mcp_connection_limits());
    std::weak_ptr<brain::Brain> weak = brain.shared_from_this();
    slot.table->set_on_change([weak] {
      if (auto b = weak.lock()) publish_mcp_status_soon(*b);
    });
  }
  return *slot.table;
}

asio::awaitable<Result<bj::value>> call_plugin_mcp_tool(brain::Brain& brain, std::string server_id, std::string tool,
                                                        bj::value arguments, milliseconds request_limit,
                                                        milliseconds call_limit, std::string display_name,
                                                        rt::CancelToken cancel) {
  auto hooks = brain::read_hook_slot<McpActorHooks>(brain);
  auto& table = mcp_actor_table(brain);
  co_return co_await call_mcp_tool(table, *hooks, std::move(server_id), std::move(tool), std::move(arguments),
                                   request_limit, call_limit, std::move(display_name), std::move(cancel));
}

}  // namespace cvn::mcp

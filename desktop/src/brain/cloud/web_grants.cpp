#include "brain/cloud/web_grants.hpp"

#include <algorithm>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/cloud/link_settings.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "platform/host/host.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "ui/command_table.hpp"
#include "ui/app_state.hpp"

namespace cvn::cloud {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::int64_t now_ms(brain::Brain& brain) { return cloud_link_settings(brain).now_ms(); }

void emit_app_event(brain::Brain& brain, std::string_view event, bj::value payload) {
  auto* host = brain.host();
  if (!host) return;
  if (auto app = host->states().get<ui::AppState>()) app->bus.broadcast_bus_event(std::string(event), std::move(payload));
}

// Under the lock: drops what has expired; answers whether anything went.
bool prune_locked(std::vector<WebGrant>& grants, std::int64_t now) {
  const auto before = grants.size();
  std::erase_if(grants, [now](const WebGrant& g) { return g.expires_at <= now; });
  return grants.size() != before;
}

std::vector<WebGrant> sorted(std::vector<WebGrant> grants) {
  std::ranges::stable_sort(grants, {}, &WebGrant::expires_at);
  return grants;
}

asio::awaitable<void> expire_web_grant_later(std::shared_ptr<brain::Brain> brain, std::chrono::milliseconds after) {
  co_await rt::sleep(std::chrono::duration_cast<rt::Duration>(after));
  prune_web_grants(*brain);
}

}  // namespace

bj::value grants_json(const std::vector<WebGrant>& grants) {
  bj::array out;
  for (const auto& g : grants) out.push_back(write_record(g));
  return out;
}

std::vector<WebGrant> prune_web_grants(brain::Brain& brain) {
  const auto now = now_ms(brain);
  std::vector<WebGrant> list;
  bool changed = false;
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    changed = prune_locked(state.grants, now);
    list = sorted(state.grants);
  }
  if (changed) emit_app_event(brain, "ide_web_grants_changed", grants_json(list));
  return list;
}

std::vector<WebGrant> revoke_web_grants(brain::Brain& brain, const std::optional<std::string>& id, bool all) {
  const auto now = now_ms(brain);
  std::vector<WebGrant> list;
  bool changed = false;
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    const auto before = state.grants.size();
    if (all)
      state.grants.clear();
    else if (id)
      std::erase_if(state.grants, [&](const WebGrant& g) { return g.id == *id; });
    changed = state.grants.size() != before;
    changed = prune_locked(state.grants, now) || changed;
    list = sorted(state.grants);
  }
  if (changed) emit_app_event(brain, "ide_web_grants_changed", grants_json(list));
  return list;
}

std::string create_web_grant(brain::Brain& brain, const std::string& app, const std::string& root,
                             std::uint32_t minutes) {
  const auto now = now_ms(brain);
  const auto span = std::chrono::minutes(minutes);
  WebGrant grant{.id = common::new_uuid_v4(),
                 .app = app,
                 .root = root,
                 .created_at = now,
                 .expires_at = now + std::chrono::duration_cast<std::chrono::milliseconds>(span).count()};
  std::vector<WebGrant> list;
  std::chrono::milliseconds slack{};
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    std::erase_if(state.grants, [&](const WebGrant& g) { return g.app == app && g.root == root; });
    state.grants.push_back(grant);
    prune_locked(state.grants, now);
    list = sorted(state.grants);
    slack = state.expiry_slack;
  }
  emit_app_event(brain, "ide_web_grants_changed", grants_json(list));
  rt::spawn(brain.runtime(), expire_web_grant_later(brain.shared_from_this(), span + slack), "web grant expiry");
  return grant.id;
}

std::optional<std::string> find_web_grant(brain::Brain& brain, const std::string& app, const std::string& root) {
  const auto now = now_ms(brain);
  auto& state = brain.state<RemoteState>();
  std::lock_guard lock(state.mutex);
  for (const auto& g : state.grants)
    if (g.app == app && g.root == root && g.expires_at > now) return g.id;
  return std::nullopt;
}

void record_web_activity(brain::Brain& brain, WebActivity entry) {
  bj::value shown = write_record(entry);
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    state.activity.push_back(std::move(entry));
    while (state.activity.size() > kWebActivityLimit) state.activity.pop_front();
  }
  emit_app_event(brain, "ide_web_activity_changed", std::move(shown));
}

std::vector<WebActivity> list_web_activity(brain::Brain& brain) {
  auto& state = brain.state<RemoteState>();
  std::lock_guard lock(state.mutex);
  return {state.activity.begin(), state.activity.end()};
}

void finish_web_activity(brain::Brain& brain, const std::string& request_id, const std::optional<std::string>& error) {
  std::optional<bj::value> shown;
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    state.call_roots.erase(request_id);
    if (!error) return;
    for (auto it = state.activity.rbegin(); it != state.activity.rend(); ++it) {
      if (it->id != request_id) continue;
      it->error = *error;
      shown = write_record(*it);
      break;
    }
  }
  if (shown) emit_app_event(brain, "ide_web_activity_changed", std::move(*shown));
}

void remember_call_root(brain::Brain& brain, const std::string& request_id, std::string root) {
  auto& state = brain.state<RemoteState>();
  std::lock_guard lock(state.mutex);
  state.call_roots[request_id] = std::move(root);
}

bj::value apply_call_root(brain::Brain& brain, const std::string& request_id, std::string_view tool, bj::value args) {
  std::optional<std::string> root;
  {
    auto& state = brain.state<RemoteState>();
    std::lock_guard lock(state.mutex);
    if (auto node = state.call_roots.extract(request_id)) root = std::move(node.mapped());
  }
  if (!root || !args.is_object() || tool == "ide_agent_stop") return args;
  args.as_object()["root"] = *root;
  return args;
}

void mark_call_preapproved(brain::Brain& brain, const std::string& request_id) {
  auto& state = brain.state<RemoteState>();
  std::lock_guard lock(state.mutex);
  state.preapproved.insert(request_id);
}

bool take_call_preapproved(brain::Brain& brain, const std::string& request_id) {
  auto& state = brain.state<RemoteState>();
  std::lock_guard lock(state.mutex);
  return state.preapproved.erase(request_id) > 0;
}

rt::CancelToken register_running_request(brain::Brain& brain, const std::string& request_id) {
  rt::CancelToken token;
  auto& running = brain.state<RunningRequests>();
  std::lock_guard lock(running.mutex);
  running.by_id.insert_or_assign(request_id, token);
  return token;
}

void forget_running_request(brain::Brain& brain, const std::string& request_id) {
  auto& running = brain.state<RunningRequests>();
  std::lock_guard lock(running.mutex);
  running.by_id.erase(request_id);
}

void cancel_running_request(brain::Brain& brain, const std::string& request_id) {
  std::optional<rt::CancelToken> token;
  {
    auto& running = brain.state<RunningRequests>();
    std::lock_guard lock(running.mutex);
    if (auto node = running.by_id.extract(request_id)) token = std::move(node.mapped());
  }
  if (token) token->cancel();
}

void register_web_grant_commands(ui::CommandTable& table) {
  table.add<"ide_web_grants_list">([](const ui::CommandContext& cx) -> asio::awaitable<Result<bj::value>> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    co_return grants_json(prune_web_grants(**brain));
  });
  table.add<"ide_web_grant_revoke">([](const ui::CommandContext& cx, std::optional<std::string> id_text,
                                       std::optional<bool> all_flag) -> asio::awaitable<Result<bj::value>> {
    const bool all = all_flag.value_or(false);
    std::optional<std::string> id;
    if (id_text) {
      auto trimmed = common::trim_unicode(*id_text, common::InvalidBytes::keep);
      if (!trimmed.empty()) id = std::move(trimmed);
    }
    if (!all && !id) co_return fail("Say which grant to end (id), or all.");
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    co_return grants_json(revoke_web_grants(**brain, id, all));
  });
  table.add<"ide_web_activity">([](const ui::CommandContext& cx) -> asio::awaitable<Result<bj::value>> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    bj::array out;
    for (const auto& entry : list_web_activity(**brain)) out.push_back(write_record(entry));
    co_return bj::value(std::move(out));
  });
}

}  // namespace cvn::cloud

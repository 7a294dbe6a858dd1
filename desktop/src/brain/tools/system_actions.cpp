#include "brain/tools/system_actions.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/settings_switches.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "platform/host/host.hpp"
#include "rt/channel.hpp"
#include "store/shortcuts.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kAllowedKindsKey = "osAutomationAllowed";

// Read-modify-write edits of the local store values this unit keeps.
struct LocalValueEdits {
  std::mutex mutex;
};

struct PluginRevision {
  std::atomic<std::uint64_t> value{0};
  rt::Notify changed;
};

std::string text_member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  const auto* m = o ? o->if_contains(key) : nullptr;
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

bool kind_listed(const bj::value& list, std::string_view kind) {
  const auto* a = list.if_array();
  if (!a) return false;
  return std::ranges::any_of(*a, [&](const bj::value& v) { return v.is_string() && v.get_string() == kind; });
}

void remember_system_action_kind(brain::Brain& brain, std::string_view kind) {
  if (kind.empty()) return;
  {
    std::lock_guard lock(brain.state<LocalValueEdits>().mutex);
    auto list = store::read_local_store_value(brain.store(), kAllowedKindsKey);
    if (kind_listed(list, kind)) return;
    if (!list.is_array()) list = bj::array{};
    list.as_array().emplace_back(kind);
    store::write_local_store_value(brain.store(), kAllowedKindsKey, list);
  }
  settle_pending_by_rules(brain);
}

}  // namespace

bool system_action_kind_allowed(brain::Brain& brain, std::string_view kind) {
  return kind_listed(store::read_local_store_value(brain.store(), kAllowedKindsKey), kind);
}

asio::awaitable<std::optional<std::string>> approve_system_action(brain::Brain& brain, bj::value action,
                                                                  bool destructive) {
  const std::string mode = brain::read_os_automation_mode(brain::read_settings_document(brain.store()));
  if (mode == "off") co_return std::string(brain::kSystemControlOff);
  const std::string kind = text_member(action, "name");
  // A destructive command asks whatever is set or listed.
  if (!destructive && (mode != "ask" || system_action_kind_allowed(brain, kind))) co_return std::nullopt;
  auto ask = ask_person(brain, std::move(action), "system", !destructive);
  const auto answer = co_await std::move(ask);
  if (!answer.approved) co_return std::string(kSystemActionDeclined);
  if (answer.always) remember_system_action_kind(brain, kind);
  co_return std::nullopt;
}

void set_site_permission(brain::Brain& brain, std::string_view host, std::string_view word) {
  std::lock_guard lock(brain.state<LocalValueEdits>().mutex);
  auto sites = store::read_local_store_value(brain.store(), "sitePermissions");
  if (!sites.is_object()) sites = bj::object{};
  sites.as_object()[host] = word;
  store::write_local_store_value(brain.store(), "sitePermissions", sites);
}

void settle_pending_by_rules(brain::Brain& brain) {
  struct Waiting {
    std::string id;
    std::string name;
    std::string host;
  };
  std::vector<Waiting> waiting;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    for (const auto& [id, entry] : pending.entries) {
      if (!entry.rules_may_settle) continue;
      if (entry.conversation && entry.conversation->starts_with("orrin:")) continue;
      const auto* card = entry.card.if_object();
      const auto* action = card ? card->if_contains("action") : nullptr;
      const auto* o = action ? action->if_object() : nullptr;
      const auto* governed = o ? o->if_contains("governedAsk") : nullptr;
      if (governed && governed->is_bool() && governed->get_bool()) continue;
      waiting.push_back({id, action ? text_member(*action, "name") : std::string(), text_member(entry.card, "host")});
    }
  }
  if (waiting.empty()) return;

  const auto policy = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const std::string mode = brain::read_os_automation_mode(brain::read_settings_document(brain.store()));
  const bool hub_on = brain::is_plugin_hub_enabled(brain.store());
  const auto hooks = governed_hooks(brain);
  for (const auto& card : waiting) {
    if (is_origin_restricted_approval(card.name)) continue;
    bool approved = false;
    if (card.host == "system") {
      if (mode == "ask" && !system_action_kind_allowed(brain, card.name)) continue;
      approved = mode != "off";
    } else {
      auto level = brain::match_permission_rules(policy, card.name, card.host);
      if (const auto mcp = hooks->resolve_mcp_tool(brain, card.name)) level = std::max(level, mcp->level);
      if (level == brain::PermissionDecision::ask) continue;
      approved = level == brain::PermissionDecision::allow;
      if (approved && hub_on && card.name.size() >= 5 && card.name.starts_with("mcp_")) {
        const auto mark = hooks->hub_tool_first_mark(brain, card.name);
        if (mark && *mark != 0) continue;
      }
    }
    resolve_tool_approval(brain, card.id, ConfirmAnswer{.approved = approved}, "rules");
  }
}

void notify_plugins_changed(brain::Brain& brain, bj::value revisions) {
  if (auto* host = brain.host()) host->emit_all("plugins-changed", revisions);
  settle_pending_by_rules(brain);
  auto& revision = brain.state<PluginRevision>();
  revision.value.fetch_add(1);
  revision.changed.notify_all();
}

std::uint64_t plugin_revision(brain::Brain& brain) { return brain.state<PluginRevision>().value.load(); }

}  // namespace cvn::tools

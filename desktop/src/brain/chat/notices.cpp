#include "brain/chat/notices.hpp"

#include <algorithm>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "platform/host/on_main.hpp"

namespace cvn::chat {

namespace bj = boost::json;

inline constexpr auto kAskWindow = std::chrono::seconds(10);
inline constexpr std::size_t kAsksPerWindow = 3;

void post_ui_info(brain::Brain& brain, std::string text, std::optional<std::string> level,
                  std::optional<std::string> action) {
  bj::object notice{{"type", "info"}, {"text", std::move(text)}};
  if (level) notice["level"] = std::move(*level);
  if (action) notice["action"] = std::move(*action);
  post_ui_message(brain, std::move(notice));
}

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
  std::string collapsed = common::collapse_whitespace(text);
  if (n == 0) return {};
  if (common::take_chars(collapsed, n).size() == collapsed.size()) return collapsed;
  return common::take_chars(collapsed, n - 1) + "…";
}

std::optional<std::pair<std::string, std::string>> notification_texts(std::string_view title, std::string_view body) {
  auto t = cut_with_ellipsis(title, 80);
  if (t.empty()) return std::nullopt;
  return std::pair{std::move(t), cut_with_ellipsis(body, 120)};
}

bool is_truthy_or_absent_false(const bj::value* value) { return value && json_value_is_truthy(*value); }

bool allow_desktop_notification(std::deque<MonoTime>& shown, MonoTime now, bool visible, bool main_window_focused) {
  if (visible && main_window_focused) return false;
  while (!shown.empty()) {
    if (shown.front() <= now && now - shown.front() >= kAskWindow) {
      shown.pop_front();
      continue;
    }
    if (shown.size() >= kAsksPerWindow) return false;
    break;
  }
  shown.push_back(now);
  return true;
}

boost::asio::awaitable<Result<bool>> host_main_window_has_focus(brain::Brain& brain) {
  auto* host = brain.host();
  if (!host) co_return fail("no desktop shell");
  auto asking = host->on_main([host] { return host->is_focused("main"); });
  co_return co_await std::move(asking);
}

// Handed to the main thread without waiting for it.
void host_show_desktop_notification(brain::Brain& brain, const std::string& title, const std::string& body) {
  if (auto* host = brain.host()) host->post_to_main([host, title, body] { (void)host->notify(title, body); });
}

boost::asio::awaitable<void> handle_notify_ask(std::shared_ptr<brain::Brain> brain_ptr, bj::object request) {
  brain::Brain& brain = *brain_ptr;
  const auto text = [&](std::string_view key) {
    const auto* v = request.if_contains(key);
    return v ? json_value_as_string(*v) : std::string();
  };
  auto texts = notification_texts(text("title"), text("body"));
  if (!texts) co_return;
  auto hooks = router_hooks(brain);
  // A window whose focus cannot be told counts as not focused.
  bool focused = false;
  auto asking = hooks->main_window_has_focus(brain);
  if (auto f = co_await std::move(asking)) focused = *f;
  bool allowed;
  {
    auto& asks = brain.state<AskNotifications>();
    std::lock_guard lock(asks.mutex);
    allowed = allow_desktop_notification(asks.shown, asks.now(), is_truthy_or_absent_false(request.if_contains("visible")),
                                         focused);
  }
  if (!allowed) co_return;
  hooks->show_desktop_notification(brain, texts->first, texts->second);
}

bj::value replayed_card(const PendingApproval& entry, MonoTime now) {
  if (!entry.card.is_object()) return entry.card;
  bj::value copy = entry.card;
  auto& card = copy.as_object();
  if (entry.conversation) {
    const auto* conv = card.if_contains("conv");
    if (!conv || conv->is_null()) card["conv"] = *entry.conversation;
  }
  if (auto* ttl = card.if_contains("ttlMs")) {
    std::optional<std::uint64_t> value;
    if (ttl->is_uint64()) value = ttl->get_uint64();
    if (ttl->is_int64() && ttl->get_int64() >= 0) value = static_cast<std::uint64_t>(ttl->get_int64());
    if (value) {
      const auto elapsed =
          now > entry.created
              ? static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.created).count())
              : 0;
      const std::uint64_t remaining = *value > elapsed ? *value - elapsed : 0;
      *ttl = remaining <= 1000 ? std::uint64_t{1000} : remaining;
    }
  }
  card["replay"] = true;
  return copy;
}

std::vector<bj::value> collect_pending_cards(const std::map<std::string, PendingApproval>& entries,
                                             const std::optional<std::string>& conversation, MonoTime now) {
  std::vector<std::pair<const std::string*, const PendingApproval*>> picked;
  for (const auto& [id, entry] : entries) {
    if (entry.conversation) {
      if (entry.conversation->starts_with("orrin:")) continue;
      if (conversation && *conversation != *entry.conversation) continue;
    }
    picked.emplace_back(&id, &entry);
  }
  std::ranges::stable_sort(picked, [](const auto& a, const auto& b) {
    if (a.second->created != b.second->created) return a.second->created < b.second->created;
    return *a.first < *b.first;
  });
  std::vector<bj::value> cards;
  for (const auto& [id, entry] : picked) cards.push_back(replayed_card(*entry, now));
  return cards;
}

void replay_pending_cards(brain::Brain& brain, const std::optional<std::string>& conversation) {
  if (!side_panel_port_id(brain)) return;
  auto& pending = brain.state<PendingApprovals>();
  std::lock_guard lock(pending.mutex);
  for (auto& card : collect_pending_cards(pending.entries, conversation, pending.now()))
    deliver_to_side_panel(brain, std::move(card));
}

std::vector<bj::value> pending_cards_outside_orrin(brain::Brain& brain) {
  auto& pending = brain.state<PendingApprovals>();
  std::lock_guard lock(pending.mutex);
  std::vector<bj::value> cards;
  for (const auto& [id, entry] : pending.entries)
    if (!entry.conversation || !entry.conversation->starts_with("orrin:")) cards.push_back(entry.card);
  return cards;
}

}  // namespace cvn::chat

#include "brain/tools/confirmation_cards.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>

#include <boost/asio/this_coro.hpp>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/settings/loose_values.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/governed_hooks.hpp"
#include "brain/tools/tool_families.hpp"
#include "common/ids.hpp"
#include "platform/host/host.hpp"
#include "rt/channel.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/store_updates.hpp"

namespace cvn::tools {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 14> kOriginRestrictedKinds = {
    "orrin_pay",        "orrin_use_session",    "delegate",           "orrin_rule_propose",
    "orrin_sign_in",    "cognitive_delegate",   "share_screen",       "code_studio_from_web",
    "run_workflow",     "ask_person_to_take_over", "orrin_from_web",  "app_tamsel_decide_approval",
    "app_tamsel_hire",  "orrin_window_do"};

std::string text_member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  const auto* m = o ? o->if_contains(key) : nullptr;
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

std::string action_name(const bj::value& card) {
  const auto* o = card.if_object();
  const auto* action = o ? o->if_contains("action") : nullptr;
  return action ? text_member(*action, "name") : std::string();
}

// Seconds × 1000 plus the whole milliseconds of the rest, held at the
// largest 64-bit value.
std::uint64_t ttl_ms(std::chrono::nanoseconds ttl) {
  if (ttl.count() <= 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count();
  return static_cast<std::uint64_t>(ms);
}

void post_resolved(brain::Brain& brain, const std::string& id, bool approved, bool expired = false) {
  bj::object m{{"type", "confirm_resolved"}, {"id", id}, {"approved", approved}};
  if (expired) m["reason"] = "expired";
  chat::post_ui_message(brain, std::move(m));
}

// Takes the entry out when it is still the card with that serial.
std::optional<chat::PendingApproval> take_entry(brain::Brain& brain, const std::string& id, std::uint64_t serial) {
  auto& pending = brain.state<chat::PendingApprovals>();
  std::lock_guard lock(pending.mutex);
  auto it = pending.entries.find(id);
  if (it == pending.entries.end() || it->second.serial != serial) return std::nullopt;
  auto entry = std::move(it->second);
  pending.entries.erase(it);
  return entry;
}

}  // namespace

bool is_origin_restricted_approval(std::string_view kind) {
  return std::ranges::find(kOriginRestrictedKinds, kind) != kOriginRestrictedKinds.end();
}

bool remote_code_studio_approval_allowed(std::string_view kind, std::string_view origin, bool remote_approve) {
  return kind == "code_studio_from_web" && origin == "remote" && remote_approve;
}

bool read_code_studio_remote_approve(const bj::object& settings) {
  const auto* v = settings.if_contains("codeStudioRemoteApprove");
  return v && brain::json_truthy(*v);
}

bool ux_asks_enabled(const bj::object& settings) {
  const auto* v = settings.if_contains("uxAsks");
  return v && v->is_bool() && v->get_bool();
}

namespace {

// A card in the table and the waiter's end; no receiver when the run was
// stopped before asking.
struct PostedCard {
  std::string id;
  std::uint64_t serial = 0;
  std::optional<rt::OneshotReceiver<ConfirmAnswer>> receiver;
};

PostedCard post_confirm_card(brain::Brain& brain, std::string id, bj::value action, std::string host,
                             std::optional<std::chrono::nanoseconds> ttl, bool rules_may_settle) {
  PostedCard posted{.id = id};
  if (agent::current_run_stop_requested(brain)) return posted;

  bj::object card{{"type", "confirm"}, {"id", id}, {"action", std::move(action)}, {"host", std::move(host)}};
  if (ttl) card["ttlMs"] = ttl_ms(*ttl);
  const auto run = agent::current_run_id();
  std::optional<std::string> conversation;
  if (run) conversation = agent::run_conversation_id(brain, run);
  const bool ux_asks = ux_asks_enabled(brain::read_settings_document(brain.store()));

  auto [sender, receiver] = rt::make_oneshot<ConfirmAnswer>();
  posted.receiver.emplace(std::move(receiver));
  std::optional<rt::OneshotSender<ConfirmAnswer>> replaced;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    posted.serial = pending.next_serial++;
    auto& entry = pending.entries[id];
    replaced = std::move(entry.answer);
    entry = chat::PendingApproval{.card = card,
                                  .conversation = conversation,
                                  .created = pending.now(),
                                  .run = run,
                                  .answer = std::move(sender),
                                  .rules_may_settle = rules_may_settle,
                                  .serial = posted.serial};
  }
  // The waiter of a card replaced under the same id gets the declined answer.
  replaced.reset();

  if (ux_asks) {
    chat::route_ui_message(brain, card, conversation);
  } else {
    chat::post_ui_message(brain, card);
  }
  bool still_pending = false;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    still_pending = pending.entries.contains(id);
  }
  if (!still_pending) post_resolved(brain, id, false);
  return posted;
}

asio::awaitable<ConfirmAnswer> await_confirm_card(brain::Brain& brain, PostedCard posted,
                                                  std::optional<std::chrono::nanoseconds> ttl) {
  if (!posted.receiver) co_return ConfirmAnswer{};
  if (!ttl) {
    auto wait = posted.receiver->recv();
    const auto answer = co_await std::move(wait);
    co_return answer.value_or(ConfirmAnswer{});
  }
  auto wait = rt::with_timeout(std::chrono::duration_cast<rt::Duration>(*ttl), posted.receiver->recv());
  const auto answer = co_await std::move(wait);
  if (answer) co_return answer->value_or(ConfirmAnswer{});
  if (take_entry(brain, posted.id, posted.serial)) post_resolved(brain, posted.id, false, true);
  co_return ConfirmAnswer{};
}

}  // namespace

asio::awaitable<ConfirmAnswer> request_confirmation(brain::Brain& brain, std::string id, bj::value action,
                                                    std::string host, std::optional<std::chrono::nanoseconds> ttl,
                                                    bool rules_may_settle) {
  auto posted = post_confirm_card(brain, std::move(id), std::move(action), std::move(host), ttl, rules_may_settle);
  auto wait = await_confirm_card(brain, std::move(posted), ttl);
  co_return co_await std::move(wait);
}

asio::awaitable<ConfirmAnswer> confirm_with_person(brain::Brain& brain, bj::value action, std::string host) {
  auto ask = request_confirmation(brain, common::new_uuid_v4(), std::move(action), std::move(host), std::nullopt);
  co_return co_await std::move(ask);
}

asio::awaitable<ConfirmAnswer> ask_person(brain::Brain& brain, bj::value action, std::string host,
                                          bool rules_may_settle) {
  const auto run_key = rt::scope_value<chat::CurrentTamselRunId>();
  if (!run_key || run_key->empty()) {
    auto ask = request_confirmation(brain, common::new_uuid_v4(), std::move(action), std::move(host), std::nullopt,
                                    rules_may_settle);
    co_return co_await std::move(ask);
  }
  const std::string id = common::new_uuid_v4();
  const auto limit = brain.state<ConfirmTimings>().employee_run;
  const auto hooks = governed_hooks(brain);
  const bj::value listed{{"id", id}, {"action", action}, {"host", host}};
  hooks->tamsel_card_listing(brain, *run_key, listed, true);
  auto ask = request_confirmation(brain, id, std::move(action), std::move(host), limit, rules_may_settle);
  const auto answer = co_await std::move(ask);
  hooks->tamsel_card_listing(brain, *run_key, listed, false);
  co_return answer;
}

bool resolve_tool_approval(brain::Brain& brain, const std::string& id, ConfirmAnswer answer, std::string_view origin) {
  const std::string scope = brain.remote_approval_scope();
  const bool remote_approve =
      origin == "remote" && read_code_studio_remote_approve(brain::read_settings_document(brain.store()));
  std::optional<rt::OneshotSender<ConfirmAnswer>> sender;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    auto it = pending.entries.find(id);
    if (it == pending.entries.end()) return false;
    const std::string name = action_name(it->second.card);
    // Only the person at this computer approves these kinds; a refusal
    // from anywhere counts.
    if (is_origin_restricted_approval(name) && answer.approved &&
        !remote_code_studio_approval_allowed(name, origin, remote_approve) && origin != "local")
      return false;
    if (origin == "remote") {
      if (scope == "none") return false;
      if (scope == "browser-only" && text_member(it->second.card, "host") == "system") return false;
      answer = ConfirmAnswer{.minutes = 0, .control = answer.control, .approved = answer.approved, .always = false};
    }
    sender = std::move(it->second.answer);
    pending.entries.erase(it);
  }
  post_resolved(brain, id, answer.approved);
  if (sender) sender->send(answer);
  return true;
}

bool resolve_confirmation_by_remote_id(brain::Brain& brain, const std::string& remote_id, bool approved) {
  std::string id;
  std::string name;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    for (const auto& [card_id, entry] : pending.entries) {
      const auto* o = entry.card.if_object();
      const auto* action = o ? o->if_contains("action") : nullptr;
      if (!action || text_member(*action, "remoteId") != remote_id || !action->as_object().contains("remoteId"))
        continue;
      id = card_id;
      name = text_member(*action, "name");
      break;
    }
  }
  if (id.empty()) return false;
  const bool settled = resolve_tool_approval(brain, id, ConfirmAnswer{.approved = approved}, "remote");
  const bool remote_approve = read_code_studio_remote_approve(brain::read_settings_document(brain.store()));
  if (!settled && approved && is_origin_restricted_approval(name) &&
      !remote_code_studio_approval_allowed(name, "remote", remote_approve))
    std::fprintf(stderr,
                 "[confirm] a remote approval of %s (%s) was refused: only a click on this computer approves it, so "
                 "the card waits for that or its deadline\n",
                 name.c_str(), id.c_str());
  return settled;
}

void resolve_stopped_confirmations(brain::Brain& brain, const std::vector<std::string>& run_ids) {
  std::vector<std::pair<std::string, chat::PendingApproval>> taken;
  {
    auto& pending = brain.state<chat::PendingApprovals>();
    std::lock_guard lock(pending.mutex);
    for (auto it = pending.entries.begin(); it != pending.entries.end();) {
      if (it->second.run && std::ranges::find(run_ids, *it->second.run) != run_ids.end()) {
        taken.emplace_back(it->first, std::move(it->second));
        it = pending.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, entry] : taken) {
    post_resolved(brain, id, false);
    if (entry.answer) entry.answer->send(ConfirmAnswer{});
  }
}

namespace {

struct RemoteDialogTexts {
  std::string_view question;
  std::string_view approve;
  std::string_view decline;
};

RemoteDialogTexts remote_dialog_texts(store::UiLanguage language) {
  switch (language) {
    case store::UiLanguage::german: return {"Das auf deinem Computer ausführen?", "Ausführen", "Nicht ausführen"};
    case store::UiLanguage::arabic: return {"هل تريد تنفيذ هذا على جهازك؟", "نفّذه", "لا تنفّذه"};
    case store::UiLanguage::english: break;
  }
  return {"Run this on your computer?", "Run it", "Don't run it"};
}

// Carries the dialog's choice to the card: settled from "local" when the
// card still waits.
asio::awaitable<void> settle_card_from_dialog(std::shared_ptr<brain::Brain> brain, std::string id,
                                              rt::OneshotReceiver<std::optional<bool>> choice) {
  auto wait = choice.recv();
  const auto got = co_await std::move(wait);
  if (!got || !*got) co_return;
  resolve_tool_approval(*brain, id, ConfirmAnswer{.approved = **got}, "local");
}

}  // namespace

bool main_page_connected(brain::Brain& brain) {
  std::shared_ptr<chat::SidepanelPort> port;
  {
    auto& slot = brain.state<chat::SidePanelSlot>();
    std::lock_guard lock(slot.mutex);
    port = slot.port;
  }
  return port && port->bound_port().has_value();
}

asio::awaitable<ConfirmAnswer> ask_remote_request_approval(brain::Brain& brain, std::string message,
                                                           bj::value action) {
  const std::string id = common::new_uuid_v4();
  const auto limit = brain.state<ConfirmTimings>().remote_request;
  auto* host = brain.host();
  if (main_page_connected(brain) || !host) {
    auto ask = request_confirmation(brain, id, std::move(action), "system", limit);
    co_return co_await std::move(ask);
  }
  // The card first, so that a dialog answered at once finds it.
  auto posted = post_confirm_card(brain, id, std::move(action), "system", limit, true);
  if (!posted.receiver) co_return ConfirmAnswer{};
  auto [sender, receiver] = rt::make_oneshot<std::optional<bool>>();
  auto shared_sender = std::make_shared<rt::OneshotSender<std::optional<bool>>>(std::move(sender));
  const auto texts = remote_dialog_texts(store::read_ui_language(brain.store()));
  auto ex = co_await asio::this_coro::executor;
  rt::spawn(ex, settle_card_from_dialog(brain.shared_from_this(), id, std::move(receiver)), "remote request dialog");
  const auto question = host->ask_question(
      host::QuestionDialog{.title = std::string(texts.question),
                           .message = std::move(message),
                           .yes_label = std::string(texts.approve),
                           .no_label = std::string(texts.decline),
                           .time_limit = limit},
      // Closed without a button, or out of time: the dialog drops out and
      // the card goes on waiting.
      [shared_sender](std::optional<bool> choice) { shared_sender->send(choice); });
  auto wait = await_confirm_card(brain, std::move(posted), limit);
  const auto answer = co_await std::move(wait);
  host->close_question(question);
  co_return answer;
}

}  // namespace cvn::tools

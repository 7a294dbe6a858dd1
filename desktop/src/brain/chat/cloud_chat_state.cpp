#include "brain/chat/cloud_chat_state.hpp"

#include <cmath>
#include <utility>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_live.hpp"
#include "brain/chat/cloud_chat_requests.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/cloud/link_state.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "common/not_built.hpp"
#include "common/placeholders.hpp"
#include "platform/host/on_main.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {
namespace bj = boost::json;

constexpr auto record_enum(ChatKind) {
  return cvn::enum_names<ChatKind>({{ChatKind::direct, "direct"}, {ChatKind::group, "group"}});
}

namespace {

// The members of the chats list that the state takes in.
struct ChatSummary {
  Uuid id;
  ChatKind kind = ChatKind::direct;
  std::optional<std::string> title;
  bool muted = false;
  std::int64_t last_seq = 0;

  static constexpr auto record() {
    return cvn::record<ChatSummary>("ChatSummary", cvn::field("id", &ChatSummary::id, cvn::required),
                                    cvn::field("kind", &ChatSummary::kind), cvn::field("title", &ChatSummary::title),
                                    cvn::field("muted", &ChatSummary::muted),
                                    cvn::field("last_seq", &ChatSummary::last_seq));
  }
};

struct PersonView {
  Uuid id;
  static constexpr auto record() {
    return cvn::record<PersonView>("PersonView", cvn::field("id", &PersonView::id, cvn::required));
  }
};

struct ContactView {
  std::optional<PersonView> person;
  std::optional<std::string> call_address;
  static constexpr auto record() {
    return cvn::record<ContactView>("ContactView", cvn::field("person", &ContactView::person),
                                    cvn::field("call_address", &ContactView::call_address));
  }
};

struct InboxView {
  std::vector<ChatSummary> chats;
  std::vector<ContactView> contacts;
  std::int64_t unread_total = 0;
  static constexpr auto record() {
    return cvn::record<InboxView>("InboxView", cvn::field("chats", &InboxView::chats, cvn::required),
                                  cvn::field("contacts", &InboxView::contacts),
                                  cvn::field("unread_total", &InboxView::unread_total));
  }
};

std::map<std::string, std::string> call_addresses(const std::vector<ContactView>& contacts) {
  std::map<std::string, std::string> out;
  for (const auto& c : contacts)
    if (c.person && c.call_address) out[c.person->id.text()] = *c.call_address;
  return out;
}

template <class F>
void keep_if_set(F& into, F from) {
  if (from) into = std::move(from);
}

void post_status(brain::Brain& brain, bool connected) {
  post_to_side_panel(brain, bj::object{{"type", "chat_status"}, {"connected", connected}});
}

}  // namespace

ChatState& chat_state(brain::Brain& brain) { return brain.state<ChatState>(); }

CloudChatLinks program_chat_links() {
  CloudChatLinks l;
  l.access_token = cloud::get_account_access_token;
  l.device_id = cloud::get_device_id;
  l.post_to_side_panel = [](brain::Brain& b, bj::value m) { deliver_to_side_panel(b, std::move(m)); };
  // Direct peer connections and calls belong to the peer module; until it
  // is built a signal, a peer file and a ringing call are passed over.
  l.handle_chat_signal = common::not_built("handle_chat_signal", "Peer connections");
  l.find_peer_chat_file = common::not_built("find_peer_chat_file", "Peer connections");
  l.offer_chat_file_to_peer = common::not_built("offer_chat_file_to_peer", "Peer connections");
  l.notify_incoming_call = common::not_built("notify_incoming_call", "Peer calls");
  l.main_window_has_focus = [](brain::Brain& b) -> boost::asio::awaitable<Result<bool>> {
    auto* host = b.host();
    if (!host) co_return fail("no desktop shell");
    auto asking = host->on_main([host] { return host->is_focused("main"); });
    co_return co_await std::move(asking);
  };
  // Handed to the main thread without waiting for it.
  l.show_notification = [](brain::Brain& b, std::string title, std::string body) {
    if (auto* host = b.host())
      host->post_to_main([host, title = std::move(title), body = std::move(body)] { (void)host->notify(title, body); });
  };
  // The Linux tray and task bar have no tooltip or overlay to set.
  l.set_tray_tooltip = [](brain::Brain&, std::string) {};
  l.set_unread_badge = [](brain::Brain&, std::optional<BadgePixels>) {};
  l.pick_save_file = [](brain::Brain& b, std::string name,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
    auto* host = b.host();
    if (!host) return done(std::nullopt);
    host::DialogOptions options;
    options.suggested_name = std::move(name);
    host->pick_save_file(std::move(options), std::move(done));
  };
  return l;
}

void configure_cloud_chats(brain::Brain& brain, CloudChatLinks links, CloudChatTimings timings) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  auto& l = st.links;
  keep_if_set(l.access_token, std::move(links.access_token));
  keep_if_set(l.device_id, std::move(links.device_id));
  keep_if_set(l.post_to_side_panel, std::move(links.post_to_side_panel));
  keep_if_set(l.handle_chat_signal, std::move(links.handle_chat_signal));
  keep_if_set(l.find_peer_chat_file, std::move(links.find_peer_chat_file));
  keep_if_set(l.offer_chat_file_to_peer, std::move(links.offer_chat_file_to_peer));
  keep_if_set(l.notify_incoming_call, std::move(links.notify_incoming_call));
  keep_if_set(l.main_window_has_focus, std::move(links.main_window_has_focus));
  keep_if_set(l.show_notification, std::move(links.show_notification));
  keep_if_set(l.set_tray_tooltip, std::move(links.set_tray_tooltip));
  keep_if_set(l.set_unread_badge, std::move(links.set_unread_badge));
  keep_if_set(l.pick_save_file, std::move(links.pick_save_file));
  st.timings = timings;
}

CloudChatLinks chat_links(brain::Brain& brain) {
  auto& st = chat_state(brain);
  CloudChatLinks out = program_chat_links();
  std::lock_guard lock(st.mutex);
  const auto& l = st.links;
  keep_if_set(out.access_token, l.access_token);
  keep_if_set(out.device_id, l.device_id);
  keep_if_set(out.post_to_side_panel, l.post_to_side_panel);
  keep_if_set(out.handle_chat_signal, l.handle_chat_signal);
  keep_if_set(out.find_peer_chat_file, l.find_peer_chat_file);
  keep_if_set(out.offer_chat_file_to_peer, l.offer_chat_file_to_peer);
  keep_if_set(out.notify_incoming_call, l.notify_incoming_call);
  keep_if_set(out.main_window_has_focus, l.main_window_has_focus);
  keep_if_set(out.show_notification, l.show_notification);
  keep_if_set(out.set_tray_tooltip, l.set_tray_tooltip);
  keep_if_set(out.set_unread_badge, l.set_unread_badge);
  keep_if_set(out.pick_save_file, l.pick_save_file);
  return out;
}

CloudChatTimings chat_timings(brain::Brain& brain) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  return st.timings;
}

void sync_live_chat_socket(brain::Brain& brain) {
  const bool signed_in = store::has_cloud_session(brain.store());
  auto& st = chat_state(brain);
  std::unique_lock lock(st.mutex);
  const bool running = st.live_task && !st.live_task->done->load();
  if (signed_in) {
    if (running) return;
    const std::uint64_t gen = ++st.generation;
    ChatState::Task task{rt::CancelToken(), std::make_shared<std::atomic<bool>>(false)};
    st.live_task = task;
    rt::spawn(
        brain.runtime(),
        [brain = brain.shared_from_this(), gen, task]() -> boost::asio::awaitable<void> {
          struct MarkDone {
            std::shared_ptr<std::atomic<bool>> done;
            ~MarkDone() { done->store(true); }
          } mark{task.done};
          auto loop = live_chat_loop(*brain, gen, task.stop);
          co_await std::move(loop);
        },
        "chat live socket");
    return;
  }
  // The loop may already have ended by itself on seeing the session gone;
  // the signed-out state is still owed to the page, badge and tooltip.
  if (!st.live_task) return;
  ++st.generation;
  auto stop = st.live_task->stop;
  st.live_task.reset();
  st.connected = false;
  st.unread_total = 0;
  st.registered_key.reset();
  lock.unlock();
  stop.cancel();
  publish_chat_unread(brain, 0);
  post_status(brain, false);
}

std::uint64_t live_chat_generation(brain::Brain& brain) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  return st.generation;
}

bool live_chat_task_done(brain::Brain& brain) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  return !st.live_task || st.live_task->done->load();
}

void apply_inbox_to_chat_state(brain::Brain& brain, const bj::value& answer) {
  auto inbox = read_record<InboxView>(answer);
  if (!inbox) return;
  auto& st = chat_state(brain);
  std::int64_t total = 0;
  {
    std::lock_guard lock(st.mutex);
    st.muted_chats.clear();
    for (const auto& c : inbox->chats) {
      const std::string id = c.id.text();
      if (c.muted) st.muted_chats.insert(id);
      st.chat_titles[id] = ChatTitle{c.title.value_or(""), c.kind};
      auto& seq = st.highest_seq[id];
      seq = std::max(seq, c.last_seq);
    }
    st.contact_call_addresses = call_addresses(inbox->contacts);
    st.unread_total = total = inbox->unread_total;
  }
  publish_chat_unread(brain, total);
}

void publish_chat_unread(brain::Brain& brain, std::int64_t total) {
  post_to_side_panel(brain, bj::object{{"type", "chat_unread"}, {"total", total}});
  const auto links = chat_links(brain);
  links.set_tray_tooltip(brain, tray_unread_tooltip(store::read_ui_language(brain.store()), total));
  links.set_unread_badge(brain, total >= 1 ? std::optional<BadgePixels>(unread_badge_image()) : std::nullopt);
}

void schedule_unread_refresh(brain::Brain& brain) {
  auto& st = chat_state(brain);
  {
    std::lock_guard lock(st.mutex);
    if (st.refresh_pending) return;
    st.refresh_pending = true;
  }
  rt::spawn(
      brain.runtime(),
      [brain = brain.shared_from_this()]() -> boost::asio::awaitable<void> {
        auto pause = rt::sleep(chat_timings(*brain).refresh_delay);
        co_await std::move(pause);
        {
          auto& s = chat_state(*brain);
          std::lock_guard lock(s.mutex);
          s.refresh_pending = false;
        }
        ChatRequest inbox;
        inbox.path = "/api/device/chats";
        auto sending = send_chat_request(*brain, std::move(inbox));
        auto answer = co_await std::move(sending);
        if (answer) apply_inbox_to_chat_state(*brain, *answer);
      },
      "chat unread refresh");
}

void post_chat_status(brain::Brain& brain) {
  bool connected = false;
  {
    auto& st = chat_state(brain);
    std::lock_guard lock(st.mutex);
    connected = st.connected;
  }
  post_status(brain, connected);
}

void post_to_side_panel(brain::Brain& brain, bj::value message) {
  chat_links(brain).post_to_side_panel(brain, std::move(message));
}

void set_focused_chat(brain::Brain& brain, std::optional<std::string> chat) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  if (chat && chat->empty()) chat.reset();
  st.focused_chat = std::move(chat);
}

std::string tray_unread_tooltip(store::UiLanguage language, std::int64_t total) {
  using store::UiLanguage;
  if (total == 0) return "Corvane";
  if (total == 1) {
    switch (language) {
      case UiLanguage::german: return "Corvane — 1 ungelesene Nachricht";
      case UiLanguage::arabic: return "Corvane — رسالة واحدة غير مقروءة";
      default: return "Corvane — 1 unread message";
    }
  }
  std::string_view text = "Corvane — {n} unread messages";
  if (language == UiLanguage::german) text = "Corvane — {n} ungelesene Nachrichten";
  if (language == UiLanguage::arabic) text = "Corvane — رسائل غير مقروءة: {n}";
  return common::fill_placeholders(text, {{"n", std::to_string(total)}});
}

BadgePixels unread_badge_image() {
  BadgePixels px{};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const float dx = static_cast<float>(x) - 7.5f;
      const float dy = static_cast<float>(y) - 7.5f;
      const float d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t alpha = 0;
      if (d <= 6.5f)
        alpha = 255;
      else if (d <= 7.5f)
        alpha = static_cast<std::uint8_t>(std::clamp((7.5f - d) * 255.0f, 0.0f, 255.0f));
      const bool white = d >= 5.6f && d <= 6.8f;
      auto* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
      p[0] = white ? 255 : 229;
      p[1] = white ? 255 : 57;
      p[2] = white ? 255 : 53;
      p[3] = alpha;
    }
  return px;
}

std::map<std::string, std::string> collect_contact_call_addresses(const bj::value& contacts) {
  auto list = read_record<std::vector<ContactView>>(contacts);
  return list ? call_addresses(*list) : std::map<std::string, std::string>{};
}

}  // namespace cvn::chat

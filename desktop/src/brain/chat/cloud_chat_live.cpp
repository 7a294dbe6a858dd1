#include "brain/chat/cloud_chat_live.hpp"

#include <algorithm>
#include <cctype>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_frames.hpp"
#include "brain/chat/cloud_chat_notify.hpp"
#include "brain/chat/cloud_chat_open.hpp"
#include "brain/chat/cloud_chat_requests.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "net/websocket.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {
namespace bj = boost::json;
using std::chrono::steady_clock;
namespace {

enum class SessionEnd { task_over, failed, not_available };

void set_connected(brain::Brain& brain, bool connected) {
  auto& st = chat_state(brain);
  std::lock_guard lock(st.mutex);
  st.connected = connected;
}

std::chrono::milliseconds jitter(std::chrono::milliseconds span) {
  if (span.count() <= 0) return std::chrono::milliseconds(0);
  std::uint32_t r = 0;
  common::fill_random(&r, sizeof r);
  return std::chrono::milliseconds(r % static_cast<std::uint32_t>(span.count()));
}

void post_event(brain::Brain& brain, bj::value event) {
  post_to_side_panel(brain, bj::object{{"type", "chat_event"}, {"event", std::move(event)}});
}

boost::asio::awaitable<void> handle_message(brain::Brain& brain, MessageEvent ev) {
  auto view = read_record<MessageView>(ev.message);
  if (!view) co_return;  // not a message record: dropped like any unreadable frame
  const std::string chat = ev.chat.text();
  bj::value opened = ev.message;
  open_message_body(brain, chat, opened);
  auto notifying = notify_incoming_chat_message(brain, chat, *view, opened);
  co_await std::move(notifying);
  post_event(brain, bj::object{{"t", "message"}, {"chat", chat}, {"message", std::move(opened)}});
  if (!view->mine) schedule_unread_refresh(brain);
}

// One session: dial, then relay frames until the session ends.
boost::asio::awaitable<SessionEnd> run_session(brain::Brain& brain, std::uint64_t generation, rt::CancelToken stop) {
  const auto timings = chat_timings(brain);
  const auto links = chat_links(brain);
  auto token = co_await links.access_token(brain);
  if (!token) {
    log::write("chats", "no token for the live socket: {}", token.error());
    co_return SessionEnd::failed;
  }
  const std::string url = live_socket_url(store::resolve_cloud_base_url(brain.store()));
  net::WsOptions options;
  options.headers.add("Authorization", "Bearer " + *token);
  options.handshake_timeout = timings.socket_open_limit;
  auto connect = net::ws_connect(url, options);
  auto opening = co_await rt::with_timeout(timings.socket_open_limit, std::move(connect), stop);
  if (!opening) {
    if (opening.error() == rt::Interrupted::cancelled) co_return SessionEnd::task_over;
    log::write("chats", "the live socket did not answer in {}s",
               std::chrono::duration_cast<std::chrono::seconds>(timings.socket_open_limit).count());
    co_return SessionEnd::failed;
  }
  if (!*opening) {
    if (opening->error().find("the server answered 404 ") != std::string::npos) co_return SessionEnd::not_available;
    log::write("chats", "the live socket would not open: {}", opening->error());
    co_return SessionEnd::failed;
  }
  net::WebSocket ws = std::move(**opening);

  set_connected(brain, true);
  post_chat_status(brain);
  rt::spawn(
      brain.runtime(), [brain = brain.shared_from_this()] { return refresh_chats_on_connect(*brain); },
      "chat refresh on connect");
  // The ticker's first tick comes at once and only starts the watch.
  auto next_tick = steady_clock::now() + timings.ping_interval;
  auto last_heard = steady_clock::now();
  for (;;) {
    const auto wait = std::max(next_tick - steady_clock::now(), steady_clock::duration::zero());
    auto receive = ws.receive();
    auto got = co_await rt::with_timeout(wait, std::move(receive), stop);
    if (!got && got.error() == rt::Interrupted::cancelled) co_return SessionEnd::task_over;
    if (!got) {  // a tick
      next_tick += timings.ping_interval;
      if (live_chat_generation(brain) != generation) {
        auto closing = ws.close(1000, "");
        co_await std::move(closing);
        co_return SessionEnd::task_over;
      }
      if (steady_clock::now() - last_heard > timings.silence_limit) {
        log::write("chats", "nothing heard for {}s; dialling again",
                   std::chrono::duration_cast<std::chrono::seconds>(timings.silence_limit).count());
        co_return SessionEnd::failed;
      }
      auto ping = ws.send_text(ping_frame());
      if (auto sent = co_await std::move(ping); !sent) co_return SessionEnd::failed;
      continue;
    }
    if (!*got) co_return SessionEnd::failed;
    const auto* message = std::get_if<net::WsMessage>(&**got);
    if (!message) co_return SessionEnd::failed;  // closed
    last_heard = steady_clock::now();
    if (!message->binary) {
      auto handling = handle_live_chat_frame(brain, message->data);
      co_await std::move(handling);
    }
  }
}

}  // namespace

std::string live_socket_url(std::string_view base) {
  std::string out(base);
  if (out.size() >= 4 && std::equal(out.begin(), out.begin() + 4, "http", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }))
    out.replace(0, 4, "ws");
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + "/api/device/chats/live";
}

boost::asio::awaitable<void> handle_live_chat_frame(brain::Brain& brain, std::string text) {
  auto event = parse_chat_event(text);
  if (!event) co_return;
  if (const auto* m = std::get_if<MessageEvent>(&event->body)) {
    auto handling = handle_message(brain, *m);
    co_await std::move(handling);
    co_return;
  }
  if (const auto* s = std::get_if<SignalEvent>(&event->body)) {
    const auto kind = write_record(s->kind);
    chat_links(brain).handle_chat_signal(brain, s->chat, std::string(kind.as_string()), s->data);
    co_return;
  }
  if (event->t == "ping") co_return;
  post_event(brain, chat_event_to_value(*event));
  if (event->t == "chat_changed" || event->t == "chat_removed" || event->t == "contacts_changed")
    schedule_unread_refresh(brain);
}

boost::asio::awaitable<void> live_chat_loop(brain::Brain& brain, std::uint64_t generation, rt::CancelToken stop) {
  auto backoff = chat_timings(brain).backoff_start;
  for (;;) {
    if (stop.is_cancelled() || live_chat_generation(brain) != generation) co_return;
    const auto attempt_start = steady_clock::now();
    if (!store::has_cloud_session(brain.store())) co_return;
    auto session = run_session(brain, generation, stop);
    const auto end = co_await std::move(session);
    if (end == SessionEnd::task_over) co_return;
    const auto timings = chat_timings(brain);
    if (end == SessionEnd::not_available) {
      set_connected(brain, false);
      post_chat_status(brain);
      auto pause = rt::sleep(timings.not_available_wait, stop);
      if (!co_await std::move(pause)) co_return;
      continue;
    }
    set_connected(brain, false);
    post_chat_status(brain);
    if (steady_clock::now() - attempt_start > timings.backoff_reset_after) backoff = timings.backoff_start;
    auto pause = rt::sleep(backoff + jitter(timings.jitter), stop);
    if (!co_await std::move(pause)) co_return;
    backoff = std::min(backoff * 2, timings.backoff_max);
  }
}

boost::asio::awaitable<void> refresh_chats_on_connect(brain::Brain& brain) {
  if (auto registered = co_await register_chat_key(brain); !registered)
    log::write("chats", "could not register this computer's key: {}", registered.error());
  ChatRequest inbox;
  inbox.path = "/api/device/chats";
  auto answer = co_await send_chat_request(brain, std::move(inbox));
  if (answer) apply_inbox_to_chat_state(brain, *answer);
}

}  // namespace cvn::chat

#pragma once
// The frames of the chat live socket: the ten events the service sends
// (read strictly: every listed key once, with its type; repeated keys
// refused) and the four small frames this computer sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/result.hpp"

namespace cvn::chat {

enum class SignalKind { offer, answer, ice };
constexpr auto record_enum(SignalKind) {
  return cvn::enum_names<SignalKind>(
      {{SignalKind::offer, "offer"}, {SignalKind::answer, "answer"}, {SignalKind::ice, "ice"}});
}

struct ThreadSummary {
  std::int64_t count = 0;
  std::int64_t last_seq = 0;
  std::optional<std::string> last_at;  // RFC 3339, UTC
  bool is_new = false;

  static constexpr auto record() {
    return cvn::record<ThreadSummary>("ThreadSummary", cvn::field("count", &ThreadSummary::count, cvn::required),
                                      cvn::field("last_seq", &ThreadSummary::last_seq, cvn::required),
                                      cvn::field("last_at", &ThreadSummary::last_at, cvn::skip_if_none),
                                      cvn::field("new", &ThreadSummary::is_new));
  }
};

struct MessageEvent {
  Uuid chat;
  boost::json::value message;  // a message object, carried whole
  static constexpr auto record() {
    return cvn::record<MessageEvent>("MessageEvent", cvn::field("chat", &MessageEvent::chat, cvn::required),
                                     cvn::field("message", &MessageEvent::message, cvn::required));
  }
};
struct ReceiptsEvent {
  Uuid chat;
  std::int64_t delivered = 0;
  std::int64_t read = 0;
  static constexpr auto record() {
    return cvn::record<ReceiptsEvent>("ReceiptsEvent", cvn::field("chat", &ReceiptsEvent::chat, cvn::required),
                                      cvn::field("delivered", &ReceiptsEvent::delivered, cvn::required),
                                      cvn::field("read", &ReceiptsEvent::read, cvn::required));
  }
};
struct TypingEvent {
  Uuid chat;
  Uuid who;
  std::string name;
  std::uint64_t until_ms = 0;
  static constexpr auto record() {
    return cvn::record<TypingEvent>("TypingEvent", cvn::field("chat", &TypingEvent::chat, cvn::required),
                                    cvn::field("who", &TypingEvent::who, cvn::required),
                                    cvn::field("name", &TypingEvent::name, cvn::required),
                                    cvn::field("until_ms", &TypingEvent::until_ms, cvn::required));
  }
};
struct ThreadEvent {
  Uuid chat;
  Uuid root;
  ThreadSummary thread;
  static constexpr auto record() {
    return cvn::record<ThreadEvent>("ThreadEvent", cvn::field("chat", &ThreadEvent::chat, cvn::required),
                                    cvn::field("root", &ThreadEvent::root, cvn::required),
                                    cvn::field("thread", &ThreadEvent::thread, cvn::required));
  }
};
struct WorkingEvent {
  Uuid chat;
  Uuid who;
  std::string name;
  std::uint32_t tools = 0;
  std::uint64_t until_ms = 0;
  static constexpr auto record() {
    return cvn::record<WorkingEvent>("WorkingEvent", cvn::field("chat", &WorkingEvent::chat, cvn::required),
                                     cvn::field("who", &WorkingEvent::who, cvn::required),
                                     cvn::field("name", &WorkingEvent::name, cvn::required),
                                     cvn::field("tools", &WorkingEvent::tools, cvn::required),
                                     cvn::field("until_ms", &WorkingEvent::until_ms, cvn::required));
  }
};
// "chat_changed" and "chat_removed".
struct ChatOnlyEvent {
  Uuid chat;
  static constexpr auto record() {
    return cvn::record<ChatOnlyEvent>("ChatOnlyEvent", cvn::field("chat", &ChatOnlyEvent::chat, cvn::required));
  }
};
struct SignalEvent {
  Uuid chat;
  Uuid from;
  SignalKind kind = SignalKind::offer;
  std::string data;
  static constexpr auto record() {
    return cvn::record<SignalEvent>("SignalEvent", cvn::field("chat", &SignalEvent::chat, cvn::required),
                                    cvn::field("from", &SignalEvent::from, cvn::required),
                                    cvn::field("kind", &SignalEvent::kind, cvn::required),
                                    cvn::field("data", &SignalEvent::data, cvn::required));
  }
};
// "contacts_changed" and "ping".
struct BareEvent {
  static constexpr auto record() { return cvn::record<BareEvent>("BareEvent"); }
};

struct ChatEvent {
  std::string t;  // one of the ten names
  std::variant<MessageEvent, ReceiptsEvent, TypingEvent, ThreadEvent, WorkingEvent, ChatOnlyEvent, SignalEvent,
               BareEvent>
      body;
};

Result<ChatEvent> parse_chat_event(std::string_view text);
// `t` first, then the variant's keys in their order.
boost::json::value chat_event_to_value(const ChatEvent& event);

// Frames this computer sends, as compact JSON text.
std::string typing_frame(const Uuid& chat);
std::string delivered_frame(const Uuid& chat, std::int64_t seq);
std::string signal_frame(const Uuid& chat, SignalKind kind, std::string_view data);
std::string ping_frame();

}  // namespace cvn::chat

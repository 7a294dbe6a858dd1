#include "brain/chat/cloud_chat_frames.hpp"

#include "common/json.hpp"

namespace cvn::chat {
namespace bj = boost::json;
namespace {

template <class E>
Result<ChatEvent> read_as(std::string t, const bj::value& v) {
  auto body = read_record<E>(v);
  if (!body) return fail(std::move(body).error());
  return ChatEvent{std::move(t), std::move(*body)};
}

std::string frame(bj::object o) { return json::dump(o); }

}  // namespace

Result<ChatEvent> parse_chat_event(std::string_view text) {
  json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  auto parsed = json::parse(text, options);
  if (!parsed) return fail(std::move(parsed).error());
  const auto* o = parsed->if_object();
  if (!o) return fail("a chat event is an object");
  const auto* tv = o->if_contains("t");
  if (!tv || !tv->is_string()) return fail("a chat event names itself in `t`");
  std::string t(tv->get_string());
  if (t == "message") {
    auto ev = read_as<MessageEvent>(t, *parsed);
    if (ev && !std::get<MessageEvent>(ev->body).message.is_object()) return fail("a message event carries an object");
    return ev;
  }
  if (t == "receipts") return read_as<ReceiptsEvent>(t, *parsed);
  if (t == "typing") return read_as<TypingEvent>(t, *parsed);
  if (t == "thread") return read_as<ThreadEvent>(t, *parsed);
  if (t == "working") return read_as<WorkingEvent>(t, *parsed);
  if (t == "chat_changed" || t == "chat_removed") return read_as<ChatOnlyEvent>(t, *parsed);
  if (t == "signal") return read_as<SignalEvent>(t, *parsed);
  if (t == "contacts_changed" || t == "ping") return ChatEvent{t, BareEvent{}};
  return fail("unknown chat event `" + t + "`");
}

bj::value chat_event_to_value(const ChatEvent& event) {
  bj::object out;
  out["t"] = event.t;
  const bj::value fields = std::visit([](const auto& body) { return write_record(body); }, event.body);
  if (const auto* o = fields.if_object())
    for (const auto& kv : *o) out[kv.key()] = kv.value();
  return out;
}

std::string typing_frame(const Uuid& chat) { return frame({{"t", "typing"}, {"chat", chat.text()}}); }

std::string delivered_frame(const Uuid& chat, std::int64_t seq) {
  return frame({{"t", "delivered"}, {"chat", chat.text()}, {"seq", seq}});
}

std::string signal_frame(const Uuid& chat, SignalKind kind, std::string_view data) {
  return frame({{"t", "signal"}, {"chat", chat.text()}, {"kind", write_record(kind)}, {"data", data}});
}

std::string ping_frame() { return frame({{"t", "ping"}}); }

}  // namespace cvn::chat

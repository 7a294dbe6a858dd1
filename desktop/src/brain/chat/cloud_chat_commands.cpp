#include "brain/chat/cloud_chat_commands.hpp"

#include <filesystem>
#include <memory>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_open.hpp"
#include "brain/chat/cloud_chat_requests.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/files.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "net/http_client.hpp"
#include "rt/blocking.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "store/shortcuts.hpp"
#include "ui/command_table.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {
namespace bj = boost::json;
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kInboxNotThere =
    "Messages isn't available on your Corvane server yet. It will appear here once the server is updated.";

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string text_or(const bj::value& args, std::string_view key, std::string_view fallback) {
  const auto* v = member(args, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string(fallback);
}

bool truthy(const bj::value& args, std::string_view key) {
  const auto* v = member(args, key);
  return v && json_value_is_truthy(*v);
}

bool header_type_usable(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Seals for the recipients; a payload addressed to nobody is refused rather
// than sent, since no member could read it.
Result<SealedChatPayload> seal_for(const std::vector<DeviceKeyView>& recipients, const Uuid& chat,
                                   std::string_view body, std::optional<std::string_view> file) {
  auto sealed = seal_chat_payload(recipients, chat, body, file);
  if (sealed.envelope.keys.empty()) return fail(std::string(kMemberCannotRead));
  return sealed;
}

void post_process(brain::Brain& brain, std::string_view action, bj::value& answer) {
  if (action == "inbox") {
    open_inbox_previews(brain, answer);
    apply_inbox_to_chat_state(brain, answer);
  } else if (action == "detail") {
    open_chat_detail(brain, answer);
  } else if (action == "thread") {
    open_thread_view(brain, answer);
  } else if (action == "react") {
    if (const auto* chat = member(answer, "chat"); chat && chat->is_string()) {
      const std::string id(chat->get_string());
      open_message_body(brain, id, answer);
    }
  } else if (action == "summary" || action == "settings" || action == "addMembers" || action == "createGroup" ||
             action == "openDirect") {
    open_chat_last(brain, answer);
  }
  if (action == "read" || action == "settings" || action == "leave" || action == "clear" || action == "forget")
    schedule_unread_refresh(brain);
}

// "send" and "edit": seal the text when asked, send, open the answer.
boost::asio::awaitable<Result<bj::value>> send_or_edit(brain::Brain& brain, std::string action, bj::value args) {
  auto chat = read_chat_id_arg(args, "chat");
  if (!chat) co_return fail(std::move(chat).error());
  if (!args.is_object()) args = bj::object();
  auto& a = args.get_object();
  if (action == "send")
    if (const auto* id = a.if_contains("client_id"); !id || !id->is_string() || id->get_string().empty())
      a["client_id"] = common::new_uuid_v4();
  const bool wants_sealing = truthy(args, "sealed");
  auto keys = co_await fetch_chat_recipient_keys(brain, *chat, wants_sealing);
  const auto refusal = [&](std::string sentence) {
    return action == "edit" && sentence == kMemberCannotRead ? std::string(kEditMemberCannotRead) : sentence;
  };
  if (!keys) co_return fail(refusal(std::move(keys).error()));
  if (*keys) {
    auto sealed = seal_for(**keys, *chat, text_or(args, "body", ""), std::nullopt);
    if (!sealed) co_return fail(refusal(std::move(sealed).error()));
    a["body"] = base64_encode(sealed->body);
    a["enc"] = write_record(sealed->envelope);
  }
  auto req = build_chat_request(action, args);
  if (!req) co_return fail(std::move(req).error());
  auto answer = co_await send_chat_request(brain, std::move(*req));
  if (!answer) co_return fail(std::move(answer).error());
  open_message_body(brain, chat->text(), *answer);
  co_return std::move(*answer);
}

std::string file_sentence(SealOpenError e) {
  return e == SealOpenError::not_addressed ? "This file was sent before this computer could read the chat."
                                           : "This file could not be opened.";
}

// The file from the service: its bytes and the content type of the answer.
boost::asio::awaitable<Result<ChatFile>> download_chat_file(brain::Brain& brain, const Uuid& file) {
  const auto links = chat_links(brain);
  auto token = co_await links.access_token(brain);
  if (!token) co_return fail(std::move(token).error());
  net::Request req;
  req.url = store::resolve_cloud_base_url(brain.store()) + "/api/device/chat-files/" + file.text();
  req.headers.add("Authorization", "Bearer " + *token);
  auto options = net::RequestOptions().with_total_timeout(chat_timings(brain).file_limit);
  auto reply = co_await brain.http().send(std::move(req), std::move(options));
  if (!reply) co_return fail("The file could not be fetched.");
  // A sealed file is the file and its tag; room is left for both.
  auto body = co_await reply->read_all(kChatFileLimit + 4096);
  if (reply->status() < 200 || reply->status() > 299)
    co_return fail(chat_failure_text(reply->status(), body ? *body : std::string()));
  if (!body) co_return fail("The file did not arrive intact.");
  ChatFile out{std::move(*body), std::string(kOctetStream)};
  if (auto type = reply->headers().get("content-type"); type && header_type_usable(*type))
    out.content_type = std::string(*type);
  co_return out;
}

}  // namespace

boost::asio::awaitable<Result<bj::value>> run_cloud_chat(brain::Brain& brain, std::string action, bj::value args) {
  if (action == "send" || action == "edit") {
    auto sent = send_or_edit(brain, action, std::move(args));
    co_return co_await std::move(sent);
  }
  auto req = build_chat_request(action, args);
  if (!req) co_return fail(std::move(req).error());
  auto answer = co_await send_chat_request(brain, std::move(*req));
  if (!answer) {
    if (action == "inbox" && answer.error() == kMessageGone) co_return fail(std::string(kInboxNotThere));
    co_return fail(std::move(answer).error());
  }
  post_process(brain, action, *answer);
  co_return std::move(*answer);
}

boost::asio::awaitable<Result<ChatFile>> fetch_chat_file(brain::Brain& brain, bj::value args) {
  auto file_id = read_chat_id_arg(args, "file");
  if (!file_id) co_return fail(std::move(file_id).error());
  const auto* given_type = member(args, "contentType");
  const bool type_given = given_type && given_type->is_string();
  ChatFile file;
  if (auto peer = chat_links(brain).find_peer_chat_file(brain, *file_id)) {
    file = ChatFile{std::move(*peer), type_given ? std::string(given_type->get_string()) : std::string(kOctetStream)};
  } else {
    auto downloaded = co_await download_chat_file(brain, *file_id);
    if (!downloaded) co_return fail(std::move(downloaded).error());
    file = std::move(*downloaded);
    if (type_given) file.content_type = given_type->get_string();
  }
  const auto* enc = member(args, "enc");
  if (!enc || enc->is_null()) co_return file;
  auto envelope = read_record<Envelope>(*enc);
  if (!envelope) co_return fail("That file's seal is damaged.");
  auto chat = read_chat_id_arg(args, "chat");
  if (!chat) co_return fail(std::move(chat).error());
  auto device = read_device_uuid(brain);
  if (!device) co_return fail("This computer is not linked.");
  auto secret = load_chat_seal_secret(brain);
  if (!secret) co_return fail(std::move(secret).error());
  auto opened = open_chat_file(*secret, *device, *chat, *envelope, file.bytes);
  if (!opened) co_return fail(file_sentence(opened.error()));
  file.bytes = std::move(*opened);
  co_return file;
}

boost::asio::awaitable<Result<bj::value>> run_cloud_chat_file(brain::Brain& brain, bj::value args) {
  auto file = co_await fetch_chat_file(brain, std::move(args));
  if (!file) co_return fail(std::move(file).error());
  co_return bj::value(bj::object{{"data", base64_encode(file->bytes)}, {"contentType", file->content_type}});
}

boost::asio::awaitable<Result<bj::value>> run_cloud_chat_save_file(brain::Brain& brain, bj::value args) {
  const std::string name = chat_file_save_name(text_or(args, "name", "file"));
  auto file = co_await fetch_chat_file(brain, std::move(args));
  if (!file) co_return fail(std::move(file).error());
  auto [tx, rx] = rt::make_oneshot<std::optional<std::filesystem::path>>();
  auto sender = std::make_shared<decltype(tx)>(std::move(tx));
  chat_links(brain).pick_save_file(brain, name,
                                   [sender](std::optional<std::filesystem::path> place) { sender->send(std::move(place)); });
  auto answer = rx.recv();
  auto chosen = co_await rt::with_timeout(chat_timings(brain).save_dialog_limit, std::move(answer));
  const bj::value canceled = bj::object{{"ok", false}, {"canceled", true}};
  if (!chosen || !*chosen || !**chosen) co_return canceled;
  const std::filesystem::path path = ***chosen;
  if (path.empty() || !path.is_absolute()) co_return fail("That save location could not be used.");
  auto writing = rt::run_blocking(brain.runtime(), [&path, &bytes = file->bytes] {
    return common::write_file_atomic(path, bytes, common::WriteOptions{});
  });
  if (!co_await std::move(writing)) co_return fail("The file could not be written there.");
  co_return bj::value(bj::object{{"ok", true}, {"path", path.string()}});
}

boost::asio::awaitable<Result<bj::value>> run_cloud_chat_send_file(brain::Brain& brain, bj::value args) {
  auto chat = read_chat_id_arg(args, "chat");
  if (!chat) co_return fail(std::move(chat).error());
  auto bytes = base64_decode(text_or(args, "data", ""));
  if (!bytes) co_return fail("That file could not be read.");
  if (bytes->empty()) co_return fail("That file is empty.");
  if (bytes->size() > kChatFileLimit) co_return fail("A file can be at most 16 MB.");
  const std::string name = text_or(args, "name", "file");
  const std::string content_type = text_or(args, "contentType", kOctetStream);
  std::string caption = text_or(args, "body", "");
  const bool wants_sealing = truthy(args, "sealed");

  auto keys = co_await fetch_chat_recipient_keys(brain, *chat, wants_sealing);
  if (!keys) co_return fail(std::move(keys).error());
  std::optional<Envelope> envelope;
  std::string upload = std::move(*bytes);
  if (*keys) {
    auto sealed = seal_for(**keys, *chat, caption, std::string_view(upload));
    if (!sealed) co_return fail(std::move(sealed).error());
    caption = base64_encode(sealed->body);
    upload = std::move(*sealed->file);
    envelope = std::move(sealed->envelope);
  }

  ChatRequest up;
  up.path = "/api/device/chats/" + chat->text() + "/files";
  up.post = true;
  up.body = bj::object{{"name", name}, {"content_type", content_type}, {"data", base64_encode(upload)},
                       {"seal", envelope.has_value()}};
  auto uploaded = co_await send_chat_request(brain, std::move(up));
  if (!uploaded) co_return fail(std::move(uploaded).error());
  const auto* id = member(*uploaded, "id");
  const std::string attachment = id && id->is_string() ? std::string(id->get_string()) : std::string();

  if (auto file_id = parse_uuid(attachment)) {
    bool direct = false;
    {
      auto& st = chat_state(brain);
      std::lock_guard lock(st.mutex);
      auto it = st.chat_titles.find(chat->text());
      direct = it != st.chat_titles.end() && it->second.kind == ChatKind::direct;
    }
    if (direct) chat_links(brain).offer_chat_file_to_peer(brain, *chat, *file_id, upload);
  }

  bj::object message;
  message["chat"] = chat->text();
  const auto* client_id = member(args, "client_id");
  message["client_id"] = client_id && client_id->is_string() && !client_id->get_string().empty()
                             ? bj::value(client_id->get_string())
                             : bj::value(common::new_uuid_v4());
  message["kind"] = text_or(args, "kind", "file");
  message["body"] = caption;
  message["attachment"] = attachment;
  for (auto key : {"reply_to", "mentions", "duration_ms"}) {
    const auto* v = member(args, key);
    message[key] = v ? *v : bj::value(nullptr);
  }
  if (envelope) message["enc"] = write_record(*envelope);
  auto req = build_chat_request("send", message);
  if (!req) co_return fail(std::move(req).error());
  auto answer = co_await send_chat_request(brain, std::move(*req));
  if (!answer) co_return fail(std::move(answer).error());
  open_message_body(brain, chat->text(), *answer);
  co_return std::move(*answer);
}

void register_cloud_chat_commands(ui::CommandTable& table) {
  using ui::CommandContext;
  using Answer = Result<bj::value>;
  table.add<"cloud_chat">([](const CommandContext& cx, std::string action,
                             std::optional<bj::value> args) -> boost::asio::awaitable<Answer> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto run = run_cloud_chat(**brain, std::move(action), args.value_or(bj::value(nullptr)));
    co_return co_await std::move(run);
  });
  table.add<"cloud_chat_file">([](const CommandContext& cx, bj::value args) -> boost::asio::awaitable<Answer> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto run = run_cloud_chat_file(**brain, std::move(args));
    co_return co_await std::move(run);
  });
  table.add<"cloud_chat_save_file">([](const CommandContext& cx, bj::value args) -> boost::asio::awaitable<Answer> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto run = run_cloud_chat_save_file(**brain, std::move(args));
    co_return co_await std::move(run);
  });
  table.add<"cloud_chat_send_file">([](const CommandContext& cx, bj::value args) -> boost::asio::awaitable<Answer> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) co_return fail(std::move(brain).error());
    auto run = run_cloud_chat_send_file(**brain, std::move(args));
    co_return co_await std::move(run);
  });
  table.add<"chat_focus">([](const CommandContext& cx, std::optional<bj::value> chat) -> Result<bool> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) return fail(std::move(brain).error());
    std::optional<std::string> focus;
    if (chat && chat->is_string()) focus = std::string(chat->get_string());
    set_focused_chat(**brain, std::move(focus));
    return true;
  });
}

}  // namespace cvn::chat

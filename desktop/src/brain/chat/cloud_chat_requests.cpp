#include "brain/chat/cloud_chat_requests.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_open.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/json.hpp"
#include "net/http_client.hpp"
#include "store/shortcuts.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::chat {
namespace bj = boost::json;
namespace {

struct Row {
  std::string_view action;
  bool post;
  // The path after "/api/device/" with {chat}, {root}, {message}, {contact},
  // {action}, {verb} and {before} still in it.
  std::string_view path;
  std::array<std::string_view, 9> body;  // empty entries end the list
  bool empty_body;
};

constexpr Row kRows[] = {
    {"inbox", false, "chats", {}, false},
    {"calls", false, "chats/calls", {}, false},
    {"keys", false, "chats/{chat}/{action}", {}, false},
    {"summary", false, "chats/{chat}/{action}", {}, false},
    {"presence", false, "chats/{chat}/{action}", {}, false},
    {"detail", false, "chats/{chat}{before}", {}, false},
    {"thread", false, "chats/{chat}/thread/{root}{before}", {}, false},
    {"leave", true, "chats/{chat}/{action}", {}, true},
    {"clear", true, "chats/{chat}/{action}", {}, true},
    {"typing", true, "chats/{chat}/{action}", {}, true},
    {"forget", true, "chats/{chat}/{action}", {}, true},
    {"read", true, "chats/{chat}/read", {"seq"}, false},
    {"send",
     true,
     "chats/{chat}/messages",
     {"client_id", "kind", "body", "reply_to", "thread", "attachment", "mentions", "duration_ms", "enc"},
     false},
    {"settings", true, "chats/{chat}/settings", {"muted", "pinned", "archived", "title"}, false},
    {"addMembers", true, "chats/{chat}/members", {"people", "employees"}, false},
    {"changeMember", true, "chats/{chat}/member", {"member", "role", "tools_allowed"}, false},
    {"createGroup", true, "chats/group", {"title", "people", "employees"}, false},
    {"openDirect", true, "chats/direct", {"person", "employee"}, false},
    {"askContact", true, "contacts", {"handle"}, false},
    {"contact", true, "contacts/{contact}/{verb}", {}, true},
    {"edit", true, "chat-messages/{message}/edit", {"body", "enc"}, false},
    {"react", true, "chat-messages/{message}/react", {"emoji"}, false},
    {"delete", true, "chat-messages/{message}/delete", {"for_everyone"}, false},
};

constexpr std::array<std::string_view, 5> kContactVerbs = {"block", "unblock", "decline", "accept", "remove"};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string trimmed(std::string_view s) { return std::string(common::trim_unicode(s, common::InvalidBytes::keep)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The usable error text of a JSON object body, when it has one.
std::optional<std::string> error_text_of(const bj::object& o) {
  const auto usable = [](const bj::value* v) -> std::optional<std::string> {
    if (!v || !v->is_string()) return std::nullopt;
    auto t = trimmed(v->get_string());
    if (t.empty()) return std::nullopt;
    return t;
  };
  if (const auto* e = o.if_contains("error"); e && e->is_object())
    if (auto t = usable(e->get_object().if_contains("message"))) return t;
  if (auto t = usable(o.if_contains("message"))) return t;
  return usable(o.if_contains("error"));
}

// One character at `i` (a byte that starts no sequence counts as one).
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      n = 1;
      c = b;
      break;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += n;
  return c;
}

Result<bj::value> parse_answer(int status, const std::string& body) {
  if (status < 200 || status > 299) return fail(chat_failure_text(status, body));
  if (common::trim_unicode(body, common::InvalidBytes::keep).empty()) return bj::value(nullptr);
  auto parsed = json::parse(body);
  if (!parsed) return fail(std::string(kUnreadableAnswer));
  return std::move(*parsed);
}

}  // namespace

Result<Uuid> read_chat_id_arg(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return fail(std::string(kChatGone));
  auto u = parse_uuid(common::trim_unicode(v->get_string(), common::InvalidBytes::keep));
  if (!u) return fail(std::string(kChatGone));
  return *u;
}

bj::object copy_present_args(const bj::value& args, std::initializer_list<std::string_view> keys) {
  bj::object out;
  const auto* o = args.if_object();
  if (!o) return out;
  for (auto k : keys)
    if (const auto* v = o->if_contains(k); v && !v->is_null()) out[k] = *v;
  return out;
}

Result<ChatRequest> build_chat_request(std::string_view action, const bj::value& args) {
  const Row* row = nullptr;
  for (const auto& r : kRows)
    if (r.action == action) row = &r;
  if (!row) return fail(std::string(kNotAMessagesAction));

  std::string path(row->path);
  const auto fill_id = [&](std::string_view key) -> Status {
    const std::string token = "{" + std::string(key) + "}";
    if (path.find(token) == std::string::npos) return {};
    auto id = read_chat_id_arg(args, key);
    if (!id) return fail(std::move(id).error());
    replace_all(path, token, id->text());
    return {};
  };
  for (auto key : {"chat", "root", "message", "contact"})
    if (auto st = fill_id(key); !st) return fail(std::move(st).error());

  if (action == "contact") {
    const auto* o = args.if_object();
    const auto* verb = o ? o->if_contains("verb") : nullptr;
    if (!verb || !verb->is_string() ||
        std::find(kContactVerbs.begin(), kContactVerbs.end(), std::string_view(verb->get_string())) ==
            kContactVerbs.end())
      return fail(std::string(kNotAContactVerb));
    replace_all(path, "{verb}", std::string_view(verb->get_string()));
  }
  std::string before;
  if (const auto* o = args.if_object())
    if (const auto* b = o->if_contains("before")) {
      if (b->is_int64()) before = fmt::format("?before={}", b->get_int64());
      else if (b->is_uint64() && b->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        before = fmt::format("?before={}", b->get_uint64());
    }
  replace_all(path, "{before}", before);
  replace_all(path, "{action}", action);

  ChatRequest req;
  req.path = "/api/device/" + path;
  req.post = row->post;
  if (row->post) {
    bj::object body;
    if (!row->empty_body) {
      const auto* o = args.if_object();
      for (auto k : row->body) {
        if (k.empty()) break;
        if (const auto* v = o ? o->if_contains(k) : nullptr; v && !v->is_null()) body[k] = *v;
      }
    }
    req.body = std::move(body);
  }
  return req;
}

std::string chat_failure_text(int status, std::string_view body) {
  if (status == 401) return std::string(kSignInAgain);
  auto parsed = json::parse(body);
  if (parsed && parsed->is_object()) {
    if (auto t = error_text_of(parsed->get_object())) return *t;
  } else {
    // A JSON object without a usable text is not shown as it is.
    const std::string trimmed = common::trim_unicode(body, common::InvalidBytes::keep);
    std::string_view text = trimmed;
    if (auto colon = text.find(": "); colon != std::string_view::npos) {
      const auto prefix = text.substr(0, colon);
      if (std::all_of(prefix.begin(), prefix.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; }))
        text.remove_prefix(colon + 2);
    }
    if (!text.empty() && text.size() <= 300 && text.front() != '<' && !ascii_iequals(text, "not found"))
      return std::string(text);
  }
  if (status == 404) return std::string(kMessageGone);
  if (status == 413) return "That file is larger than Corvane allows (16 MB).";
  return fmt::format("Corvane answered {}.", status);
}

std::string chat_file_save_name(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < name.size() && kept < 120;) {
    const std::size_t start = i;
    const char32_t c = next_char(name, i);
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') continue;
    out.append(name.substr(start, i - start));
    ++kept;
  }
  const std::string trimmed = common::trim_unicode(out, common::InvalidBytes::keep);
  std::string_view v = trimmed;
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  const std::string name_part = common::trim_unicode(v, common::InvalidBytes::keep);
  return name_part.empty() ? std::string("file") : name_part;
}

boost::asio::awaitable<Result<bj::value>> send_chat_request(brain::Brain& brain, ChatRequest request) {
  const auto links = chat_links(brain);
  auto token = co_await links.access_token(brain);
  if (!token) co_return fail(std::move(token).error());
  net::Request req;
  req.method = request.post ? "POST" : "GET";
  req.url = store::resolve_cloud_base_url(brain.store()) + request.path;
  req.headers.add("Authorization", "Bearer " + *token);
  if (request.post) {
    req.headers.add("Content-Type", "application/json");
    req.body = json::dump(request.body ? bj::value(*request.body) : bj::value(bj::object()));
  }
  const auto limit = chat_timings(brain).request_limit;
  auto options = net::RequestOptions().with_total_timeout(limit);
  auto reply = co_await brain.http().send(std::move(req), std::move(options));
  if (!reply) co_return fail(std::string(kCannotReach));
  auto body = co_await reply->read_all();
  co_return parse_answer(reply->status(), body ? *body : std::string());
}

boost::asio::awaitable<Status> register_chat_key(brain::Brain& brain) {
  auto secret = load_chat_seal_secret(brain);
  if (!secret) co_return fail(std::move(secret).error());
  const Key32 pub = x25519_public_key(*secret);
  const std::string public_key = base64_encode(std::string_view(reinterpret_cast<const char*>(pub.data()), pub.size()));
  const std::string text = chat_links(brain).device_id(brain) + ":" + public_key;
  auto& st = chat_state(brain);
  {
    std::lock_guard lock(st.mutex);
    if (st.registered_key == text) co_return Status{};
  }
  ChatRequest req;
  req.path = "/api/device/chat-keys";
  req.post = true;
  req.body = bj::object{{"public_key", public_key}};
  auto sent = co_await send_chat_request(brain, std::move(req));
  if (!sent) co_return fail(std::move(sent).error());
  std::lock_guard lock(st.mutex);
  st.registered_key = text;
  co_return Status{};
}

boost::asio::awaitable<Result<std::optional<std::vector<DeviceKeyView>>>> fetch_chat_recipient_keys(
    brain::Brain& brain, const Uuid& chat, bool sealed) {
  using Out = std::optional<std::vector<DeviceKeyView>>;
  if (!sealed) co_return Out{};
  // A failed registration is tried again at the next sealed send.
  (void)co_await register_chat_key(brain);
  ChatRequest req;
  req.path = "/api/device/chats/" + chat.text() + "/keys";
  auto answer = co_await send_chat_request(brain, std::move(req));
  if (!answer) co_return fail(std::move(answer).error());
  auto keys = read_record<ChatKeys>(*answer);
  if (!keys) co_return fail(std::string(kUnreadableKeys));
  if (!keys->missing.empty() || keys->keys.empty()) co_return fail(std::string(kMemberCannotRead));
  if (auto own = read_device_uuid(brain)) {
    const bool listed =
        std::any_of(keys->keys.begin(), keys->keys.end(), [&](const DeviceKeyView& k) { return k.device == *own; });
    if (!listed) co_return fail(std::string(kThisComputerCannotRead));
  }
  co_return Out(std::move(keys->keys));
}

}  // namespace cvn::chat

#include "brain/providers/openai_stream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "brain/brain.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

const bj::value* find(const bj::value& v, std::string_view key) { return json_field(v, key); }

// The first element of `choices`, or null.
const bj::value* first_choice(const bj::value& v) {
  const auto* c = find(v, "choices");
  const auto* a = c ? c->if_array() : nullptr;
  return a && !a->empty() ? &a->front() : nullptr;
}

std::string non_empty_text(const bj::value* v) {
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A fragment's index: a whole number in the signed range, else 0.
std::int64_t fragment_index(const bj::value* v) {
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    const auto u = v->get_uint64();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (v->is_double()) {
    const double d = v->get_double();
    // -2^63 is representable; 2^63 is not in range.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  return 0;
}

bj::value parse_or_empty_object(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : bj::value(bj::object());
}

// Headers, address, body, sending, and the refusal of a non-2xx reply.
boost::asio::awaitable<Outcome<ProviderResponse>> send_compat(const ModelCallEnv& env, const ProviderConfig& config,
                                                     const bj::array& conversation, const bj::array& tool_defs,
                                                     const std::string& system_prompt,
                                                     const OpenAiCallSettings& settings, bool stream) {
  auto headers = co_await chat_completions_headers(env, config, settings);
  if (!headers) co_return fail(std::move(headers.error()));
  const std::string url = chat_completions_url(config, env.endpoints);
  bj::object body = build_chat_completions_body(config, conversation, tool_defs, system_prompt, settings.fold_files);
  if (stream) {
    body["stream"] = true;
    if (config.provider != "custom") {
      bj::object options;
      options["include_usage"] = true;
      body["stream_options"] = std::move(options);
    }
  }
  const std::string bytes = json::dump(body);
  RequestBuilder make = build_compat_request(url, *headers, bytes);
  std::string label = compat_provider_label(config);
  const HostedCallLimits limits;
  co_return co_await send_hosted_call(env, config, std::move(make), std::move(label), limits);
}

}  // namespace

std::vector<ToolCall> finish_stream_tool_calls(const std::vector<StreamToolCallEntry>& entries) {
  std::vector<ToolCall> out;
  for (const auto& e : entries) {
    if (e.name.empty()) continue;
    ToolCall c;
    c.id = e.id.empty() ? "call_" + common::random_string(8) : e.id;
    c.name = e.name;
    c.args = parse_or_empty_object(e.arguments.empty() ? std::string_view("{}") : std::string_view(e.arguments));
    out.push_back(std::move(c));
  }
  return out;
}

bj::array tool_calls_to_json(const std::vector<ToolCall>& calls) {
  bj::array a;
  for (const auto& c : calls) a.push_back(c.to_json());
  return a;
}

bool all_choices_finished(const CompatStreamState& state) {
  if (state.choices_finished.empty()) return false;
  return std::all_of(state.choices_finished.begin(), state.choices_finished.end(),
                     [](const auto& entry) { return entry.second; });
}

void parse_chat_completions_event(const bj::value& event, CompatStreamState& state, const TextCallback& on_text) {
  if (const auto* usage = find(event, "usage"); usage && brain::json_truthy(*usage)) state.usage = *usage;
  if (state.served_model.empty()) state.served_model = non_empty_text(find(event, "model"));
  if (const auto* all = find(event, "choices"); all && all->is_array()) {
    for (const auto& c : all->get_array()) {
      bool& finished = state.choices_finished[fragment_index(find(c, "index"))];
      if (const auto* reason = find(c, "finish_reason"); reason && !reason->is_null()) finished = true;
    }
  }
  const auto* choice = first_choice(event);
  const auto* delta = choice ? find(*choice, "delta") : nullptr;
  if (!delta || !brain::json_truthy(*delta)) return;
  if (const std::string piece = non_empty_text(find(*delta, "content")); !piece.empty()) {
    state.text += piece;
    if (on_text) on_text(piece);
  }
  const auto* calls = find(*delta, "tool_calls");
  if (!calls || !calls->is_array()) return;
  for (const auto& fragment : calls->get_array()) {
    auto& entry = state.tool_calls[fragment_index(find(fragment, "index"))];
    if (std::string id = non_empty_text(find(fragment, "id")); !id.empty()) entry.id = std::move(id);
    const auto* fn = find(fragment, "function");
    if (!fn) continue;
    if (std::string name = non_empty_text(find(*fn, "name")); !name.empty()) entry.name = std::move(name);
    entry.arguments += non_empty_text(find(*fn, "arguments"));
  }
}

std::vector<ToolCall> read_reply_tool_calls(const bj::array& tool_calls) {
  std::vector<ToolCall> out;
  for (const auto& element : tool_calls) {
    ToolCall c;
    c.id = non_empty_text(find(element, "id"));
    const auto* fn = find(element, "function");
    c.name = fn ? non_empty_text(find(*fn, "name")) : std::string();
    const auto* args = fn ? find(*fn, "arguments") : nullptr;
    if (!args || args->is_null())
      c.args = bj::object();
    else if (args->is_string())
      c.args = parse_or_empty_object(args->get_string());
    else
      c.args = *args;
    out.push_back(std::move(c));
  }
  return out;
}

ModelReply build_compat_reply(std::string text, std::vector<ToolCall> calls) {
  ModelReply r;
  bj::object message;
  message["role"] = "assistant";
  message["text"] = text;
  message["toolCalls"] = tool_calls_to_json(calls);
  r.reply_text = std::move(text);
  r.reply_tool_calls = std::move(calls);
  r.reply_message = std::move(message);
  return r;
}

RequestBuilder build_compat_request(const std::string& url, const HeaderList& headers, const std::string& body) {
  return [&url, &headers, &body] {
    net::Request r("POST", url);
    for (const auto& [name, value] : headers) r.headers.add(name, value);
    r.body = body;
    return r;
  };
}

namespace {

// The reply of a whole (non-streamed) answer.
ModelReply compat_reply_from_body(const bj::value& reply) {
  const auto* choice = first_choice(reply);
  const auto* message = choice ? find(*choice, "message") : nullptr;
  std::string text = message ? non_empty_text(find(*message, "content")) : std::string();
  std::vector<ToolCall> calls;
  if (const auto* tc = message ? find(*message, "tool_calls") : nullptr; tc && tc->is_array())
    calls = read_reply_tool_calls(tc->get_array());
  ModelReply out = build_compat_reply(std::move(text), std::move(calls));
  if (const auto* usage = find(reply, "usage"); usage && brain::json_truthy(*usage)) out.reply_usage = *usage;
  if (std::string model = non_empty_text(find(reply, "model")); !model.empty()) out.provider_model = std::move(model);
  return out;
}

// The reply of a stream that ended normally.
ModelReply finish_compat_stream(CompatStreamState state) {
  std::vector<StreamToolCallEntry> entries;
  entries.reserve(state.tool_calls.size());
  for (auto& [index, entry] : state.tool_calls) entries.push_back(std::move(entry));
  ModelReply out = build_compat_reply(std::move(state.text), finish_stream_tool_calls(entries));
  out.reply_usage = std::move(state.usage);
  if (!state.served_model.empty()) out.provider_model = std::move(state.served_model);
  return out;
}

}  // namespace

boost::asio::awaitable<Outcome<ModelReply>> complete_chat_completions(const ModelCallEnv& env, const ProviderConfig& config,
                                                               const bj::array& conversation,
                                                               const bj::array& tool_defs,
                                                               const std::string& system_prompt,
                                                               const OpenAiCallSettings& settings) {
  auto sent = co_await send_compat(env, config, conversation, tool_defs, system_prompt, settings, false);
  if (!sent) co_return sent.end();
  const HostedCallLimits limits;
  auto parsed = co_await read_json_reply(*sent, config, limits);
  if (!parsed) co_return parsed.end();
  co_return compat_reply_from_body(*parsed);
}

boost::asio::awaitable<Outcome<ModelReply>> stream_chat_completions(const ModelCallEnv& env, const ProviderConfig& config,
                                                             const bj::array& conversation,
                                                             const bj::array& tool_defs,
                                                             const std::string& system_prompt, TextCallback on_text,
                                                             const OpenAiCallSettings& settings) {
  auto sent = co_await send_compat(env, config, conversation, tool_defs, system_prompt, settings, true);
  if (!sent) co_return sent.end();
  // On the heap: a large coroutine frame trips a false g++ 12 warning.
  auto held = std::make_unique<CompatStreamState>();
  CompatStreamState& state = *held;
  EventHandler handler = [&state, &on_text](const bj::value& event) -> std::optional<std::string> {
    parse_chat_completions_event(event, state, on_text);
    return std::nullopt;
  };
  StreamEnd end;
  auto read = co_await read_event_stream(*sent, std::move(handler), config.stop_signal, kHostedIdleTimeoutMs, &end);
  if (!read) co_return fail(std::move(read.error()));
  const bool complete = end.done_marker || all_choices_finished(state);
  if (Status whole = cut_off_check(end, complete, !state.tool_calls.empty()); !whole)
    co_return fail(std::move(whole).error());
  co_return finish_compat_stream(std::move(state));
}

namespace {

boost::asio::awaitable<Outcome<ModelReply>> compat_row_call(const ClientCall& call,
                                                     std::shared_ptr<const OpenAiCallSettings> settings, bool stream) {
  const std::string system = call.system_prompt ? *call.system_prompt : std::string();
  const bj::array no_tools;
  const bj::array& tools = call.tool_defs ? *call.tool_defs : no_tools;
  if (!stream)
    co_return co_await complete_chat_completions(*call.env, *call.config, *call.conversation, tools, system, *settings);
  TextCallback on_text = call.on_text;
  co_return co_await stream_chat_completions(*call.env, *call.config, *call.conversation, tools, system,
                                             std::move(on_text), *settings);
}

}  // namespace

ProviderClientRow openai_compatible_client_row(OpenAiCallSettings settings) {
  auto shared = std::make_shared<const OpenAiCallSettings>(std::move(settings));
  ProviderClientRow row;
  row.stream = [shared](const ClientCall& call) { return compat_row_call(call, shared, true); };
  row.complete = [shared](const ClientCall& call) { return compat_row_call(call, shared, false); };
  return row;
}

}  // namespace cvn::providers

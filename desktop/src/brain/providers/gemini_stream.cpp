#include "brain/providers/gemini_stream.hpp"

#include "brain/providers/error_text.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/providers/usage.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {

namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

std::string make_call_id() { return "fc_" + common::random_string(8); }

std::optional<std::string> non_empty_string(const bj::value* v) {
  if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
  return std::nullopt;
}

}  // namespace

const bj::array* gemini_parts(const bj::value& reply) {
  const auto* candidates = json_field(reply, "candidates");
  if (!candidates || !candidates->is_array() || candidates->get_array().empty()) return nullptr;
  const auto* content = json_field(candidates->get_array()[0], "content");
  if (!content || !content->is_object()) return nullptr;
  const auto* parts = json_field(*content, "parts");
  return parts ? parts->if_array() : nullptr;
}

void read_gemini_parts(const bj::array& parts, GeminiReadState& state, const TextCallback& on_text,
                       const TextCallback& on_thinking) {
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    if (const auto* fc = json_field(part, "functionCall"); fc && json_value_is_truthy(*fc)) {
      ToolCall call;
      // Parallel calls to one function are told apart by the id the reply names.
      call.id = non_empty_string(json_field(*fc, "id")).value_or(make_call_id());
      const auto* name = json_field(*fc, "name");
      call.name = name ? json_value_as_string(*name) : std::string();
      const auto* args = json_field(*fc, "args");
      call.args = args && json_value_is_truthy(*args) ? *args : bj::value(bj::object());
      call.thought_signature = non_empty_string(json_field(part, "thoughtSignature"));
      state.tool_calls.push_back(std::move(call));
      continue;
    }
    const auto* text = json_field(part, "text");
    const std::string piece = text ? json_value_as_string(*text) : std::string();
    if (const auto* thought = json_field(part, "thought"); thought && thought->is_bool() && thought->get_bool()) {
      // Thinking is shown, never kept; its signature is not the message's.
      if (on_thinking) on_thinking(piece);
      continue;
    }
    if (!piece.empty()) {
      state.text += piece;
      if (on_text) on_text(piece);
    }
    if (!state.signature) state.signature = non_empty_string(json_field(part, "thoughtSignature"));
  }
}

std::optional<std::string> parse_gemini_event(const bj::value& event, GeminiReadState& state,
                                              const TextCallback& on_text, const TextCallback& on_thinking) {
  if (const auto* usage = json_field(event, "usageMetadata"); usage && !usage->is_null()) state.usage = *usage;
  if (const auto* candidates = json_field(event, "candidates"); candidates && candidates->is_array()) {
    for (const auto& c : candidates->get_array()) {
      const auto* reason = json_field(c, "finishReason");
      if (reason && !reason->is_null() && !(reason->is_string() && reason->get_string().empty())) state.finished = true;
    }
  }
  if (const auto* parts = gemini_parts(event)) read_gemini_parts(*parts, state, on_text, on_thinking);
  return std::nullopt;
}

ModelReply build_gemini_reply(GeminiReadState state) {
  ModelReply reply;
  bj::array calls;
  for (const auto& call : state.tool_calls) calls.push_back(call.to_json());
  bj::object message;
  message["role"] = "assistant";
  message["text"] = state.text;
  message["toolCalls"] = std::move(calls);
  if (state.signature) message["thoughtSignature"] = *state.signature;
  reply.reply_message = std::move(message);
  reply.reply_text = std::move(state.text);
  reply.reply_tool_calls = std::move(state.tool_calls);
  if (auto counts = parse_token_usage(state.usage)) reply.reply_usage = make_usage_object(counts->input, counts->output);
  return reply;
}

namespace {

struct GeminiRequest {
  std::string url;
  HeaderList headers;
  std::string body;
};

asio::awaitable<Outcome<GeminiRequest>> prepare_gemini_request(
    const ModelCallEnv& env, const ProviderConfig& config, const bj::array& conversation, const bj::array& tool_defs,
    const std::string& system, bool mixed_gemini_models, const GeminiCallSettings& settings, bool stream) {
  using Out = Outcome<GeminiRequest>;
  GeminiRequest r;
  r.url = gemini_request_url(config, stream, env.endpoints);
  auto headers = co_await build_gemini_headers(config, env, settings.google_token);
  if (!headers) co_return fail(std::move(headers).error());
  r.headers = std::move(*headers);
  r.body = json::dump(
      build_gemini_body(config, conversation, tool_defs, system, mixed_gemini_models, settings.fold_files));
  co_return Out(std::move(r));
}

// Builds the request and sends it; the request outlives every attempt.
asio::awaitable<Outcome<ProviderResponse>> send_gemini_request(
    const ModelCallEnv& env, const ProviderConfig& config, const bj::array& conversation, const bj::array& tool_defs,
    const std::string& system, bool mixed_gemini_models, const GeminiCallSettings& settings, bool stream) {
  auto request =
      co_await prepare_gemini_request(env, config, conversation, tool_defs, system, mixed_gemini_models, settings, stream);
  if (!request) co_return request.end();
  RequestBuilder make = build_compat_request(request->url, request->headers, request->body);
  std::string label(kGeminiLabel);
  co_return co_await send_hosted_call(env, config, std::move(make), std::move(label), settings.limits);
}

}  // namespace

asio::awaitable<Outcome<ModelReply>> gemini_complete(const ModelCallEnv& env, const ProviderConfig& config,
                                              const bj::array& conversation, const bj::array& tool_defs,
                                              std::string system, bool mixed_gemini_models,
                                              GeminiCallSettings settings) {
  auto reply =
      co_await send_gemini_request(env, config, conversation, tool_defs, system, mixed_gemini_models, settings, false);
  if (!reply) co_return reply.end();
  auto body = co_await read_json_reply(*reply, config, settings.limits);
  if (!body) co_return body.end();

  GeminiReadState state;
  if (const auto* parts = gemini_parts(*body)) read_gemini_parts(*parts, state, TextCallback(), TextCallback());
  if (const auto* usage = json_field(*body, "usageMetadata")) state.usage = *usage;
  co_return build_gemini_reply(std::move(state));
}

asio::awaitable<Outcome<ModelReply>> gemini_stream(const ModelCallEnv& env, const ProviderConfig& config,
                                            const bj::array& conversation, const bj::array& tool_defs,
                                            std::string system, bool mixed_gemini_models, TextCallback on_text,
                                            TextCallback on_thinking, GeminiCallSettings settings) {
  auto reply =
      co_await send_gemini_request(env, config, conversation, tool_defs, system, mixed_gemini_models, settings, true);
  if (!reply) co_return reply.end();

  GeminiReadState state;
  EventHandler handler = [&](const bj::value& event) {
    return parse_gemini_event(event, state, on_text, on_thinking);
  };
  StreamEnd end;
  Status read = co_await read_event_stream(*reply, std::move(handler), config.stop_signal,
                                           settings.limits.idle_timeout_ms, &end);
  if (!read) co_return fail(std::move(read).error());
  // Calls come whole in one event, so a cut never falls inside one's arguments.
  if (Status whole = cut_off_check(end, state.finished && !end.unfinished_event, false); !whole)
    co_return fail(std::move(whole).error());
  co_return build_gemini_reply(std::move(state));
}

namespace {

asio::awaitable<Outcome<ModelReply>> gemini_row_call(const ClientCall& call, std::shared_ptr<const GeminiCallSettings> shared,
                                              bool stream) {
  GeminiCallSettings settings = *shared;
  std::string system = call.system_prompt ? *call.system_prompt : std::string();
  const bj::array no_tools;
  const bj::array& tools = call.tool_defs ? *call.tool_defs : no_tools;
  if (!stream) {
    co_return co_await gemini_complete(*call.env, *call.config, *call.conversation, tools, std::move(system),
                                       call.mixed_gemini_models, std::move(settings));
  }
  TextCallback on_text = call.on_text;
  TextCallback on_thinking = call.on_thinking;
  co_return co_await gemini_stream(*call.env, *call.config, *call.conversation, tools, std::move(system),
                                   call.mixed_gemini_models, std::move(on_text), std::move(on_thinking),
                                   std::move(settings));
}

}  // namespace

ProviderClientRow gemini_client_row(GeminiCallSettings settings) {
  auto shared = std::make_shared<const GeminiCallSettings>(std::move(settings));
  ProviderClientRow row;
  row.stream = [shared](const ClientCall& call) { return gemini_row_call(call, shared, true); };
  row.complete = [shared](const ClientCall& call) { return gemini_row_call(call, shared, false); };
  return row;
}

}  // namespace cvn::providers

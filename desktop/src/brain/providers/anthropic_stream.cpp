#include "brain/providers/anthropic_stream.hpp"

#include "brain/providers/sse_reader.hpp"
#include "brain/providers/usage.hpp"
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

// A JSON integer within the signed 64-bit range; anything else counts as 0.
std::int64_t event_index(const bj::value& event) {
  const auto* i = json_field(event, "index");
  if (!i) return 0;
  if (i->is_int64()) return i->get_int64();
  if (i->is_uint64() && i->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(i->get_uint64());
  return 0;
}

const bj::value& object_or_empty(const bj::value& event, std::string_view key) {
  static const bj::value empty = bj::object();
  const auto* m = json_field(event, key);
  return m ? *m : empty;
}

AnthropicBlock start_block(const bj::value& cb) {
  AnthropicBlock b;
  const std::string type = json_str_field(cb, "type");
  if (type == "tool_use") {
    b.kind = AnthropicBlock::Kind::tool_use;
    b.id = json_str_field(cb, "id");
    b.name = json_str_field(cb, "name");
  } else if (type == "thinking") {
    b.kind = AnthropicBlock::Kind::thinking;
    b.thinking = json_str_field(cb, "thinking");
    b.signature = json_str_field(cb, "signature");
  } else if (type == "redacted_thinking") {
    b.kind = AnthropicBlock::Kind::redacted_thinking;
    const auto* data = json_field(cb, "data");
    b.data = data ? *data : bj::value(nullptr);
  }
  return b;
}

AnthropicBlock* block_of(AnthropicStreamState& state, std::int64_t index, AnthropicBlock::Kind kind) {
  auto it = state.blocks.find(index);
  return it != state.blocks.end() && it->second.kind == kind ? &it->second : nullptr;
}

void apply_delta(AnthropicStreamState& state, std::int64_t index, const bj::value& delta,
                 const TextCallback& on_text, const TextCallback& on_thinking) {
  const std::string type = json_str_field(delta, "type");
  if (type == "text_delta") {
    const std::string piece = json_str_field(delta, "text");
    state.text += piece;
    if (on_text) on_text(piece);
  } else if (type == "thinking_delta") {
    const std::string piece = json_str_field(delta, "thinking");
    if (auto* b = block_of(state, index, AnthropicBlock::Kind::thinking)) b->thinking += piece;
    if (on_thinking) on_thinking(piece);
  } else if (type == "signature_delta") {
    if (auto* b = block_of(state, index, AnthropicBlock::Kind::thinking)) b->signature += json_str_field(delta, "signature");
  } else if (type == "input_json_delta") {
    if (auto* b = block_of(state, index, AnthropicBlock::Kind::tool_use)) b->partial_json += json_str_field(delta, "partial_json");
  }
}

bj::object thinking_entry(std::string thinking, std::string signature) {
  bj::object e;
  e["type"] = "thinking";
  e["thinking"] = std::move(thinking);
  e["signature"] = std::move(signature);
  return e;
}

bj::object redacted_entry(bj::value data) {
  bj::object e;
  e["type"] = "redacted_thinking";
  e["data"] = std::move(data);
  return e;
}

// Each count the usage names replaces the one held; message_delta carries
// cumulative totals, so a later event never adds to an earlier one.
void take_usage_totals(const bj::value* usage, AnthropicStreamState& state, bool with_output) {
  if (!usage) return;
  auto take = [&](std::string_view key, std::optional<std::uint64_t>& into) {
    if (auto n = usage_count(*usage, key)) into = n;
  };
  take("input_tokens", state.input_tokens);
  if (with_output) take("output_tokens", state.output_tokens);
  take("cache_creation_input_tokens", state.cache_creation_input_tokens);
  take("cache_read_input_tokens", state.cache_read_input_tokens);
}

ModelReply build_anthropic_reply(std::string text, AnthropicBlocks blocks, std::optional<TokenCounts> usage) {
  ModelReply reply;
  bj::array calls;
  for (const auto& call : blocks.tool_calls) calls.push_back(anthropic_tool_call_json(call));
  bj::object message;
  message["role"] = "assistant";
  message["text"] = text;
  message["toolCalls"] = std::move(calls);
  if (!blocks.thinking.empty()) message["thinking"] = std::move(blocks.thinking);
  reply.reply_message = std::move(message);
  reply.reply_text = std::move(text);
  reply.reply_tool_calls = std::move(blocks.tool_calls);
  if (usage) reply.reply_usage = make_usage_object(usage->input, usage->output);
  return reply;
}

}  // namespace

std::optional<std::string> parse_anthropic_event(const bj::value& event, AnthropicStreamState& state,
                                                 const TextCallback& on_text, const TextCallback& on_thinking) {
  const std::string type = json_str_field(event, "type");
  if (type == "message_start") {
    const auto* message = json_field(event, "message");
    // Its output count is a placeholder the closing message_delta replaces.
    take_usage_totals(message ? json_field(*message, "usage") : nullptr, state, false);
  } else if (type == "content_block_start") {
    state.blocks[event_index(event)] = start_block(object_or_empty(event, "content_block"));
  } else if (type == "content_block_delta") {
    apply_delta(state, event_index(event), object_or_empty(event, "delta"), on_text, on_thinking);
  } else if (type == "content_block_stop") {
    if (auto it = state.blocks.find(event_index(event)); it != state.blocks.end()) it->second.stopped = true;
  } else if (type == "message_delta") {
    take_usage_totals(json_field(event, "usage"), state, true);
  } else if (type == "message_stop") {
    state.message_stopped = true;
  }
  return std::nullopt;
}

AnthropicBlocks collect_anthropic_blocks(const std::map<std::int64_t, AnthropicBlock>& blocks) {
  AnthropicBlocks out;
  for (const auto& [index, b] : blocks) {
    switch (b.kind) {
      case AnthropicBlock::Kind::thinking:
        out.thinking.push_back(thinking_entry(b.thinking, b.signature));
        break;
      case AnthropicBlock::Kind::redacted_thinking:
        out.thinking.push_back(redacted_entry(b.data));
        break;
      case AnthropicBlock::Kind::tool_use: {
        ToolCall call;
        call.id = b.id;
        call.name = b.name;
        auto args = json::parse(b.partial_json.empty() ? std::string_view("{}") : std::string_view(b.partial_json));
        call.args = args ? std::move(*args) : bj::value(bj::object());
        out.tool_calls.push_back(std::move(call));
        break;
      }
      case AnthropicBlock::Kind::other:
        break;
    }
  }
  return out;
}

bool anthropic_cut_off_in_tool_call(const AnthropicStreamState& state) {
  if (state.message_stopped) return false;
  for (const auto& [index, b] : state.blocks)
    if (b.kind == AnthropicBlock::Kind::tool_use && !b.stopped) return true;
  return false;
}

bj::object anthropic_tool_call_json(const ToolCall& call) {
  bj::object o;
  o["id"] = call.id;
  o["name"] = call.name;
  o["args"] = call.args;
  return o;
}

ModelReply read_anthropic_reply(const bj::value& body) {
  std::string text;
  AnthropicBlocks blocks;
  const auto* content = json_field(body, "content");
  if (content && content->is_array()) {
    for (const auto& block : content->get_array()) {
      const std::string type = json_str_field(block, "type");
      if (type == "text") {
        text += json_str_field(block, "text");
      } else if (type == "thinking") {
        blocks.thinking.push_back(thinking_entry(json_str_field(block, "thinking"), json_str_field(block, "signature")));
      } else if (type == "redacted_thinking") {
        const auto* data = json_field(block, "data");
        blocks.thinking.push_back(redacted_entry(data ? *data : bj::value(nullptr)));
      } else if (type == "tool_use") {
        ToolCall call;
        call.id = json_str_field(block, "id");
        call.name = json_str_field(block, "name");
        const auto* input = json_field(block, "input");
        call.args = input && json_value_is_truthy(*input) ? *input : bj::value(bj::object());
        blocks.tool_calls.push_back(std::move(call));
      }
    }
  }
  const auto* usage = json_field(body, "usage");
  return build_anthropic_reply(std::move(text), std::move(blocks), parse_token_usage(usage ? *usage : bj::value()));
}

namespace {

// Builds the request once and sends it; the same bytes go out on every attempt.
asio::awaitable<Outcome<ProviderResponse>> send_anthropic_request(
    const ModelCallEnv& env, const ProviderConfig& config, const bj::array& conversation, const bj::array& tool_defs,
    const std::string& system_prompt, const AnthropicCallSettings& settings, bool stream) {
  bj::object built = build_anthropic_body(config, conversation, tool_defs, system_prompt, settings.fold_files);
  if (stream) built["stream"] = true;
  const std::string body = json::dump(built);
  const HeaderList headers = build_anthropic_headers(config);
  RequestBuilder make = build_anthropic_messages_request(env.endpoints, headers, body);
  std::string label(kAnthropicLabel);
  co_return co_await send_hosted_call(env, config, std::move(make), std::move(label), settings.limits);
}

}  // namespace

asio::awaitable<Outcome<ModelReply>> anthropic_complete(const ModelCallEnv& env, const ProviderConfig& config,
                                                 const bj::array& conversation, const bj::array& tool_defs,
                                                 std::string system_prompt, AnthropicCallSettings settings) {
  auto reply =
      co_await send_anthropic_request(env, config, conversation, tool_defs, system_prompt, settings, false);
  if (!reply) co_return reply.end();
  auto body = co_await read_json_reply(*reply, config, settings.limits);
  if (!body) co_return body.end();
  co_return read_anthropic_reply(*body);
}

asio::awaitable<Outcome<ModelReply>> anthropic_stream(const ModelCallEnv& env, const ProviderConfig& config,
                                               const bj::array& conversation, const bj::array& tool_defs,
                                               std::string system_prompt, TextCallback on_text,
                                               TextCallback on_thinking, AnthropicCallSettings settings) {
  auto reply =
      co_await send_anthropic_request(env, config, conversation, tool_defs, system_prompt, settings, true);
  if (!reply) co_return reply.end();

  AnthropicStreamState state;
  EventHandler handler = [&](const bj::value& event) {
    return parse_anthropic_event(event, state, on_text, on_thinking);
  };
  StreamEnd end;
  Status read = co_await read_event_stream(*reply, std::move(handler), config.stop_signal,
                                           settings.limits.idle_timeout_ms, &end);
  if (!read) co_return fail(std::move(read).error());
  if (Status whole = cut_off_check(end, state.message_stopped, anthropic_cut_off_in_tool_call(state)); !whole)
    co_return fail(std::move(whole).error());

  std::optional<TokenCounts> usage;
  if (state.input_tokens || state.output_tokens)
    usage = TokenCounts{state.input_tokens.value_or(0), state.output_tokens.value_or(0)};
  co_return build_anthropic_reply(std::move(state.text), collect_anthropic_blocks(state.blocks), usage);
}

namespace {

asio::awaitable<Outcome<ModelReply>> anthropic_row_call(const ClientCall& call,
                                                 std::shared_ptr<const AnthropicCallSettings> shared, bool stream) {
  AnthropicCallSettings settings = *shared;
  std::string system = call.system_prompt ? *call.system_prompt : std::string();
  const bj::array no_tools;
  const bj::array& tools = call.tool_defs ? *call.tool_defs : no_tools;
  if (!stream) {
    co_return co_await anthropic_complete(*call.env, *call.config, *call.conversation, tools, std::move(system),
                                          std::move(settings));
  }
  TextCallback on_text = call.on_text;
  TextCallback on_thinking = call.on_thinking;
  co_return co_await anthropic_stream(*call.env, *call.config, *call.conversation, tools, std::move(system),
                                      std::move(on_text), std::move(on_thinking), std::move(settings));
}

}  // namespace

ProviderClientRow anthropic_client_row(AnthropicCallSettings settings) {
  auto shared = std::make_shared<const AnthropicCallSettings>(std::move(settings));
  ProviderClientRow row;
  row.stream = [shared](const ClientCall& call) { return anthropic_row_call(call, shared, true); };
  row.complete = [shared](const ClientCall& call) { return anthropic_row_call(call, shared, false); };
  return row;
}

}  // namespace cvn::providers

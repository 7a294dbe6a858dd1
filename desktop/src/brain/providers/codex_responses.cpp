#include "brain/providers/codex_responses.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "brain/brain.hpp"
#include "brain/providers/chatgpt_auth.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/providers/sse_reader.hpp"
#include "brain/providers/usage.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

const bj::value* find(const bj::value& v, std::string_view key) { return json_field(v, key); }

std::string text_of(const bj::value* v) {
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

const bj::array* array_of(const bj::value& v, std::string_view key) {
  const auto* m = find(v, key);
  return m ? m->if_array() : nullptr;
}

// A value as text, the way the stream's keys and tool outputs are written:
// strings unchanged, everything else its compact JSON; `missing` for null.
std::string value_text(const bj::value* v, std::string_view missing) {
  if (!v || v->is_null()) return std::string(missing);
  if (v->is_string()) return std::string(v->get_string());
  return json::dump(*v);
}

bj::object text_part(std::string_view type, std::string_view text) {
  bj::object p;
  p["type"] = type;
  p["text"] = text;
  return p;
}

bj::object message_item(std::string_view role, bj::array content) {
  bj::object m;
  m["type"] = "message";
  m["role"] = role;
  m["content"] = std::move(content);
  return m;
}

bj::object function_call_item(const bj::value& call) {
  bj::object item;
  item["type"] = "function_call";
  const auto* id = find(call, "id");
  item["call_id"] = id ? *id : bj::value();
  item["name"] = text_of(find(call, "name"));
  const auto* args = find(call, "args");
  item["arguments"] = args && !args->is_null() ? json::dump(*args) : std::string("{}");
  return item;
}

void append_items(bj::array& out, const bj::value& m) {
  const std::string role = text_of(find(m, "role"));
  if (role == "assistant") {
    if (const std::string text = text_of(find(m, "text")); !text.empty()) {
      bj::array content;
      content.push_back(text_part("output_text", text));
      out.push_back(message_item("assistant", std::move(content)));
    }
    if (const auto* calls = array_of(m, "toolCalls")) {
      for (const auto& c : *calls) out.push_back(function_call_item(c));
    }
  } else if (role == "user") {
    bj::array content;
    content.push_back(text_part("input_text", text_of(find(m, "text"))));
    if (const auto* images = array_of(m, "images")) {
      for (const auto& img : *images) content.push_back(codex_input_image(img));
    }
    out.push_back(message_item("user", std::move(content)));
  } else if (role == "tool") {
    const auto* results = array_of(m, "results");
    if (!results) return;
    bj::array shots;
    for (const auto& r : *results) {
      bj::object item;
      item["type"] = "function_call_output";
      const auto* id = find(r, "id");
      item["call_id"] = id ? *id : bj::value();
      item["output"] = value_text(find(r, "content"), "");
      out.push_back(std::move(item));
      if (const auto* img = find(r, "image"); img && !img->is_null()) shots.push_back(codex_input_image(*img));
    }
    if (!shots.empty()) {
      bj::array content;
      content.push_back(text_part("input_text", "(Screenshot from the tool call above)"));
      for (auto& s : shots) content.push_back(std::move(s));
      out.push_back(message_item("user", std::move(content)));
    }
  }
}

// The entry key of an item: its id, else the event's output index as text.
std::string codex_item_key(const bj::value& item, const bj::value& event) {
  if (std::string id = text_of(find(item, "id")); !id.empty()) return id;
  return value_text(find(event, "output_index"), "undefined");
}

std::string new_entry_call_id(const bj::value& item) {
  if (std::string id = text_of(find(item, "call_id")); !id.empty()) return id;
  return text_of(find(item, "id"));
}

bool is_function_call(const bj::value* item) { return item && text_of(find(*item, "type")) == "function_call"; }

// A non-negative whole number as a JSON integer.
std::optional<bj::value> whole_count(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return *v;
  if (v->is_int64()) return v->get_int64() >= 0 ? std::optional<bj::value>(*v) : std::nullopt;
  if (v->is_double()) {
    const double d = v->get_double();
    if (std::isfinite(d) && d >= 0 && std::trunc(d) == d && d < 18446744073709551616.0)
      return bj::value(static_cast<std::uint64_t>(d));
  }
  return std::nullopt;
}

void read_codex_usage(const bj::value& event, CodexStreamState& state) {
  const auto* response = find(event, "response");
  const auto* usage = response ? find(*response, "usage") : nullptr;
  if (!usage) return;
  const auto counts = parse_token_usage(*usage);
  if (!counts) return;
  bj::object u = make_usage_object(counts->input, counts->output);
  if (const auto* details = find(*usage, "input_tokens_details")) {
    if (auto n = whole_count(find(*details, "cached_tokens"))) u["cachedTokens"] = std::move(*n);
  }
  if (const auto* details = find(*usage, "output_tokens_details")) {
    if (auto n = whole_count(find(*details, "reasoning_tokens"))) u["reasoningTokens"] = std::move(*n);
  }
  state.usage = std::move(u);
}

}  // namespace

CodexCallEntry* find_codex_call_entry(CodexStreamState& state, std::string_view key) {
  for (auto& e : state.calls) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::string reasoning_effort_level(std::string_view effort) {
  if (effort == "low" || effort == "high" || effort == "minimal") return std::string(effort);
  return "medium";
}

HeaderList build_codex_headers(std::string_view access_token, std::string_view account_id,
                               std::string_view cache_key) {
  HeaderList h;
  h.emplace_back("content-type", "application/json");
  h.emplace_back("authorization", "Bearer " + std::string(access_token));
  h.emplace_back("openai-beta", "responses=experimental");
  h.emplace_back("originator", "codex_cli_rs");
  h.emplace_back("session_id", cache_key.empty() ? common::new_uuid_v4() : prompt_cache_key_for(cache_key));
  h.emplace_back("accept", "text/event-stream");
  if (!account_id.empty()) h.emplace_back("chatgpt-account-id", std::string(account_id));
  return h;
}

bj::object codex_input_image(const bj::value& image) {
  bj::object p;
  p["type"] = "input_image";
  p["image_url"] = "data:" + text_of(find(image, "mediaType")) + ";base64," + text_of(find(image, "data"));
  return p;
}

bj::object codex_tool_declaration(const bj::value& tool) {
  const auto copy = [&](std::string_view key) {
    const auto* v = find(tool, key);
    return v ? *v : bj::value();
  };
  bj::object d;
  d["type"] = "function";
  d["name"] = copy("name");
  d["description"] = copy("description");
  d["parameters"] = copy("parameters");
  d["strict"] = false;
  return d;
}

bj::object build_codex_body(const ProviderConfig& config, const bj::array& conversation, const bj::array& tool_defs,
                            std::string_view system_prompt, const FoldAttachedFiles& fold) {
  bj::object body;
  body["model"] = config.model.empty() ? std::string(kCodexDefaultModel) : config.model;
  body["instructions"] = system_prompt;
  bj::array input;
  for (const auto& m : prepare_provider_messages(conversation, fold)) append_items(input, m);
  body["input"] = std::move(input);
  body["store"] = false;
  body["stream"] = true;
  body["include"] = bj::array{"reasoning.encrypted_content"};
  bj::object reasoning;
  reasoning["effort"] = reasoning_effort_level(config.reasoning_effort);
  reasoning["summary"] = "auto";
  body["reasoning"] = std::move(reasoning);
  if (!config.cache_key.empty()) body["prompt_cache_key"] = prompt_cache_key_for(config.cache_key);
  if (!tool_defs.empty()) {
    bj::array tools;
    for (const auto& t : tool_defs) tools.push_back(codex_tool_declaration(t));
    body["tools"] = std::move(tools);
    body["tool_choice"] = config.tool_choice == "none" ? "none" : "auto";
    body["parallel_tool_calls"] = true;
  }
  return body;
}

std::optional<std::string> handle_codex_event(const bj::value& event, CodexStreamState& state,
                                              const TextCallback& on_text, const TextCallback& on_thinking) {
  const std::string type = text_of(find(event, "type"));
  if (type == "response.output_text.delta") {
    if (const std::string delta = text_of(find(event, "delta")); !delta.empty()) {
      state.text += delta;
      if (on_text) on_text(delta);
    }
  } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
    if (const std::string delta = text_of(find(event, "delta")); !delta.empty() && on_thinking) on_thinking(delta);
  } else if (type == "response.output_item.added") {
    const auto* item = find(event, "item");
    if (!is_function_call(item)) return std::nullopt;
    CodexCallEntry fresh{codex_item_key(*item, event), new_entry_call_id(*item), text_of(find(*item, "name")),
                         text_of(find(*item, "arguments")), false};
    if (auto* e = find_codex_call_entry(state, fresh.key)) {
      e->call_id = std::move(fresh.call_id);
      e->name = std::move(fresh.name);
      e->arguments = std::move(fresh.arguments);
    } else {
      state.calls.push_back(std::move(fresh));
    }
  } else if (type == "response.function_call_arguments.delta") {
    const std::string key = value_text(find(event, "item_id"), "undefined");
    if (auto* e = find_codex_call_entry(state, key)) e->arguments += text_of(find(event, "delta"));
  } else if (type == "response.output_item.done") {
    const auto* item = find(event, "item");
    if (!is_function_call(item)) return std::nullopt;
    const std::string key = codex_item_key(*item, event);
    auto* e = find_codex_call_entry(state, key);
    if (!e) {
      state.calls.push_back(CodexCallEntry{key, new_entry_call_id(*item), {}, {}, false});
      e = &state.calls.back();
    }
    e->done = true;
    if (std::string v = text_of(find(*item, "call_id")); !v.empty()) e->call_id = std::move(v);
    if (std::string v = text_of(find(*item, "name")); !v.empty()) e->name = std::move(v);
    if (std::string v = text_of(find(*item, "arguments")); !v.empty()) e->arguments = std::move(v);
  } else if (type == "response.completed" || type == "response.incomplete") {
    read_codex_usage(event, state);
    state.ended = true;
  } else if (type == "response.failed") {
    const auto* response = find(event, "response");
    const auto* error = response ? find(*response, "error") : nullptr;
    std::string message = error ? text_of(find(*error, "message")) : std::string();
    return "Codex: " + (message.empty() ? std::string("request failed") : message);
  } else if (type == "error") {
    std::string message = text_of(find(event, "message"));
    return "Codex: " + (message.empty() ? std::string("stream error") : message);
  }
  return std::nullopt;
}

bj::object codex_tool_call_json(const ToolCall& call) {
  ToolCall plain = call;
  plain.thought_signature.reset();  // never part of this route's calls
  return plain.to_json().as_object();
}

ModelReply finish_codex_reply(CodexStreamState state) {
  std::vector<StreamToolCallEntry> entries;
  entries.reserve(state.calls.size());
  for (auto& e : state.calls)
    entries.push_back(StreamToolCallEntry{std::move(e.call_id), std::move(e.name), std::move(e.arguments)});
  ModelReply r;
  r.reply_tool_calls = finish_stream_tool_calls(entries);
  bj::array calls;
  for (const auto& c : r.reply_tool_calls) calls.push_back(codex_tool_call_json(c));
  bj::object message;
  message["role"] = "assistant";
  message["text"] = state.text;
  message["toolCalls"] = std::move(calls);
  r.reply_text = std::move(state.text);
  r.reply_message = std::move(message);
  r.reply_usage = std::move(state.usage);
  return r;
}

std::optional<bj::object> read_codex_model_entry(const bj::value& element) {
  const std::string slug = text_of(find(element, "slug"));
  if (slug.empty()) return std::nullopt;
  if (const auto* vis = find(element, "visibility"); vis && vis->is_string() && vis->get_string() != "list")
    return std::nullopt;
  bj::object o;
  o["id"] = slug;
  o["label"] = text_of(find(element, "display_name"));
  return o;
}

boost::asio::awaitable<Outcome<ModelReply>> codex_call(const ModelCallEnv& env, const ProviderConfig& config,
                                                const bj::array& conversation, const bj::array& tool_defs,
                                                const std::string& system_prompt, TextCallback on_text,
                                                TextCallback on_thinking, const CodexCallSettings& settings) {
  auto access = co_await get_chatgpt_access(env, settings.auth);
  if (!access) co_return fail(std::move(access.error()));
  const HeaderList headers = build_codex_headers(access->access_token, access->account_id, config.cache_key);
  const std::string body = json::dump(build_codex_body(config, conversation, tool_defs, system_prompt, settings.fold_files));
  RequestBuilder make = build_codex_responses_request(env.endpoints, headers, body);
  std::string label(kCodexLabel);
  const HostedCallLimits limits;
  auto reply = co_await send_hosted_call(env, config, std::move(make), std::move(label), limits);
  if (!reply) co_return reply.end();
  // On the heap: a large coroutine frame trips a false g++ 12 warning.
  auto held = std::make_unique<CodexStreamState>();
  CodexStreamState& state = *held;
  EventHandler handler = [&state, &on_text, &on_thinking](const bj::value& event) {
    return handle_codex_event(event, state, on_text, on_thinking);
  };
  StreamEnd end;
  auto read = co_await read_event_stream(*reply, std::move(handler), config.stop_signal, kHostedIdleTimeoutMs, &end);
  if (!read) co_return fail(std::move(read.error()));
  const bool in_tool_call =
      std::any_of(state.calls.begin(), state.calls.end(), [](const CodexCallEntry& e) { return !e.done; });
  if (Status whole = cut_off_check(end, state.ended, in_tool_call); !whole) co_return fail(std::move(whole).error());
  co_return finish_codex_reply(std::move(state));
}

namespace {

boost::asio::awaitable<Outcome<ModelReply>> codex_row_call(const ClientCall& call,
                                                    std::shared_ptr<const CodexCallSettings> settings) {
  const std::string system = call.system_prompt ? *call.system_prompt : std::string();
  const bj::array no_tools;
  const bj::array& tools = call.tool_defs ? *call.tool_defs : no_tools;
  TextCallback on_text = call.on_text;
  TextCallback on_thinking = call.on_thinking;
  co_return co_await codex_call(*call.env, *call.config, *call.conversation, tools, system, std::move(on_text),
                                std::move(on_thinking), *settings);
}

}  // namespace

ProviderClientRow codex_client_row(CodexCallSettings settings) {
  auto shared = std::make_shared<const CodexCallSettings>(std::move(settings));
  ProviderClientRow row;
  row.stream = [shared](const ClientCall& call) { return codex_row_call(call, shared); };
  row.complete = row.stream;
  return row;
}

}  // namespace cvn::providers

#include "brain/providers/anthropic_request.hpp"

#include <cmath>
#include <initializer_list>

#include "brain/providers/gemini_request.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::providers {

namespace bj = boost::json;

namespace {

const bj::array& list_of(const bj::value& v, std::string_view key) {
  static const bj::array empty;
  const auto* m = json_field(v, key);
  return m && m->is_array() ? m->get_array() : empty;
}

bool contains_any(std::string_view model, std::initializer_list<std::string_view> fragments) {
  const std::string l = common::ascii_lower(model);
  for (auto f : fragments)
    if (l.find(f) != std::string::npos) return true;
  return false;
}

bj::value finite_or_null(double d) { return std::isfinite(d) ? bj::value(d) : bj::value(nullptr); }

bj::object text_block(std::string_view text) {
  bj::object b;
  b["type"] = "text";
  b["text"] = text;
  return b;
}

bj::object thinking_block(const bj::value& entry) {
  bj::object b;
  if (json_str_field(entry, "type") == "redacted_thinking") {
    b["type"] = "redacted_thinking";
    b["data"] = json_field_copy(entry, "data");
    return b;
  }
  b["type"] = "thinking";
  b["thinking"] = json_str_field(entry, "thinking");
  b["signature"] = json_str_field(entry, "signature");
  return b;
}

bj::object tool_use_block(const bj::value& call) {
  bj::object b;
  b["type"] = "tool_use";
  b["id"] = json_field_copy(call, "id");
  b["name"] = json_field_copy(call, "name");
  const auto* args = json_field(call, "args");
  b["input"] = args && json_value_is_truthy(*args) ? *args : bj::value(bj::object());
  return b;
}

bj::object anthropic_message(std::string_view role, bj::array content) {
  bj::object m;
  m["role"] = role;
  m["content"] = std::move(content);
  return m;
}

}  // namespace

std::string anthropic_effort_level(std::string_view reasoning_effort) {
  if (reasoning_effort == "low" || reasoning_effort == "minimal") return "low";
  if (reasoning_effort == "high") return "high";
  return "medium";
}

bool anthropic_admits_sampling(std::string_view model) {
  return !contains_any(model, {"opus-4-7", "opus-4-8", "opus-4-9", "fable"});
}

bool anthropic_admits_thinking(std::string_view model) {
  return contains_any(model, {"opus-4-6", "opus-4-7", "opus-4-8", "opus-4-9", "sonnet-4-6", "fable"});
}

bool anthropic_wants_thinking(const bj::array& conversation) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    const auto* role = json_field(*it, "role");
    if (!role || !role->is_string() || role->get_string() != "assistant") continue;
    if (list_of(*it, "toolCalls").empty() || !list_of(*it, "thinking").empty()) return true;
    const auto* served = json_field(*it, "servedBy");
    if (!served || !served->is_string() || served->get_string().empty()) return true;
    return std::string_view(served->get_string()).starts_with("claude/");
  }
  return true;
}

bj::object to_anthropic_image(const bj::value& image) {
  bj::object source;
  source["type"] = "base64";
  source["media_type"] = json_field_copy(image, "mediaType");
  source["data"] = json_field_copy(image, "data");
  bj::object b;
  b["type"] = "image";
  b["source"] = std::move(source);
  return b;
}

bj::object to_anthropic_tool_result(const bj::value& result) {
  std::string text = tool_result_text(json_field(result, "content"));
  bj::object b;
  b["type"] = "tool_result";
  b["tool_use_id"] = json_field_copy(result, "id");
  if (const auto* image = json_field(result, "image"); image && json_value_is_truthy(*image)) {
    b["content"] = bj::array{text_block(text), to_anthropic_image(*image)};
  } else {
    b["content"] = std::move(text);
  }
  return b;
}

bj::array to_anthropic_tools(const bj::array& tool_defs) {
  bj::array out;
  for (const auto& tool : tool_defs) {
    bj::object t;
    if (const auto* o = tool.if_object()) {
      if (const auto* n = o->if_contains("name")) t["name"] = *n;
      if (const auto* d = o->if_contains("description")) t["description"] = *d;
      if (const auto* p = o->if_contains("parameters")) t["input_schema"] = *p;
    }
    out.push_back(std::move(t));
  }
  return out;
}

bj::array to_anthropic_messages(const bj::array& prepared) {
  bj::array out;
  for (const auto& message : prepared) {
    const std::string role = json_str_field(message, "role");
    bj::array content;
    if (role == "user") {
      const auto& images = list_of(message, "images");
      for (const auto& image : images) content.push_back(to_anthropic_image(image));
      const std::string text = json_str_field(message, "text");
      if (!text.empty() || images.empty()) content.push_back(text_block(text));
      out.push_back(anthropic_message("user", std::move(content)));
    } else if (role == "assistant") {
      for (const auto& entry : list_of(message, "thinking")) content.push_back(thinking_block(entry));
      const std::string text = json_str_field(message, "text");
      if (!text.empty()) content.push_back(text_block(text));
      for (const auto& call : list_of(message, "toolCalls")) content.push_back(tool_use_block(call));
      if (content.empty()) content.push_back(text_block("(thinking)"));
      out.push_back(anthropic_message("assistant", std::move(content)));
    } else {
      for (const auto& result : list_of(message, "results")) content.push_back(to_anthropic_tool_result(result));
      out.push_back(anthropic_message("user", std::move(content)));
    }
  }
  return out;
}

bj::object build_anthropic_body(const ProviderConfig& config, const bj::array& conversation,
                                const bj::array& tool_defs, std::string_view system_prompt,
                                const FoldAttachedFiles& fold) {
  bj::object body;
  body["model"] = config.model;
  body["max_tokens"] = config.max_tokens;
  body["messages"] = to_anthropic_messages(prepare_provider_messages(conversation, fold));
  if (anthropic_admits_sampling(config.model)) {
    if (config.temperature) body["temperature"] = finite_or_null(*config.temperature);
    if (config.top_p) body["top_p"] = finite_or_null(*config.top_p);
  }
  if (anthropic_admits_thinking(config.model) && anthropic_wants_thinking(conversation)) {
    bj::object thinking;
    thinking["type"] = "adaptive";
    thinking["display"] = config.show_thinking ? "summarized" : "omitted";
    body["thinking"] = std::move(thinking);
    bj::object output;
    output["effort"] = anthropic_effort_level(config.reasoning_effort);
    body["output_config"] = std::move(output);
  }
  if (!system_prompt.empty()) body["system"] = system_prompt;
  if (!tool_defs.empty()) {
    body["tools"] = to_anthropic_tools(tool_defs);
    if (config.tool_choice && *config.tool_choice == "none") {
      bj::object choice;
      choice["type"] = "none";
      body["tool_choice"] = std::move(choice);
    }
  }
  return body;
}

HeaderList build_anthropic_headers(const ProviderConfig& config) {
  HeaderList headers;
  headers.emplace_back("content-type", "application/json");
  headers.emplace_back("anthropic-version", "2023-06-01");
  headers.emplace_back("anthropic-dangerous-direct-browser-access", "true");
  if (common::ascii_lower(config.api_key).starts_with(kAnthropicOauthPrefix)) {
    headers.emplace_back("authorization", "Bearer " + config.api_key);
    headers.emplace_back("anthropic-beta", "oauth-2025-04-20");
  } else {
    headers.emplace_back("x-api-key", config.api_key);
  }
  return headers;
}

}  // namespace cvn::providers

#include "brain/providers/openai_request.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "brain/settings/loose_values.hpp"
#include "brain/tools/tool_families.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

// The local model gets only these when no Orrin tool is on offer: a small
// model does better with a short list.
constexpr std::array<std::string_view, 13> kLocalModelTools = {
    "launch_app",   "run_command",        "list_directory", "list_drives",  "read_disk_file",
    "write_disk_file", "screenshot_desktop", "list_windows", "focus_window", "navigate",
    "read_page",    "click",              "fill"};

bj::value copy_or_null(const bj::value& v, std::string_view key) {
  const auto* m = json_field(v, key);
  return m ? *m : bj::value();
}

const bj::array* array_member(const bj::value& v, std::string_view key) {
  const auto* m = json_field(v, key);
  return m ? m->if_array() : nullptr;
}

bj::value finite_or_null(double d) { return std::isfinite(d) ? bj::value(d) : bj::value(); }

// A tool result's `content` as the text the model reads.
std::string content_text(const bj::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return std::string(v->get_string());
  return json::dump(*v);
}

bj::object text_part(std::string_view text) {
  bj::object p;
  p["type"] = "text";
  p["text"] = text;
  return p;
}

void append_message(bj::array& out, const bj::value& m) {
  const std::string role = json_str_field(m, "role");
  if (role == "assistant") {
    bj::object w;
    w["role"] = "assistant";
    const std::string text = json_str_field(m, "text");
    w["content"] = text.empty() ? bj::value() : bj::value(text);
    if (const auto* calls = array_member(m, "toolCalls"); calls && !calls->empty()) {
      bj::array wire;
      for (const auto& c : *calls) wire.push_back(to_wire_tool_call(c));
      w["tool_calls"] = std::move(wire);
    }
    out.push_back(std::move(w));
  } else if (role == "user") {
    bj::object w;
    w["role"] = "user";
    const auto* images = array_member(m, "images");
    if (!images || images->empty()) {
      w["content"] = json_str_field(m, "text");
    } else {
      bj::array parts;
      parts.push_back(text_part(json_str_field(m, "text")));
      for (const auto& img : *images) parts.push_back(image_url_part(img));
      w["content"] = std::move(parts);
    }
    out.push_back(std::move(w));
  } else if (role == "tool") {
    const auto* results = array_member(m, "results");
    if (!results) return;
    bj::array shots;
    for (const auto& r : *results) {
      bj::object w;
      w["role"] = "tool";
      w["tool_call_id"] = copy_or_null(r, "id");
      w["content"] = content_text(json_field(r, "content"));
      out.push_back(std::move(w));
      if (const auto* img = json_field(r, "image"); img && brain::json_truthy(*img)) shots.push_back(image_url_part(*img));
    }
    if (!shots.empty()) {
      bj::array parts;
      parts.push_back(text_part("(Screenshot from the tool call above)"));
      for (auto& s : shots) parts.push_back(std::move(s));
      bj::object w;
      w["role"] = "user";
      w["content"] = std::move(parts);
      out.push_back(std::move(w));
    }
  }
}

}  // namespace

const bj::value* json_field(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string json_str_field(const bj::value& v, std::string_view key) {
  const auto* m = json_field(v, key);
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

bj::object image_url_part(const bj::value& image) {
  bj::object url;
  url["url"] = "data:" + json_str_field(image, "mediaType") + ";base64," + json_str_field(image, "data");
  bj::object p;
  p["type"] = "image_url";
  p["image_url"] = std::move(url);
  return p;
}

bj::object to_wire_tool_call(const bj::value& call) {
  bj::object fn;
  fn["name"] = json_str_field(call, "name");
  const auto* args = json_field(call, "args");
  fn["arguments"] = args && brain::json_truthy(*args) ? json::dump(*args) : std::string("{}");
  bj::object w;
  w["id"] = copy_or_null(call, "id");
  w["type"] = "function";
  w["function"] = std::move(fn);
  return w;
}

bj::object to_wire_tool_declaration(const bj::value& tool) {
  bj::object fn;
  fn["name"] = copy_or_null(tool, "name");
  fn["description"] = copy_or_null(tool, "description");
  fn["parameters"] = copy_or_null(tool, "parameters");
  bj::object w;
  w["type"] = "function";
  w["function"] = std::move(fn);
  return w;
}

bool has_orrin_tools(const bj::array& tools) {
  return std::any_of(tools.begin(), tools.end(),
                     [](const bj::value& t) { return tools::is_orrin_tool(json_str_field(t, "name")); });
}

std::string map_reasoning_effort(std::string_view effort) {
  if (effort == "low" || effort == "high") return std::string(effort);
  if (effort == "minimal") return "none";
  return "medium";
}

bool is_reasoning_model(std::string_view model) {
  const std::string m = common::lower_unicode(model, common::InvalidBytes::replace);
  if (m.find("chat-latest") != std::string::npos) return false;
  if (m.starts_with("gpt-5")) return true;
  return m.size() >= 2 && m[0] == 'o' && m[1] >= '0' && m[1] <= '9';
}

std::string chat_completions_url(const ProviderConfig& config, const ProviderEndpoints& endpoints) {
  const auto& p = config.provider;
  if (p == "cloud" || p == "custom" || p == "local") return config.base_url + "/chat/completions";
  return endpoints.openai + "/v1/chat/completions";
}

HeaderList api_key_headers(const ProviderConfig& config, const OpenAiCallSettings& settings) {
  HeaderList h;
  h.emplace_back("content-type", "application/json");
  if (!config.api_key.empty()) h.emplace_back("authorization", "Bearer " + config.api_key);
  if (!settings.openrouter_host.empty() &&
      common::lower_unicode(config.base_url, common::InvalidBytes::replace)
              .find(common::lower_unicode(settings.openrouter_host, common::InvalidBytes::replace)) !=
          std::string::npos) {
    h.emplace_back("HTTP-Referer", settings.project_url);
    h.emplace_back("X-OpenRouter-Title", "Corvane");
  }
  return h;
}

boost::asio::awaitable<Result<HeaderList>> chat_completions_headers(const ModelCallEnv& env,
                                                                    const ProviderConfig& config,
                                                                    const OpenAiCallSettings& settings) {
  if (!config.uses_cloud_session) co_return api_key_headers(config, settings);
  if (!settings.cloud_token) co_return fail(std::string(kCloudSignInNeeded));
  auto token = co_await settings.cloud_token(env);
  if (!token) co_return fail(std::move(token.error()));
  HeaderList h;
  h.emplace_back("content-type", "application/json");
  h.emplace_back("authorization", "Bearer " + *token);
  co_return h;
}

bj::object build_chat_completions_body(const ProviderConfig& config, const bj::array& conversation,
                                       const bj::array& tools, std::string_view system_prompt,
                                       const FoldAttachedFiles& fold) {
  const auto& p = config.provider;
  bj::object body;
  body["model"] = config.model;

  bj::array messages;
  if (!system_prompt.empty()) {
    bj::object sys;
    sys["role"] = "system";
    sys["content"] = system_prompt;
    messages.push_back(std::move(sys));
  }
  for (const auto& m : prepare_provider_messages(conversation, fold)) append_message(messages, m);
  body["messages"] = std::move(messages);

  const auto put_sampling = [&] {
    if (config.temperature) body["temperature"] = finite_or_null(*config.temperature);
    if (config.top_p) body["top_p"] = finite_or_null(*config.top_p);
  };
  if (p == "cloud") {
    body["max_tokens"] = config.max_tokens;
  } else if (p == "custom" || p == "local") {
    body["max_tokens"] = p == "local" ? std::min<std::int64_t>(config.max_tokens, 1024) : config.max_tokens;
    put_sampling();
  } else {
    body["max_completion_tokens"] = config.max_tokens;
    if (is_reasoning_model(config.model))
      body["reasoning_effort"] = map_reasoning_effort(config.reasoning_effort);
    else
      put_sampling();
  }
  if (p == "openai" && !config.cache_key.empty()) body["prompt_cache_key"] = prompt_cache_key_for(config.cache_key);

  const bool reduce = p == "local" && !has_orrin_tools(tools);
  bj::array declared;
  for (const auto& t : tools) {
    if (reduce) {
      const std::string name = json_str_field(t, "name");
      if (std::find(kLocalModelTools.begin(), kLocalModelTools.end(), name) == kLocalModelTools.end()) continue;
    }
    declared.push_back(to_wire_tool_declaration(t));
  }
  if (!declared.empty()) {
    body["tools"] = std::move(declared);
    body["tool_choice"] = p == "openai" && config.tool_choice == "none" ? "none" : "auto";
  }
  return body;
}

std::string compat_provider_label(const ProviderConfig& config) {
  if (config.provider == "cloud") return "the Corvane cloud";
  if (config.provider == "local") return "the local model";
  if (config.provider == "custom") return "the custom endpoint";
  return "OpenAI";
}

}  // namespace cvn::providers

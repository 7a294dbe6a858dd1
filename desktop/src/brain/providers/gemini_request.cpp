#include "brain/providers/gemini_request.hpp"

#include <algorithm>
#include <cmath>
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>

#include "brain/providers/provider_attempt.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::providers {

namespace bj = boost::json;

namespace {

bool present(const bj::value* v) { return v && json_value_is_truthy(*v); }

const bj::array* array_member(const bj::value& v, std::string_view key) {
  const auto* m = json_field(v, key);
  return m ? m->if_array() : nullptr;
}

// Only A-Z change: the classic locale knows no other letters.
std::string ascii_upper(std::string_view s) { return boost::algorithm::to_upper_copy(std::string(s), std::locale::classic()); }

bj::value finite_or_null(double d) { return std::isfinite(d) ? bj::value(d) : bj::value(nullptr); }

bool is_gemini_2_5(std::string_view model) { return common::ascii_lower(model).find("gemini-2.5") != std::string::npos; }

// A thought signature goes back only to the model that wrote it.
bool same_model(const bj::value& message, const ProviderConfig& config, bool mixed_gemini_models) {
  const auto* served = json_field(message, "servedBy");
  if (served && served->is_string() && !served->get_string().empty())
    return std::string_view(served->get_string()) == "gemini/" + config.model;
  return !mixed_gemini_models;
}

std::optional<std::string> non_empty_id(const bj::value& v) {
  const auto* id = json_field(v, "id");
  if (id && id->is_string() && !id->get_string().empty()) return std::string(id->get_string());
  return std::nullopt;
}

bj::object signed_text_part(std::string_view text, const bj::value* signature, bool same) {
  bj::object part;
  part["text"] = text;
  if (same && signature) part["thoughtSignature"] = *signature;
  return part;
}

bj::object assistant_content(const bj::value& message, bool same, bool gemini3) {
  const auto* sig = json_field(message, "thoughtSignature");
  const bj::value* signature = present(sig) ? sig : nullptr;
  bj::array parts;
  const std::string text = json_value_as_string(json_field_copy(message, "text"));
  if (!text.empty()) parts.push_back(signed_text_part(text, signature, same));
  if (const auto* calls = array_member(message, "toolCalls")) {
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const bj::value& call = (*calls)[i];
      bj::object fc;
      // The id pairs the call with its functionResponse, so parallel calls to
      // one function are matched by id rather than by order.
      if (const auto id = non_empty_id(call)) fc["id"] = *id;
      fc["name"] = json_field_copy(call, "name");
      const auto* args = json_field(call, "args");
      fc["args"] = present(args) ? *args : bj::value(bj::object());
      bj::object part;
      part["functionCall"] = std::move(fc);
      const auto* call_sig = json_field(call, "thoughtSignature");
      if (same && present(call_sig))
        part["thoughtSignature"] = *call_sig;
      else if (i == 0 && gemini3)
        part["thoughtSignature"] = kSkipThoughtSignature;
      parts.push_back(std::move(part));
    }
  }
  if (parts.empty()) parts.push_back(signed_text_part("(thinking)", signature, same));
  bj::object content;
  content["role"] = "model";
  content["parts"] = std::move(parts);
  return content;
}

bj::object user_content(bj::array parts) {
  bj::object content;
  content["role"] = "user";
  content["parts"] = std::move(parts);
  return content;
}

void append_contents(bj::array& contents, const bj::value& message, const ProviderConfig& config,
                     bool mixed_gemini_models, bool gemini3) {
  const std::string role = json_value_as_string(json_field_copy(message, "role"));
  if (role == "assistant") {
    contents.push_back(assistant_content(message, same_model(message, config, mixed_gemini_models), gemini3));
    return;
  }
  if (role == "user") {
    bj::array parts;
    const auto* images = array_member(message, "images");
    if (images)
      for (const auto& image : *images) parts.push_back(to_gemini_image(image));
    const std::string text = json_value_as_string(json_field_copy(message, "text"));
    if (!text.empty() || parts.empty()) {
      bj::object t;
      t["text"] = text;
      parts.push_back(std::move(t));
    }
    contents.push_back(user_content(std::move(parts)));
    return;
  }
  // Tool results, and anything whose role cannot be read.
  bj::array parts;
  bj::array pictures;
  if (const auto* results = array_member(message, "results")) {
    for (const auto& result : *results) {
      auto response = to_gemini_function_response(result);
      parts.push_back(std::move(response.part));
      if (response.image) pictures.push_back(std::move(*response.image));
    }
  }
  contents.push_back(user_content(std::move(parts)));
  if (!pictures.empty()) {
    bj::object note;
    note["text"] = "(Screenshot from the tool call above)";
    pictures.push_back(std::move(note));
    contents.push_back(user_content(std::move(pictures)));
  }
}

}  // namespace

bj::value json_field_copy(const bj::value& v, std::string_view key) {
  const auto* m = json_field(v, key);
  return m ? *m : bj::value(nullptr);
}

bool is_gemini_3_or_later(std::string_view model) {
  const std::string l = common::ascii_lower(model);
  constexpr std::string_view prefix = "gemini-";
  for (std::size_t at = l.find(prefix); at != std::string::npos; at = l.find(prefix, at + 1)) {
    const std::size_t d = at + prefix.size();
    if (d < l.size() && l[d] >= '3' && l[d] <= '9') return true;
  }
  return false;
}

std::string gemini_thinking_level(std::string_view effort) {
  if (effort == "low" || effort == "high" || effort == "minimal") return std::string(effort);
  return "medium";
}

std::int64_t gemini_thinking_budget(std::string_view effort) {
  if (effort == "minimal") return 512;
  if (effort == "low") return 2048;
  if (effort == "high") return 24576;
  return 8192;
}

namespace {

// A JSON-schema type list in the form the provider takes: "null" becomes
// `nullable`, one other type stays the type, several become `anyOf`.
void put_type_list(const bj::array& list, bj::object& out) {
  std::vector<std::string> types;
  bool nullable = false;
  for (const auto& t : list) {
    if (!t.is_string()) continue;
    const std::string upper = ascii_upper(t.get_string());
    if (upper == "NULL")
      nullable = true;
    else if (std::find(types.begin(), types.end(), upper) == types.end())
      types.push_back(upper);
  }
  if (types.size() == 1) {
    out["type"] = types.front();
  } else if (types.size() > 1) {
    bj::array any_of;
    for (auto& t : types) any_of.push_back(bj::object{{"type", std::move(t)}});
    out["anyOf"] = std::move(any_of);
  }
  if (nullable) out["nullable"] = true;
}

}  // namespace

bj::value to_gemini_schema(const bj::value& schema) {
  if (schema.is_array()) return bj::object();
  const auto* o = schema.if_object();
  if (!o) return schema;
  bj::object out;
  if (const auto* type = o->if_contains("type"); present(type)) {
    if (const auto* list = type->if_array())
      put_type_list(*list, out);
    else
      out["type"] = type->is_string() ? ascii_upper(type->get_string()) : ascii_upper(json::dump(*type));
  }
  if (const auto* d = o->if_contains("description"); present(d)) out["description"] = *d;
  if (const auto* e = o->if_contains("enum"); present(e)) out["enum"] = *e;
  for (std::string_view bound : {"minimum", "maximum"})
    if (const auto* b = o->if_contains(bound); b && b->is_number()) out[bound] = *b;
  if (const auto* items = o->if_contains("items"); present(items)) out["items"] = to_gemini_schema(*items);
  if (const auto* props = o->if_contains("properties"); present(props)) {
    bj::object converted;
    if (const auto* po = props->if_object())
      for (const auto& kv : *po) converted[kv.key()] = to_gemini_schema(kv.value());
    out["properties"] = std::move(converted);
  }
  if (const auto* req = o->if_contains("required"); req && req->is_array() && !req->get_array().empty())
    out["required"] = *req;
  return out;
}

bj::object to_gemini_image(const bj::value& image) {
  bj::object inline_data;
  inline_data["mime_type"] = json_field_copy(image, "mediaType");
  inline_data["data"] = json_field_copy(image, "data");
  bj::object part;
  part["inline_data"] = std::move(inline_data);
  return part;
}

std::string tool_result_text(const bj::value* content) {
  if (!content || content->is_null()) return {};
  if (const auto* s = content->if_string()) return std::string(*s);
  return json::dump(*content);
}

GeminiFunctionResponse to_gemini_function_response(const bj::value& result) {
  bj::object response;
  response["result"] = tool_result_text(json_field(result, "content"));
  bj::object fr;
  if (const auto id = non_empty_id(result)) fr["id"] = *id;
  fr["name"] = json_field_copy(result, "name");
  fr["response"] = std::move(response);
  GeminiFunctionResponse out;
  out.part["functionResponse"] = std::move(fr);
  if (const auto* image = json_field(result, "image"); present(image)) out.image = to_gemini_image(*image);
  return out;
}

bj::object to_gemini_function_declaration(const bj::value& tool) {
  bj::object out;
  const auto* o = tool.if_object();
  if (!o) return out;
  if (const auto* n = o->if_contains("name")) out["name"] = *n;
  if (const auto* d = o->if_contains("description")) out["description"] = *d;
  if (const auto* p = o->if_contains("parameters")) out["parameters"] = to_gemini_schema(*p);
  return out;
}

bj::object build_gemini_body(const ProviderConfig& config, const bj::array& messages, const bj::array& tools,
                             std::string_view system, bool mixed_gemini_models, const FoldAttachedFiles& fold) {
  const bool gemini3 = is_gemini_3_or_later(config.model);
  bj::array contents;
  for (const auto& message : prepare_provider_messages(messages, fold))
    append_contents(contents, message, config, mixed_gemini_models, gemini3);

  bj::object generation;
  generation["maxOutputTokens"] = config.max_tokens;
  if (!gemini3) {
    if (config.temperature) generation["temperature"] = finite_or_null(*config.temperature);
    if (config.top_p) generation["topP"] = finite_or_null(*config.top_p);
  }
  if (gemini3 || is_gemini_2_5(config.model)) {
    bj::object thinking;
    if (gemini3)
      thinking["thinkingLevel"] = gemini_thinking_level(config.reasoning_effort);
    else
      thinking["thinkingBudget"] = gemini_thinking_budget(config.reasoning_effort);
    thinking["includeThoughts"] = config.show_thinking;
    generation["thinkingConfig"] = std::move(thinking);
  }

  bj::object body;
  body["contents"] = std::move(contents);
  body["generationConfig"] = std::move(generation);
  if (!system.empty()) {
    bj::object text;
    text["text"] = system;
    bj::object instruction;
    instruction["parts"] = bj::array{std::move(text)};
    body["systemInstruction"] = std::move(instruction);
  }
  if (!tools.empty()) {
    bj::array declarations;
    for (const auto& tool : tools) declarations.push_back(to_gemini_function_declaration(tool));
    bj::object group;
    group["functionDeclarations"] = std::move(declarations);
    body["tools"] = bj::array{std::move(group)};
    if (config.tool_choice && *config.tool_choice == "none") {
      bj::object mode;
      mode["mode"] = "NONE";
      bj::object tool_config;
      tool_config["functionCallingConfig"] = std::move(mode);
      body["toolConfig"] = std::move(tool_config);
    }
  }
  return body;
}

std::string gemini_request_url(const ProviderConfig& config, bool stream, const ProviderEndpoints& endpoints) {
  if (!stream) return gemini_model_url(config.model, "generateContent", endpoints);
  return gemini_model_url(config.model, "streamGenerateContent", endpoints) + "?alt=sse";
}

boost::asio::awaitable<Result<HeaderList>> build_gemini_headers(const ProviderConfig& config,
                                                                const ModelCallEnv& env,
                                                                const GoogleTokenSource& google_token) {
  HeaderList headers;
  headers.emplace_back("content-type", "application/json");
  if (config.provider == "gemini" && config.gemini_auth == "google") {
    if (!google_token) co_return fail(std::string(kGoogleNotSignedIn));
    auto token = co_await google_token(env);
    if (!token) co_return fail(std::move(token).error());
    headers.emplace_back("authorization", "Bearer " + token->access_token);
    if (!token->project.empty()) headers.emplace_back("x-goog-user-project", token->project);
    co_return headers;
  }
  headers.emplace_back("x-goog-api-key", config.api_key);
  co_return headers;
}

}  // namespace cvn::providers

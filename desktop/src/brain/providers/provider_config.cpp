#include "brain/providers/provider_config.hpp"

#include <cmath>
#include <limits>

#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::providers {
namespace bj = boost::json;

namespace {

const bj::object* as_object(const bj::value& v) { return v.if_object(); }

const bj::value* member(const bj::value& settings, std::string_view key) {
  const auto* o = as_object(settings);
  return o ? o->if_contains(key) : nullptr;
}

// settings.<outer>.<inner> as a string, or nullptr.
const bj::string* nested_string(const bj::value& settings, std::string_view outer, std::string_view inner) {
  const auto* o = member(settings, outer);
  if (!o || !o->is_object()) return nullptr;
  const auto* v = o->get_object().if_contains(inner);
  return v ? v->if_string() : nullptr;
}

std::optional<double> number_member(const bj::value& settings, std::string_view key) {
  const auto* v = member(settings, key);
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

std::string non_empty_string_or(const bj::value& settings, std::string_view key, std::string_view fallback) {
  const auto* v = member(settings, key);
  if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
  return std::string(fallback);
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::int64_t read_max_tokens(const bj::value& settings) {
  const auto* v = member(settings, "maxTokens");
  if (!v) return 8192;
  if (v->is_int64()) return v->get_int64() == 0 ? 8192 : v->get_int64();
  if (v->is_uint64()) {
    const auto u = v->get_uint64();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v->is_double()) {
    const double d = std::trunc(v->get_double());
    if (v->get_double() == 0.0) return 8192;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  return 8192;
}

// Letters, digits and - . _ ~ ! ' ( ) * stay; every other byte is escaped.
bool stays_unescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '\'': case '(': case ')': case '*':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string read_provider_api_key(const bj::value& settings, std::string_view provider) {
  const bj::string* s = nullptr;
  if (provider == "local" || provider == "custom")
    s = nested_string(settings, provider, "apiKey");
  else
    s = nested_string(settings, "keys", provider);
  return s ? common::trim_unicode(*s, common::InvalidBytes::replace) : std::string();
}

bool provider_is_set_up(std::string_view failing, const bj::value& settings, std::string_view candidate) {
  if (candidate == failing) return false;
  if (candidate == "local") return !read_local_model_base_url(settings).empty();
  if (candidate == "claude" || candidate == "gemini") return !read_provider_api_key(settings, candidate).empty();
  if (candidate == "openai") {
    const auto* auth = member(settings, "openaiAuth");
    return !read_provider_api_key(settings, candidate).empty() ||
           (auth && auth->is_string() && auth->get_string() == "chatgpt");
  }
  if (candidate == "custom")
    return !read_custom_base_url(settings).empty() && !resolve_provider_model(settings, "custom").empty();
  return false;
}

std::string cloud_api_base_url(const bj::value& settings, const ProviderEndpoints& endpoints) {
  const auto* s = nested_string(settings, "cloud", "baseUrl");
  std::string base = (s && !s->empty()) ? std::string(*s) : endpoints.cloud;
  return without_trailing_slashes(common::trim_unicode(base, common::InvalidBytes::replace)) + "/v1";
}

std::string read_local_model_base_url(const bj::value& settings) {
  const auto* local = member(settings, "local");
  if (!local || !local->is_object()) return {};
  const auto* port = local->get_object().if_contains("port");
  if (!port) return {};
  std::int64_t p = 0;
  if (port->is_int64())
    p = port->get_int64();
  else if (port->is_uint64() && port->get_uint64() <= 65535)
    p = static_cast<std::int64_t>(port->get_uint64());
  if (p < 1 || p > 65535) return {};
  return fmt::format("http://127.0.0.1:{}/v1", p);
}

std::string read_custom_base_url(const bj::value& settings) {
  const auto* s = nested_string(settings, "custom", "baseUrl");
  if (!s) return {};
  return without_trailing_slashes(common::trim_unicode(*s, common::InvalidBytes::replace));
}

std::string gemini_model_url(std::string_view model, std::string_view method, const ProviderEndpoints& endpoints) {
  std::string url = endpoints.gemini + "/v1beta/models/";
  for (char ch : model) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_unescaped(c))
      url.push_back(ch);
    else
      url += fmt::format("%{:02X}", c);
  }
  url.push_back(':');
  url += method;
  return url;
}

std::optional<std::string> read_tool_choice(const bj::value& settings) {
  const auto* v = member(settings, "_toolChoice");
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = common::trim_unicode(v->get_string(), common::InvalidBytes::replace);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string read_cache_key(const bj::value& settings) {
  const auto* v = member(settings, "_cacheKey");
  if (!v || !v->is_string()) return {};
  return common::trim_unicode(v->get_string(), common::InvalidBytes::replace);
}

std::string prompt_cache_key_for(std::string_view cache_key) {
  if (cache_key.empty()) return {};
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(cache_key.data()), cache_key.size(), d);
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x40);
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", d[i]);
  }
  return out;
}

bool uses_chatgpt_sign_in(const bj::value& settings, std::string_view provider) {
  const auto* v = member(settings, "openaiAuth");
  return provider == "openai" && v && v->is_string() && v->get_string() == "chatgpt";
}

std::string provider_display_label(std::string_view provider) {
  if (provider == "cliagent") return "Coding assistant on this PC";
  if (provider == "claude") return "Claude (Anthropic)";
  if (provider == "openai") return "OpenAI (ChatGPT)";
  if (provider == "gemini") return "Google Gemini";
  if (provider == "custom") return "Custom (OpenAI-compatible)";
  if (provider == "cloud") return "Corvane Cloud";
  if (provider == "local") return "Local (on this computer)";
  return "Selected provider";
}

std::string provider_name_in_text(const ModelTarget& target) {
  const auto& p = target.provider;
  if (p == "cloud") return "Corvane";
  if (p == "local") return "the local model";
  if (p == "cliagent") {
    const std::string id = coding_assistant_id(target);
    if (id.empty()) return "the coding assistant";
    const auto* kind = find_cli_agent_kind(id);
    return kind ? std::string(kind->label) : id;
  }
  std::string name = p == "claude" ? "Claude" : p == "openai" ? "OpenAI" : p == "gemini" ? "Gemini" : "your custom endpoint";
  if (target.model.empty()) return name;
  return fmt::format("{} ({})", name, target.model);
}

ProviderConfig build_provider_config(const bj::value& settings, std::string_view provider, std::string_view model,
                                     rt::CancelToken stop, const ProviderEndpoints& endpoints) {
  ProviderConfig c;
  c.provider = std::string(provider);
  c.model = std::string(model);
  c.api_key = read_provider_api_key(settings, provider);
  if (provider == "cloud")
    c.base_url = cloud_api_base_url(settings, endpoints);
  else if (provider == "local")
    c.base_url = read_local_model_base_url(settings);
  else if (provider == "custom")
    c.base_url = read_custom_base_url(settings);
  c.uses_cloud_session = provider == "cloud";
  c.max_tokens = read_max_tokens(settings);
  c.temperature = number_member(settings, "temperature");
  c.top_p = number_member(settings, "topP");
  c.reasoning_effort = non_empty_string_or(settings, "reasoningEffort", "medium");
  const auto* show = member(settings, "showThinking");
  c.show_thinking = !(show && show->is_bool() && !show->get_bool());
  c.openai_auth = non_empty_string_or(settings, "openaiAuth", "apikey");
  c.gemini_auth = non_empty_string_or(settings, "geminiAuth", "apikey");
  c.cache_key = read_cache_key(settings);
  c.tool_choice = read_tool_choice(settings);
  c.stop_signal = std::move(stop);
  return c;
}

}  // namespace cvn::providers

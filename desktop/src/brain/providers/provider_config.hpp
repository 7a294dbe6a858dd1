#pragma once
// The settings of one model attempt, read once from the call's settings
// object, and the ways a provider is named to the person.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/providers/model_target.hpp"
#include "rt/cancel.hpp"

namespace cvn::providers {

// Scheme and host of the outside services; values of the build. Tests point
// them at a loopback server.
struct ProviderEndpoints {
  std::string cloud = "https://cloud.corvane.app";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string chatgpt = "https://chatgpt.com";
};

struct ProviderConfig {
  std::string provider;
  std::string model;
  std::string api_key;
  std::string base_url;
  bool uses_cloud_session = false;
  std::int64_t max_tokens = 8192;
  std::optional<double> temperature;
  std::optional<double> top_p;
  std::string reasoning_effort = "medium";
  bool show_thinking = true;
  std::string openai_auth = "apikey";
  std::string gemini_auth = "apikey";
  std::string cache_key;
  std::optional<std::string> tool_choice;
  rt::CancelToken stop_signal;
  // Set by the model call with fallback: another candidate follows this one.
  bool has_next_model = false;
};

// Each member read on its own; a member of the wrong type gives its default.
ProviderConfig build_provider_config(const boost::json::value& settings, std::string_view provider,
                                      std::string_view model, rt::CancelToken stop,
                                      const ProviderEndpoints& endpoints = {});

// "local": local.apiKey; "custom": custom.apiKey; else keys.<provider>; trimmed.
std::string read_provider_api_key(const boost::json::value& settings, std::string_view provider);
// Whether `candidate` could take over from the provider `failing`: it is
// another provider and has what it needs (a key, the ChatGPT sign-in for
// "openai", a port for "local", an address and a model for "custom").
bool provider_is_set_up(std::string_view failing, const boost::json::value& settings, std::string_view candidate);
// cloud.baseUrl (or the build's cloud endpoint), trimmed, trailing '/' removed, "/v1" appended.
std::string cloud_api_base_url(const boost::json::value& settings, const ProviderEndpoints& endpoints = {});
// "http://127.0.0.1:<local.port>/v1" for a whole port 1..65535; else empty.
std::string read_local_model_base_url(const boost::json::value& settings);
// custom.baseUrl trimmed, trailing '/' removed; empty when absent.
std::string read_custom_base_url(const boost::json::value& settings);
// <endpoint>/v1beta/models/<model percent-encoded>:<method>
std::string gemini_model_url(std::string_view model, std::string_view method,
                             const ProviderEndpoints& endpoints = {});
std::optional<std::string> read_tool_choice(const boost::json::value& settings);
std::string read_cache_key(const boost::json::value& settings);
// A UUID-shaped id derived from the SHA-256 of the key; empty for an empty key.
std::string prompt_cache_key_for(std::string_view cache_key);
bool uses_chatgpt_sign_in(const boost::json::value& settings, std::string_view provider);
// The provider's label in menus and notices.
std::string provider_display_label(std::string_view provider);
// The provider's name inside a sentence, with the model in parentheses where it belongs.
std::string provider_name_in_text(const ModelTarget& target);

}  // namespace cvn::providers

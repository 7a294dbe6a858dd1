#include "brain/providers/request_builders.hpp"

#include "common/json.hpp"

namespace cvn::providers {

namespace {

RequestBuilder fixed_post(std::string url, const HeaderList& headers, const std::string& body) {
  return [url = std::move(url), &headers, &body] {
    net::Request r("POST", url);
    for (const auto& [name, value] : headers) r.headers.add(name, value);
    r.body = body;
    return r;
  };
}

}  // namespace

RequestBuilder build_anthropic_messages_request(const ProviderEndpoints& endpoints, const HeaderList& headers,
                                                const std::string& body) {
  return fixed_post(endpoints.anthropic + "/v1/messages", headers, body);
}

RequestBuilder build_codex_responses_request(const ProviderEndpoints& endpoints, const HeaderList& headers,
                                             const std::string& body) {
  return fixed_post(endpoints.chatgpt + "/backend-api/codex/responses", headers, body);
}

RequestBuilder build_embedding_request(const std::string& url, const boost::json::value& body,
                                       const brain::EmbeddingSettings& settings, const std::string& key) {
  return [&url, &body, &settings, &key] {
    net::Request r("POST", url);
    r.body = json::dump(body);
    r.headers.add("Content-Type", "application/json");
    if (settings.backend == brain::EmbeddingSettings::Backend::gemini)
      r.headers.add("x-goog-api-key", key);
    else if (!key.empty())
      r.headers.add("Authorization", "Bearer " + key);
    return r;
  };
}

}  // namespace cvn::providers

#pragma once
// Request builders: each captures what its request needs and builds a fresh
// request every time it is called, once per attempt of send_provider_request.
// The captured inputs are taken by reference and must outlive the call.
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/providers/provider_config.hpp"
#include "brain/providers/send.hpp"
#include "brain/settings/embedding_settings.hpp"

namespace cvn::providers {

// Headers in the order the client appends them; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// POST to <anthropic endpoint>/v1/messages with every header in list order and
// a copy of the body bytes (the header list carries the content type).
RequestBuilder build_anthropic_messages_request(const ProviderEndpoints& endpoints, const HeaderList& headers,
                                                const std::string& body);
// The same to <chatgpt endpoint>/backend-api/codex/responses.
RequestBuilder build_codex_responses_request(const ProviderEndpoints& endpoints, const HeaderList& headers,
                                             const std::string& body);
// POST to `url` with the body written compactly at every attempt, content type
// JSON; the gemini backend sends "x-goog-api-key" (also when empty), the others
// a bearer "Authorization" only when the key is not empty.
RequestBuilder build_embedding_request(const std::string& url, const boost::json::value& body,
                                       const brain::EmbeddingSettings& settings, const std::string& key);

}  // namespace cvn::providers

#pragma once
// A model to call: a provider id and a model id. Two targets are the same
// target when both texts are equal byte for byte.
#include <string>

namespace cvn::providers {

struct ModelTarget {
  std::string provider;  // "cloud", "claude", "openai", "gemini", "custom", "local" or "cliagent"
  std::string model;     // for "cliagent": the assistant id, optionally '/' and its model

  friend bool operator==(const ModelTarget&, const ModelTarget&) = default;
};

// "provider/model", or the provider alone when the model is empty.
std::string target_label(const ModelTarget& t);
// For "cliagent": the model up to its first '/' (all of it when there is none).
std::string coding_assistant_id(const ModelTarget& t);
// "cliagent/<assistant>" for a coding assistant, else the provider id.
std::string route_key(const ModelTarget& t);

}  // namespace cvn::providers

#include "brain/providers/model_target.hpp"

namespace cvn::providers {

std::string target_label(const ModelTarget& t) {
  if (t.model.empty()) return t.provider;
  return t.provider + "/" + t.model;
}

std::string coding_assistant_id(const ModelTarget& t) {
  if (t.provider != "cliagent") return {};
  return t.model.substr(0, t.model.find('/'));
}

std::string route_key(const ModelTarget& t) {
  if (t.provider == "cliagent") return "cliagent/" + coding_assistant_id(t);
  return t.provider;
}

}  // namespace cvn::providers

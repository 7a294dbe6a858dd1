#include "brain/cognitive/observation_select.hpp"

#include <algorithm>

namespace cvn::cognitive {

std::vector<Observation> select_observations_by_id(std::span<const Observation> observations,
                                                   std::span<const std::string> ids) {
  std::vector<Observation> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto found = std::ranges::find(observations, id, &Observation::id);
    if (found != observations.end()) out.push_back(*found);
  }
  return out;
}

}  // namespace cvn::cognitive

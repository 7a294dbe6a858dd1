#pragma once
// The observations a decision prompt shows, named by id by the decision cycle.
#include <span>
#include <string>
#include <vector>

#include "brain/cognitive/cognitive_records.hpp"

namespace cvn::cognitive {

// Copies in the order of the ids: for each id the first observation whose id
// equals it byte for byte (no trimming, no case folding); an id named twice
// gives two copies, an id that matches nothing is skipped. The list itself is
// not changed.
std::vector<Observation> select_observations_by_id(std::span<const Observation> observations,
                                                   std::span<const std::string> ids);

}  // namespace cvn::cognitive

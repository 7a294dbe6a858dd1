#pragma once
// While the cognitive runtime is on, a few kinds of outgoing UI messages
// (failed, finished and stopped runs, rejected tool calls, long-task
// progress, workflow runs and their triggers, answered cards) become
// observations in its inbox; a new one that matters wakes its cycle.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "brain/cognitive/cognitive_records.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::size_t kCognitiveInboxLimit = 200;

// The inbox record with importance and risk by kind; the summary collapsed
// and cut to 400 characters.
cognitive::Observation new_observation(std::string id, cognitive::ObservationSource source,
                                       cognitive::ObservationKind kind, std::uint64_t at_ms, std::string_view summary,
                                       std::string dedup_key, cognitive::ObservationRef reference);
std::optional<cognitive::Observation> observation_from_ui_message(std::string id, const boost::json::value& message,
                                                                  std::uint64_t now_ms);
void observe_ui_message(brain::Brain& brain, const boost::json::value& message);

}  // namespace cvn::chat

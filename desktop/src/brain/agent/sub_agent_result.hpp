#pragma once
// One sub-agent run as its callers see it: what it asked of the run and
// what came back (reply, costs, evidence, steps).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "brain/agent/pricing.hpp"
#include "brain/settings/agent_registry.hpp"

namespace cvn::agent {

struct SubAgentRunRequest {
  boost::json::array history;   // empty for a fresh run
  std::string prompt;           // the user message
  boost::json::value settings;  // the run's own copy
  brain::AgentDefinition profile;
  std::optional<PriceTable> prices;  // none: calls are not priced
};

struct SubAgentRunResult {
  std::string reply;
  ExecutionCost cost;
  std::vector<std::string> evidence;  // what its tools returned
  double cost_euro = 0;
  std::int64_t steps_used = 0;
  bool reached_step_limit = false;
  bool produced_final_reply = false;
  std::optional<std::string> stop_note;  // set when stopped for spending
};

}  // namespace cvn::agent

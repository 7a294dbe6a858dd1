#pragma once
// The records every layer of a graph run shares: the index of the stored
// graph, the run state, the run environment and the variable scope, the step
// record kept per executed node, and the rule that picks the start nodes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/agent/cost_records.hpp"
#include "brain/agent/pricing.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/workflow/value_texts.hpp"
#include "brain/workflow/webhook_response.hpp"

namespace cvn::workflow {

inline constexpr std::size_t kMaxStepRecords = 250;
inline constexpr std::uint64_t kMaxNodeExecutions = 4000;
inline constexpr std::size_t kStepValueChars = 20000;
inline constexpr std::size_t kStepVarChars = 2000;

// A node's id as map key: the string itself, else its compact JSON text.
std::string node_id_text(const boost::json::value& id);

struct GraphIndex {
  boost::json::array nodes;
  boost::json::value graph_id;
  std::unordered_map<std::string, std::size_t> node_position;
  // Only edges whose both ends name a node of the graph, in edge order.
  std::unordered_map<std::string, std::vector<boost::json::value>> outgoing;
  std::unordered_map<std::string, std::size_t> incoming_count;
};

GraphIndex build_graph_index(const boost::json::value& graph);

// The ids a run starts from (copies of the nodes' ids; for a given start id
// that names a node, that text). Empty: nothing to run.
std::vector<boost::json::value> select_start_nodes(const GraphIndex& index,
                                                   std::optional<std::string_view> start_node_id);

struct GraphRunState {
  std::vector<boost::json::object> steps;  // at most kMaxStepRecords
  std::string status = "ok";
  std::string message;
  std::set<std::string> skipped_node_ids;
  std::uint64_t dropped_steps = 0;
  std::uint64_t node_executions = 0;
  bool stopped = false;
  bool manual = false;  // pinned node data applies only then
};

GraphRunState new_graph_run_state(bool manual);

// The variables nodes read and write.
struct GraphRunScope {
  boost::json::object vars;
  boost::json::object nodes;  // node outputs by node id text
  boost::json::object env;
  boost::json::value input;
  std::optional<boost::json::value> item;
  std::optional<boost::json::value> index;
  bool no_retry = false;
};

// Shared with the registry entry of the run: set from outside to stop it.
using RunStopFlag = std::shared_ptr<std::atomic<bool>>;

// The priced model calls of the run's nodes, appended from any node.
struct ModelCallList {
  std::mutex mutex;
  std::vector<agent::ModelCallCost> calls;
};

struct GraphRunEnv {
  // The brain configuration read when the run started.
  boost::json::object settings;
  boost::json::object config;
  std::vector<brain::AgentDefinition> agents;
  boost::json::value site_permissions = boost::json::object();
  std::string run_id;
  std::shared_ptr<ModelCallList> model_calls = std::make_shared<ModelCallList>();
  RunStopFlag stop = std::make_shared<std::atomic<bool>>(false);
  // The cloud models' prices, loaded only when the provider is "cloud".
  std::optional<agent::PriceTable> cloud_prices;
  // Only when a webhook started the run and waits for a node's answer.
  std::shared_ptr<ResponderSlot> responder;
};

// How a node run ended, for its step record.
struct StepEnd {
  bool ok = true;
  boost::json::value output;  // when ok
  std::string error;          // when not
};

// Whole milliseconds, rounded down.
std::uint64_t step_millis(std::chrono::nanoseconds took);

// `input` was clipped by the caller when the node started (kStepValueChars);
// vars and env are clipped here.
boost::json::object build_step_record(const boost::json::value& node, const ClippedJson& input,
                                      const boost::json::object& vars, const boost::json::object& env,
                                      std::uint64_t ms, const StepEnd& end);

// Keeps the record unless kMaxStepRecords are kept already (then counts it dropped).
void push_step_record(GraphRunState& state, boost::json::object record);

}  // namespace cvn::workflow

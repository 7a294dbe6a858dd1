#pragma once
// Runs one saved workflow graph from start to end for one caller, after the
// caller admitted and registered it: announces it to the pages, walks the
// graph, settles the final status (a stop by the person included), records
// the run and the graph's `lastRun`, says that it is over, notifies for
// scheduled runs, leaves the registry and, when it failed, runs the graphs
// that listen for failures.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"
#include "brain/workflow/webhook_response.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

struct GraphRunRequest {
  boost::json::object graph;
  boost::json::value input;
  std::string source;  // "manual", "schedule", "error", "webhook", ...
  std::string run_id;
  std::optional<std::string> start_node_id;
  bool announce = false;  // tell the pages a run is under way first
  std::shared_ptr<ResponderSlot> responder;
};

struct GraphRunOutcome {
  std::string status;
  std::string message;
  std::optional<std::string> run_id;
  std::optional<boost::json::value> data;  // the last output of the top-level walk
  bool ran = false;  // false for refused and declined starts
};

boost::asio::awaitable<GraphRunOutcome> workflow_graph_runner(brain::Brain& brain, GraphRunRequest request);

// Stores the record in the graph's run list, dropping the lists of graphs
// that no longer exist; nothing for a graph deleted meanwhile.
void record_workflow_run(brain::Brain& brain, const std::string& graph_id_text, const boost::json::value& record);

// Sets `lastRun` of the first saved graph with that id, in one store update.
void stamp_graph_last_run(brain::Brain& brain, const boost::json::value& graph_id, boost::json::object last_run);

// The cloud's prices when the settings' provider is "cloud".
boost::asio::awaitable<std::optional<agent::PriceTable>> prepare_cloud_models_for_run(
    brain::Brain& brain, const boost::json::object& settings);

// "Stopped by the user.", with an earlier message in brackets after it.
std::string stopped_message(std::string_view earlier);

}  // namespace cvn::workflow

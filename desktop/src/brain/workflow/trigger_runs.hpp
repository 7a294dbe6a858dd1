#pragma once
// Every start of a saved workflow graph by a trigger (the Run button, a
// schedule, a webhook, mail, the chat, the program's MCP server, another
// graph's failure): a routine the person taught asks them first, the run is
// admitted and registered, then run to its end. And the follow-up of a
// failed run: the graphs whose error trigger listens to it, one after another.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_driver.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// Owned by the brain (brain.state<TriggerRunState>()).
struct TriggerRunState {
  std::mutex mutex;
  // How long a taught routine's approval card waits; tests shorten it.
  std::chrono::milliseconds approval_ttl{240'000};
  // Graph id texts of taught routines whose card is waiting.
  std::set<std::string> awaiting_approval;
};

struct TriggerRun {
  std::string trigger;  // the run's source
  std::optional<std::string> start_node_id;
  boost::json::object graph;
  boost::json::value input;
  std::shared_ptr<ResponderSlot> responder;
};

boost::asio::awaitable<GraphRunOutcome> run_graph_on_trigger(brain::Brain& brain, TriggerRun run);
// The start after any approval: admission under the given run id, then the
// run. A refusal is returned, not posted.
boost::asio::awaitable<GraphRunOutcome> run_admitted_graph(brain::Brain& brain, TriggerRun run, std::string run_id);

GraphRunOutcome make_refused_outcome(std::string message);
GraphRunOutcome make_declined_outcome(std::string message);

struct ErrorWorkflow {
  std::string graph_id;
  std::string trigger_node_id;
};
std::vector<ErrorWorkflow> find_error_workflows(const boost::json::array& graphs, const boost::json::object& failed);
// Runs each listening graph to its end, in the order of the saved graphs.
boost::asio::awaitable<void> run_error_workflows(brain::Brain& brain, const boost::json::object& failed,
                                                 std::string message, std::string run_id);

}  // namespace cvn::workflow

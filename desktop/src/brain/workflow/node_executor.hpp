#pragma once
// Runs one node of a workflow graph once: renders its params, swaps the
// credential markers for the node types that may use credentials, and hands
// the node to the handler of its type. Loops, sub-workflows, retries and the
// error options belong to the run layers around it.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// Either a failure text, or an output leaving on the listed ports (none:
// nothing flows on).
struct NodeOutcome {
  bool ok = true;
  std::vector<std::string> ports;
  boost::json::value output;
  std::string error;

  static NodeOutcome success(boost::json::value output, std::vector<std::string> ports = {"out"}) {
    return {true, std::move(ports), std::move(output), {}};
  }
  static NodeOutcome failure(std::string error) { return {false, {}, nullptr, std::move(error)}; }
};

// What a handler gets: the rendered params (markers replaced where that
// applies) and the node, scope and environment of the run, which outlive
// the call.
struct NodeCall {
  brain::Brain* brain = nullptr;
  boost::json::object params;
  const boost::json::object* node = nullptr;
  GraphRunScope* scope = nullptr;
  GraphRunEnv* env = nullptr;
};

using NodeHandler = std::function<boost::asio::awaitable<NodeOutcome>(NodeCall)>;

// The handlers by node type; the node families add theirs in
// node_handler_wiring.cpp, and tests register their own.
struct NodeHandlers {
  std::unordered_map<std::string, NodeHandler> by_type;
};
NodeHandlers module_node_handlers();
NodeHandlers initial_hooks(std::type_identity<NodeHandlers>);
void update_node_handlers(brain::Brain& brain, const std::function<void(NodeHandlers&)>& change);

// Every type of the node catalogue, whether or not its family is built.
const std::vector<std::string_view>& node_catalogue_types();
// The types whose params get stored credentials.
bool node_type_uses_credentials(std::string_view type);

boost::asio::awaitable<NodeOutcome> run_workflow_node(brain::Brain& brain, const boost::json::object& node,
                                                      GraphRunScope& scope, GraphRunEnv& env);

// `workflowCredentials` as a list; empty when absent or not a list.
boost::json::array read_workflow_credentials(brain::Brain& brain);
boost::json::value substitute_credential_markers(const boost::json::value& value,
                                                 const boost::json::array& credentials);

// A copy of the scope's input; {} when it is null.
boost::json::value node_input_or_empty(const GraphRunScope& scope);
// null: none; an array: its elements; anything else: itself.
std::vector<boost::json::value> value_as_items(const boost::json::value& value);
std::vector<std::string> out_port();

}  // namespace cvn::workflow

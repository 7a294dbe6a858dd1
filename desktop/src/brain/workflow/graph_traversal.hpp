#pragma once
// Walks a workflow graph from a queue of work items: decides whether each
// node runs (merges, disabled nodes, notes, nodes already run), runs it
// through the node runner, tells the pages, keeps a step record and follows
// the ports the node chose, applying each node's error policy, the run's
// execution limit and stop requests. Loops and sub-workflows walk nested
// graphs through the same operation, inside the run's task.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

inline constexpr std::string_view kTooManyExecutions = "Too many node executions (possible loop).";
inline constexpr std::string_view kStoppedByUser = "Stopped by the user.";

struct WorkItem {
  boost::json::value node_id;
  boost::json::value input;
  bool forced = false;  // a merge released once nothing else is left
};

// The last output of a node that finished, or none.
boost::asio::awaitable<std::optional<boost::json::value>> traverse_workflow_graph(
    GraphRunState& state, brain::Brain& brain, GraphRunEnv& env, const GraphIndex& index, GraphRunScope& scope,
    std::deque<WorkItem> queue, std::size_t depth);

// A merge node's input from the inputs that reached it, by its `mode`.
boost::json::value combine_merge_inputs(const boost::json::object& node, const std::vector<boost::json::value>& inputs);

enum class OnErrorMode { stop, keep_going, error_port };
OnErrorMode node_on_error_mode(const boost::json::object& node);
// The edges to follow after a failure; none: the run stops.
std::optional<std::vector<boost::json::value>> error_route_edges(OnErrorMode mode, const GraphIndex& index,
                                                                 const std::string& node_id_text,
                                                                 const std::unordered_set<std::string>& executed,
                                                                 const std::set<std::string>& skipped);

const boost::json::object* graph_node_by_id(const GraphIndex& index, const std::string& id_text);
const std::vector<boost::json::value>& graph_outgoing_edges(const GraphIndex& index, const std::string& id_text);

// The `title` text when not falsy, else the `type` text.
std::string node_label(const boost::json::object& node);

}  // namespace cvn::workflow

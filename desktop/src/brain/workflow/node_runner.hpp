#pragma once
// How one node of a run is carried out: pinned data in manual runs, loops
// over items and sub-workflows as nested traversals, and every other node
// through the node executor with the node's retry option.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/node_executor.hpp"
#include "brain/workflow/run_records.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// Loops and sub-workflows share one nesting count: a ninth level fails.
inline constexpr std::size_t kMaxNestingDepth = 8;
inline constexpr std::size_t kMaxLoopItems = 1000;

boost::asio::awaitable<NodeOutcome> run_graph_node(brain::Brain& brain, const GraphIndex& index,
                                                   const boost::json::object& node, GraphRunScope& scope,
                                                   GraphRunEnv& env, GraphRunState& state, std::size_t depth);

struct RetrySettings {
  std::uint64_t attempts = 0;  // further tries after a failure, 0..10
  std::uint64_t wait_ms = 1000;  // 0..60000
};
RetrySettings read_retry_settings(const boost::json::object& node);

// By `id` when it is truthy (the name then does not count), else by name
// ignoring case.
std::optional<boost::json::object> find_saved_graph(const boost::json::array& graphs, const boost::json::value& id,
                                                    const boost::json::value& name);

}  // namespace cvn::workflow

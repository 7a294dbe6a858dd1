#pragma once
// Upkeep of two store keys outside the conversations: the legacy
// `workflowRuns` object (all graphs' runs in one value) split into one run
// list per graph, and the removal of an MCP server entry together with its
// stored sign-in.
#include <string>
#include <string_view>

namespace cvn::store {
class JsonStore;
}

namespace cvn::chat {

// "workflowRuns:<graph id>".
std::string workflow_runs_key(std::string_view graph_id);

// Runs of graphs that still exist are merged into their lists (ids already
// there skipped, 25 kept) and indexed; `workflowRuns` is removed in every
// case. Nothing happens when it is absent.
void migrate_legacy_workflow_runs(store::JsonStore& store);

// Removes "mcpAuth:<id>", and every `mcpServers` entry with that id (the
// list is written only when one matched).
void remove_mcp_server_entry(store::JsonStore& store, std::string_view server_id);

}  // namespace cvn::chat

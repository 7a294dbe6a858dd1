#pragma once
// The class of a plugin tool (read, write, destructive) from the server's
// hints, the words of the tool's name and the program's tool risk levels;
// and the read-only name test the MCP tool gate shares.
#include <cstdint>
#include <string_view>

#include <boost/json/value.hpp>

#include "brain/plugins/plugin_records.hpp"

namespace cvn::plugins {

// Whether a tool only reads, by its annotations (a destructive hint or a
// read-only hint of false says no) and the verbs of its lower-cased name: no
// write verb anywhere, and a read verb first.
bool is_read_only_tool_name(std::string_view name, const boost::json::value* annotations);

// The MCP annotations as tool hints; a missing or non-boolean hint is unset.
ToolHints read_tool_hints(const boost::json::value* annotations);

// Risk levels (0 reads only ... 6 irreversible or unknown) of the name as a
// plugin tool, and of its identifier words joined with "_".
std::uint8_t tool_name_risk(std::string_view name);
std::uint8_t tool_words_risk(std::string_view name);
bool is_risky_tool_name(std::string_view name);

ToolClass derive_tool_class(std::string_view name, const boost::json::value* annotations);

}  // namespace cvn::plugins

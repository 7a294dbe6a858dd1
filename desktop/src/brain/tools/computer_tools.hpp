#pragma once
// The computer tools: shell, files, drives, shares, programs and windows,
// then pointer, keyboard, screen, window controls and clipboard. Offered after
// the agent tools; built afresh on every call and read from no state, also by
// callers that only test whether a name is one of them.
#include <boost/json/array.hpp>
#include <cstddef>

namespace cvn::tools {

inline constexpr std::size_t kComputerToolCount = 21;

// The 21 definitions, run_command first and set_clipboard last. Every numeric
// argument is typed "number", whole numbers included.
boost::json::array os_tool_definitions();

}  // namespace cvn::tools

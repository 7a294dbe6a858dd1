#pragma once
// The groups the two catalogues are assembled from, each appended whole and
// in its own order. Only the catalogue files use these.
#include <boost/json/array.hpp>

namespace cvn::tools {

// agent_tool_definitions
void append_page_tools(boost::json::array& out);         // read_page .. ask_person_to_take_over
void append_task_tools(boost::json::array& out);         // get_tasks .. delete_workflow_graph
void append_screen_tools(boost::json::array& out);       // screenshot .. remember_page
void append_memory_plan_tools(boost::json::array& out);  // save_to_memory .. start_long_task

// os_tool_definitions
void append_system_tools(boost::json::array& out);  // run_command .. manage_window
void append_input_tools(boost::json::array& out);   // system_move_mouse .. set_clipboard

}  // namespace cvn::tools

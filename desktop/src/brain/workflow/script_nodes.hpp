#pragma once
// The `transform.code` node's script runner and the condition test shared by
// the branching nodes (if, switch, filter).
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"
#include "brain/workflow/script_engine.hpp"
#include "brain/workflow/templates.hpp"
#include "common/result.hpp"

namespace cvn::workflow {

inline constexpr std::string_view kPromiseRefusal =
    "transform.code returned a Promise; async code is not supported.";

struct CodeScriptResult {
  boost::json::value result;  // null when the function returned undefined
  boost::json::object vars;
  boost::json::object env;
};

// Runs `code` as the body of function(input, vars, env) over parsed copies
// of the three values. The error is the text the node fails with.
boost::asio::awaitable<Result<CodeScriptResult>> run_code_script(ScriptEngine& engine, std::string_view code,
                                                                 const boost::json::value& input,
                                                                 const boost::json::object& vars,
                                                                 const boost::json::object& env);

// The `transform.code` node over the run scope: its output on port "out",
// or its failure text. `code` is the node's stored `code` param, not rendered.
boost::asio::awaitable<Result<boost::json::value>> run_transform_code(ScriptEngine& engine,
                                                                      const boost::json::value& code,
                                                                      GraphRunScope& scope);

// The condition `left op right`; a missing side counts as null, an unknown
// op never holds.
boost::asio::awaitable<bool> compare_condition(ScriptEngine& engine, const MaybeJson& left, std::string_view op,
                                               const MaybeJson& right);

}  // namespace cvn::workflow

#pragma once
// `{{ }}` templates in node params and the expressions inside them. A plain
// path into the run scope is looked up directly; anything else is evaluated
// as JavaScript in a fresh global of the script engine. A string that is one
// template takes the value with its JSON type; templates inside other text
// insert the value's text. Rendering never fails: errors of expressions show
// up as "[expression error: …]" in the rendered text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/run_records.hpp"
#include "brain/workflow/script_engine.hpp"
#include "common/result.hpp"

namespace cvn::workflow {

// An expression's result: a value, or nothing (which differs from null).
using MaybeJson = std::optional<boost::json::value>;

// U+0001 around a credential's "name.field": the executor swaps it for the
// stored secret in the node types that may use one.
inline constexpr char kCredentialMark = '\x01';

boost::asio::awaitable<boost::json::value> render_templates(ScriptEngine& engine, const boost::json::value& value,
                                                            const GraphRunScope& scope);
// The rendering when every template is a path (no engine needed), else none.
std::optional<boost::json::value> render_path_templates(const boost::json::value& value, const GraphRunScope& scope);
boost::asio::awaitable<MaybeJson> evaluate_expression(ScriptEngine& engine, std::string_view text,
                                                      const GraphRunScope& scope);

// Dotted path with [n] indexes from the given value; null when a step misses.
boost::json::value lookup_path(const boost::json::value& value, std::string_view path);
MaybeJson path_step(const boost::json::value& value, std::string_view step);
std::string normalize_index_brackets(std::string_view path);
// Offset of the closing "}}" in the text after an opening "{{" (bytes; the
// first byte never opens a string or closes), or none.
std::optional<std::size_t> find_expression_end(std::string_view text);
// The value's compact JSON text as a JSON string literal, for JSON.parse.
std::string json_string_literal_of(const boost::json::value& value);
// "ReferenceError: x is not defined" -> "x is not defined".
std::string strip_error_name(std::string_view message);

// The pieces of an evaluation, for callers that batch engine work.
// A path expression's result, or none when the text is JavaScript.
std::optional<MaybeJson> evaluate_path_expression(std::string_view text, const GraphRunScope& scope);

// The four scope values as string literals, written once per render.
struct ScopeLiterals {
  std::string input, vars, nodes, env;
  std::optional<std::string> item, index;
};
ScopeLiterals scope_literals(const GraphRunScope& scope);
// The program that evaluates an expression over the scope: our text around
// the expression as written.
struct ExpressionProgram {
  std::string before;
  std::string expression;
  std::string after;
  std::string text() const { return before + expression + after; }
  WrappedScript script() const { return {before, expression, after, "(", ")"}; }
};
ExpressionProgram expression_program(std::string_view expression, const ScopeLiterals& literals);
// What the program's evaluation means as an expression result.
MaybeJson read_expression_result(const Result<ScriptCompletion>& outcome);

}  // namespace cvn::workflow

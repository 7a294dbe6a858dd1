#include "brain/workflow/script_nodes.hpp"

#include <fmt/format.h>

#include "brain/workflow/number_reading.hpp"
#include "brain/workflow/unicode_text.hpp"
#include "brain/workflow/value_texts.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::workflow {
namespace bj = boost::json;
namespace {

struct CodeEvaluation {
  Result<ScriptCompletion> defined;
  Result<ScriptCompletion> called;
};

std::string text_literal(std::string_view text) { return json::dump(bj::value(bj::string(text))); }

Result<CodeScriptResult> read_code_result(const CodeEvaluation& run, const bj::object& vars, const bj::object& env) {
  if (!run.defined) return std::unexpected(fmt::format("Code did not compile: {}", strip_error_name(run.defined.error())));
  if (!run.called) return std::unexpected(strip_error_name(run.called.error()));
  if (!run.called->text) return CodeScriptResult{bj::value(), vars, env};
  auto parsed = json::parse(*run.called->text);
  if (!parsed) return std::unexpected(parsed.error());
  const auto* o = parsed->if_object();
  const auto* ok = o ? o->if_contains("ok") : nullptr;
  if (!(ok && ok->is_bool() && ok->get_bool())) {
    const auto* m = o ? o->if_contains("m") : nullptr;
    return std::unexpected(m ? json_value_to_js_string_or_empty(*m) : std::string());
  }
  CodeScriptResult out;
  const auto* u = o->if_contains("u");
  if (!(u && u->is_bool() && u->get_bool())) {
    if (const auto* r = o->if_contains("r")) out.result = *r;
  }
  const auto* v = o->if_contains("v");
  out.vars = v && v->is_object() ? v->get_object() : vars;
  const auto* e = o->if_contains("e");
  out.env = e && e->is_object() ? e->get_object() : env;
  return out;
}

bool condition_truthy(const bj::value& v) {
  if (is_falsy_json(v)) return false;
  if (const auto* s = v.if_string()) return *s != "0" && *s != "false";
  return true;
}

}  // namespace

boost::asio::awaitable<Result<CodeScriptResult>> run_code_script(ScriptEngine& engine, std::string_view code,
                                                                 const bj::value& input, const bj::object& vars,
                                                                 const bj::object& env) {
  // "var __cvnf_fn = (function(input, vars, env) {\n{code}\n});", with the
  // code parsed on its own inside the same function head and tail.
  const WrappedScript define{"var __cvnf_fn = (function(input, vars, env) {\n", code, "\n});",
                             "(function(input, vars, env) {\n", "\n})"};
  std::string call = fmt::format(
      "(function() {{ var __in = JSON.parse({}); var __vars = JSON.parse({}); var __env = JSON.parse({}); try {{ "
      "var __r = __cvnf_fn(__in, __vars, __env); if (__r && typeof __r.then === 'function') {{ throw new "
      "Error('transform.code returned a Promise; async code is not supported.'); }} return JSON.stringify({{ ok: "
      "true, u: __r === undefined, r: __r === undefined ? null : __r, v: __vars, e: __env }}); }} catch (e) {{ "
      "return JSON.stringify({{ ok: false, m: String((e && e.message) || e) }}); }} }})()",
      json_string_literal_of(input), json_string_literal_of(vars), json_string_literal_of(env));
  auto job = [&define, &call](ScriptThread& thread) {
    auto context = thread.new_script_context();
    CodeEvaluation run{context.evaluate_wrapped(define), std::unexpected(std::string())};
    // The call is all our own text (the values arrive as JSON): nothing to instrument.
    if (run.defined) run.called = context.evaluate_wrapped(WrappedScript{call, {}, {}, {}, {}});
    return run;
  };
  CodeEvaluation run = co_await engine.run(std::move(job));
  co_return read_code_result(run, vars, env);
}

boost::asio::awaitable<Result<bj::value>> run_transform_code(ScriptEngine& engine, const bj::value& code,
                                                             GraphRunScope& scope) {
  const std::string text = json_value_to_js_string_or_empty(code);
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) co_return scope.input.is_null() ? bj::value(bj::object()) : scope.input;
  auto ran = co_await run_code_script(engine, trimmed, scope.input, scope.vars, scope.env);
  if (!ran) co_return std::unexpected(ran.error());
  scope.vars = std::move(ran->vars);
  scope.env = std::move(ran->env);
  co_return std::move(ran->result);
}

boost::asio::awaitable<bool> compare_condition(ScriptEngine& engine, const MaybeJson& left_in, std::string_view op,
                                               const MaybeJson& right_in) {
  const bj::value left = left_in ? *left_in : bj::value();
  const bj::value right = right_in ? *right_in : bj::value();
  const std::string l = json_value_form_text(left);
  const std::string r = json_value_form_text(right);
  const auto ln = json_to_js_number(left);
  const auto rn = json_to_js_number(right);
  const bool numbers = ln.is_number && rn.is_number;

  if (op == "==") co_return l == r;
  if (op == "!=") co_return l != r;
  if (op == "gt") co_return numbers ? ln.value > rn.value : compare_scalars(l, r) > 0;
  if (op == "lt") co_return numbers ? ln.value < rn.value : compare_scalars(l, r) < 0;
  if (op == "gte") co_return numbers ? ln.value >= rn.value : compare_scalars(l, r) >= 0;
  if (op == "lte") co_return numbers ? ln.value <= rn.value : compare_scalars(l, r) <= 0;
  if (op == "contains" || op == "not_contains") {
    const bool found = unicode_lower(l).find(unicode_lower(r)) != std::string::npos;
    co_return op == "contains" ? found : !found;
  }
  if (op == "startsWith") co_return l.starts_with(r);
  if (op == "endsWith") co_return l.ends_with(r);
  if (op == "truthy") co_return condition_truthy(left);
  if (op == "falsy") co_return !condition_truthy(left);
  if (op == "regex") {
    std::string program = fmt::format(
        "(function() {{ try {{ return new RegExp({}).test({}); }} catch (e) {{ return false; }} }})()",
        text_literal(r), text_literal(l));
    auto job = [&program](ScriptThread& thread) {
      auto context = thread.new_script_context();
      // Pattern and subject arrive as string literals: nothing to instrument.
      auto outcome = context.evaluate_wrapped(WrappedScript{program, {}, {}, {}, {}});
      return outcome && outcome->truthy;
    };
    const bool holds = co_await engine.run(std::move(job));
    co_return holds;
  }
  co_return false;
}

}  // namespace cvn::workflow

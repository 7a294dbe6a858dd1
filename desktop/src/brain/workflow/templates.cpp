#include "brain/workflow/templates.hpp"

#include <charconv>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

#include "brain/workflow/unicode_text.hpp"
#include "brain/workflow/value_texts.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"

namespace cvn::workflow {
namespace bj = boost::json;
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> canonical_index(std::string_view step) {
  if (step.empty() || (step.size() > 1 && step[0] == '0')) return std::nullopt;
  for (char c : step)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), n);
  if (ec != std::errc() || end != step.data() + step.size()) return std::nullopt;
  return n;
}

// One step without copying the value: a pointer into `v`, or into `scratch`
// for values a string step makes; null when the step has no value.
const bj::value* step_ref(const bj::value& v, std::string_view step, bj::value& scratch) {
  if (const auto* s = v.if_string()) {
    const std::string_view text(s->data(), s->size());
    if (step == "length") {
      scratch = static_cast<std::uint64_t>(count_utf16_units(text));
      return &scratch;
    }
    const auto index = canonical_index(step);
    std::string ch;
    if (!index || *index > SIZE_MAX || !scalar_at(text, static_cast<std::size_t>(*index), ch)) return nullptr;
    scratch = bj::string(ch);
    return &scratch;
  }
  if (const auto* a = v.if_array()) {
    if (step == "length") {
      scratch = static_cast<std::uint64_t>(a->size());
      return &scratch;
    }
    const auto index = canonical_index(step);
    if (!index || *index >= a->size()) return nullptr;
    return &(*a)[static_cast<std::size_t>(*index)];
  }
  if (const auto* o = v.if_object()) return o->if_contains(step);
  return nullptr;
}

// Applies the dotted steps of `rest` to `start` (or, when given, to the
// object `root`, so that a scope object is not copied); null when a step has
// no value.
const bj::value* walk_path(const bj::value* start, const bj::object* root, std::string_view rest,
                           bj::value& scratch) {
  const std::string normalized = normalize_index_brackets(rest);
  const bj::value* cur = start;
  bj::value next_scratch;
  std::string_view left = normalized;
  while (!left.empty()) {
    const auto dot = left.find('.');
    const std::string_view piece = left.substr(0, dot);
    left = dot == std::string_view::npos ? std::string_view() : left.substr(dot + 1);
    if (piece.empty()) continue;
    if (root) {
      cur = root->if_contains(piece);
      root = nullptr;
    } else {
      cur = step_ref(*cur, piece, next_scratch);
    }
    if (!cur) return nullptr;
    if (cur == &next_scratch) {
      scratch = std::move(next_scratch);
      cur = &scratch;
    }
  }
  if (root) {
    scratch = *root;
    return &scratch;
  }
  return cur;
}

bool is_path_text(std::string_view t) {
  if (t.empty()) return false;
  if (!is_ascii_letter(t[0]) && t[0] != '_' && t[0] != '$') return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.') {
      if (t[i - 1] == '.' || i + 1 == t.size()) return false;
      continue;
    }
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '$' && c != '[' && c != ']' && c != '_') return false;
  }
  return true;
}

std::string compact_text(const bj::value& v) {
  try {
    return json::dump(v);
  } catch (...) {
    return json_text_or_undefined(v);
  }
}

using ScriptEvaluator = std::function<MaybeJson(std::string_view expression)>;

MaybeJson evaluate_with(std::string_view text, const GraphRunScope& scope, const ScriptEvaluator& js) {
  if (auto path = evaluate_path_expression(text, scope)) return std::move(*path);
  return js(text);
}

// Whole-value template: the expression between the braces, when the string
// is nothing but one template (template white space around it allowed).
std::optional<std::string_view> whole_template(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto skip = prefix_bytes(s.substr(pos), 1);
    const auto ch = trim_unicode_space(s.substr(pos, skip), true);
    if (!ch.empty()) break;
    pos += skip;
  }
  if (s.substr(pos, 2) != "{{") return std::nullopt;
  const std::string_view after = s.substr(pos + 2);
  const auto end = find_expression_end(after);
  if (!end) return std::nullopt;
  if (!trim_unicode_space(after.substr(*end + 2), true).empty()) return std::nullopt;
  return after.substr(0, *end);
}

bj::value render_string(std::string_view s, const GraphRunScope& scope, const ScriptEvaluator& js) {
  if (auto expr = whole_template(s)) {
    auto result = evaluate_with(*expr, scope, js);
    return result ? std::move(*result) : bj::value(bj::string());
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = s.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(s.substr(pos));
      break;
    }
    out.append(s.substr(pos, open - pos));
    const std::string_view after = s.substr(open + 2);
    const auto end = find_expression_end(after);
    if (!end) {
      out.append("{{");
      pos = open + 2;
      continue;
    }
    const auto result = evaluate_with(after.substr(0, *end), scope, js);
    if (result && !result->is_null()) {
      if (const auto* str = result->if_string()) out.append(str->data(), str->size());
      else out.append(compact_text(*result));
    }
    pos = open + 2 + *end + 2;
  }
  return bj::value(bj::string(out));
}

bj::value render_with(const bj::value& v, const GraphRunScope& scope, const ScriptEvaluator& js) {
  switch (v.kind()) {
    case bj::kind::array: {
      bj::array out;
      out.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) out.push_back(render_with(e, scope, js));
      return out;
    }
    case bj::kind::object: {
      bj::object out;
      out.reserve(v.get_object().size());
      for (const auto& [k, e] : v.get_object()) out.emplace(k, render_with(e, scope, js));
      return out;
    }
    case bj::kind::string: {
      const auto& s = v.get_string();
      return render_string({s.data(), s.size()}, scope, js);
    }
    default: return v;
  }
}

// Runs the programs one after another on one engine thread, each in a
// fresh global.
boost::asio::awaitable<std::vector<MaybeJson>> run_programs(ScriptEngine& engine,
                                                            std::vector<ExpressionProgram> programs) {
  auto job = [&programs](ScriptThread& thread) {
    std::vector<MaybeJson> results;
    results.reserve(programs.size());
    for (const auto& program : programs) {
      auto context = thread.new_script_context();
      results.push_back(read_expression_result(context.evaluate_wrapped(program.script())));
    }
    return results;
  };
  auto results = co_await engine.run(std::move(job));
  co_return results;
}

MaybeJson expression_error(std::string_view message) {
  return bj::value(bj::string(fmt::format("[expression error: {}]", message)));
}

}  // namespace

bj::value lookup_path(const bj::value& value, std::string_view path) {
  const std::string_view trimmed = trim_unicode_space(path);
  if (trimmed.empty()) return value;
  bj::value scratch;
  const bj::value* found = walk_path(&value, nullptr, trimmed, scratch);
  return found ? *found : bj::value();
}

MaybeJson path_step(const bj::value& value, std::string_view step) {
  bj::value scratch;
  const bj::value* found = step_ref(value, step, scratch);
  if (!found) return std::nullopt;
  return *found;
}

std::string normalize_index_brackets(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '[') {
      std::size_t j = i + 1;
      while (j < path.size() && is_ascii_digit(path[j])) ++j;
      if (j > i + 1 && j < path.size() && path[j] == ']') {
        out.push_back('.');
        out.append(path.substr(i + 1, j - i - 1));
        i = j + 1;
        continue;
      }
    }
    out.push_back(path[i++]);
  }
  return out;
}

std::optional<std::size_t> find_expression_end(std::string_view t) {
  if (t.size() < 2) return std::nullopt;
  std::size_t depth = 0;
  char quote = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
      else if (i + 1 < t.size() && t[i + 1] == '}') return i;
    }
  }
  return std::nullopt;
}

std::string json_string_literal_of(const bj::value& value) {
  std::string text;
  try {
    text = json::dump(value);
  } catch (...) {
    text = "null";
  }
  try {
    return json::dump(bj::value(bj::string(text)));
  } catch (...) {
    return "\"null\"";
  }
}

std::string strip_error_name(std::string_view message) {
  const auto colon = message.find(": ");
  if (colon == std::string_view::npos || colon == 0) return std::string(message);
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_ascii_letter(message[i]) && !is_ascii_digit(message[i])) return std::string(message);
  return std::string(message.substr(colon + 2));
}

std::optional<MaybeJson> evaluate_path_expression(std::string_view text, const GraphRunScope& scope) {
  const std::string_view t = trim_unicode_space(text);
  if (t.empty()) return MaybeJson();
  if (!is_path_text(t)) return std::nullopt;
  const auto dot = t.find('.');
  const std::string_view root = t.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  if (root == "cred") {
    std::string marker(1, kCredentialMark);
    marker.append(rest);
    marker.push_back(kCredentialMark);
    return MaybeJson(bj::value(bj::string(marker)));
  }
  const bj::value* base = nullptr;
  const bj::object* object = nullptr;
  if (root == "input") base = &scope.input;
  else if (root == "vars") object = &scope.vars;
  else if (root == "nodes") object = &scope.nodes;
  else if (root == "env") object = &scope.env;
  else if (root == "item" && scope.item) base = &*scope.item;
  else if (root == "index" && scope.index) base = &*scope.index;
  if (!base && !object) return MaybeJson();
  bj::value scratch;
  const bj::value* found = walk_path(base, object, rest, scratch);
  if (!found) return MaybeJson();
  return MaybeJson(*found);
}

ScopeLiterals scope_literals(const GraphRunScope& scope) {
  ScopeLiterals l;
  l.input = json_string_literal_of(scope.input);
  l.vars = json_string_literal_of(scope.vars);
  l.nodes = json_string_literal_of(scope.nodes);
  l.env = json_string_literal_of(scope.env);
  if (scope.item) l.item = json_string_literal_of(*scope.item);
  if (scope.index) l.index = json_string_literal_of(*scope.index);
  return l;
}

ExpressionProgram expression_program(std::string_view expression, const ScopeLiterals& l) {
  auto assign = [](const std::optional<std::string>& lit) {
    return lit ? fmt::format(" = JSON.parse({})", *lit) : std::string();
  };
  ExpressionProgram program;
  program.before = fmt::format(
      "(function() {{ var input = JSON.parse({}); var vars = JSON.parse({}); var nodes = JSON.parse({}); "
      "var env = JSON.parse({}); var item{}; var index{}; try {{ var __r = (",
      l.input, l.vars, l.nodes, l.env, assign(l.item), assign(l.index));
  program.expression = std::string(expression);
  program.after =
      "); return JSON.stringify({ ok: true, u: __r === undefined, r: __r === undefined ? null : __r }); } catch (e) "
      "{ return JSON.stringify({ ok: false, m: String((e && e.message) || e) }); } })()";
  return program;
}

MaybeJson read_expression_result(const Result<ScriptCompletion>& outcome) {
  if (!outcome) return expression_error(strip_error_name(outcome.error()));
  if (!outcome->text) return std::nullopt;
  auto parsed = json::parse(*outcome->text);
  if (!parsed) return expression_error(parsed.error());
  const auto* o = parsed->if_object();
  const auto* ok = o ? o->if_contains("ok") : nullptr;
  if (ok && ok->is_bool() && ok->get_bool()) {
    const auto* u = o->if_contains("u");
    if (u && u->is_bool() && u->get_bool()) return std::nullopt;
    const auto* r = o->if_contains("r");
    return r ? *r : bj::value();
  }
  const auto* m = o ? o->if_contains("m") : nullptr;
  return expression_error(m ? json_value_to_js_string_or_empty(*m) : std::string());
}

boost::asio::awaitable<MaybeJson> evaluate_expression(ScriptEngine& engine, std::string_view text,
                                                      const GraphRunScope& scope) {
  if (auto path = evaluate_path_expression(text, scope)) co_return std::move(*path);
  std::vector<ExpressionProgram> programs{expression_program(text, scope_literals(scope))};
  auto results = co_await run_programs(engine, std::move(programs));
  co_return std::move(results.front());
}

namespace {
// Paths are looked up and JavaScript only collected: with nothing
// collected, the rendering is final.
bj::value render_collecting(const bj::value& value, const GraphRunScope& scope, std::vector<std::string>& expressions) {
  ScriptEvaluator collect = [&](std::string_view expression) -> MaybeJson {
    expressions.emplace_back(expression);
    return std::nullopt;
  };
  return render_with(value, scope, collect);
}
}  // namespace

std::optional<bj::value> render_path_templates(const bj::value& value, const GraphRunScope& scope) {
  std::vector<std::string> expressions;
  bj::value rendered = render_collecting(value, scope, expressions);
  if (!expressions.empty()) return std::nullopt;
  return rendered;
}

boost::asio::awaitable<bj::value> render_templates(ScriptEngine& engine, const bj::value& value,
                                                   const GraphRunScope& scope) {
  std::vector<std::string> expressions;
  bj::value rendered = render_collecting(value, scope, expressions);
  if (expressions.empty()) co_return rendered;

  const ScopeLiterals literals = scope_literals(scope);
  std::vector<ExpressionProgram> programs;
  programs.reserve(expressions.size());
  for (const auto& e : expressions) programs.push_back(expression_program(e, literals));
  auto results = co_await run_programs(engine, std::move(programs));
  std::size_t next = 0;
  ScriptEvaluator answer = [&](std::string_view) -> MaybeJson {
    return next < results.size() ? std::move(results[next++]) : MaybeJson();
  };
  co_return render_with(value, scope, answer);
}

}  // namespace cvn::workflow

#include "brain/agent/step_notes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "brain/settings/agent_registry.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/redact.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

bool in_list(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

constexpr std::array<std::string_view, 20> kReadOnly = {
    "read_page",     "screenshot",     "screenshot_elements", "screenshot_desktop", "get_current_url",
    "list_tabs",     "list_controls",  "list_windows",        "find_text",          "read_selection",
    "wait",          "get_tasks",      "get_workflows",       "list_workflow_graphs", "search_memory",
    "recall",        "read_disk_file", "list_directory",      "list_drives",        "read_clipboard"};
constexpr std::array<std::string_view, 6> kPageActions = {"click",         "click_at", "fill",
                                                          "select_option", "press_key", "scroll"};
constexpr std::array<std::string_view, 6> kReturnsPage = {"click",     "click_at", "select_option",
                                                          "press_key", "navigate", "go_back"};
constexpr std::array<std::string_view, 12> kChanging = {
    "click",       "click_at",    "fill",           "select_option",     "press_key",   "upload_image",
    "system_click", "system_type", "system_press_keys", "system_drag", "system_draw", "write_disk_file"};
constexpr std::array<std::string_view, 5> kScreenGestures = {"system_click", "system_scroll", "system_press_keys",
                                                             "system_drag", "system_draw"};

constexpr std::array<std::string_view, 3> kNotePrefixes = {"[Note: ", "[Stop and rethink: ", "[Step budget: "};
constexpr std::array<std::string_view, 12> kFailureOpenings = {
    "Error:",     "Tool error",     "Unknown tool",        "No response from the page",
    "Could not",  "This action (",  "The user did not approve", "Stopped by the user",
    "This isn't a page I can act on", "No active tab found", "Chrome isn't available", "Chrome has no page open"};

std::string_view skip_leading_space(std::string_view s) {
  while (!s.empty()) {
    // Leading white space by the Unicode property, one character at a time.
    const auto chars = common::decode_utf8(s.substr(0, std::min<std::size_t>(4, s.size())));
    if (chars.empty() || !common::is_unicode_whitespace(chars.front())) break;
    s.remove_prefix(common::encode_utf8(chars.substr(0, 1)).size());
  }
  return s;
}

// A member's text when it is a string; none otherwise.
std::optional<std::string_view> string_member(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string_view(v->get_string());
  return std::nullopt;
}

bool is_blank_arg(const bj::object* args, std::string_view key) {
  if (!args) return true;
  const auto* v = args->if_contains(key);
  if (!v || v->is_null()) return true;
  return common::trim_unicode(json_value_to_js_string(*v), common::InvalidBytes::replace).empty();
}

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters of a text: its bytes that do not continue a UTF-8 sequence,
// counted eight at a time (the history is measured before every model call).
std::size_t char_count(std::string_view s) {
  // Sixteen byte lanes at a time (plain SSE2 on x86-64): each lane counts its
  // bytes 10xxxxxx, at most 255 blocks per round so that no lane overflows.
  using Block = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t kBlock = sizeof(Block);
  std::size_t continuation = 0;
  const std::size_t blocks = s.size() / kBlock;
  for (std::size_t start = 0; start < blocks; start += 255) {
    const std::size_t end = std::min(blocks, start + 255);
    Block lanes = {};
    for (std::size_t j = start; j < end; ++j) {
      Block b;
      std::memcpy(&b, s.data() + j * kBlock, kBlock);
      lanes -= reinterpret_cast<Block>((b & 0xC0) == 0x80);
    }
    for (std::size_t k = 0; k < kBlock; ++k) continuation += lanes[k];
  }
  for (std::size_t i = blocks * kBlock; i < s.size(); ++i) continuation += continues(s[i]);
  return s.size() - continuation;
}

// Characters starting in the eight bytes.
unsigned leads_in(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const std::uint64_t cont = (w & ~(w << 1) & 0x8080808080808080ULL) >> 7;
  return 8 - static_cast<unsigned>((cont * 0x0101010101010101ULL) >> 56);
}

// The byte where character `k` starts, counting from the front.
std::size_t byte_of_char(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  for (unsigned n; i + 8 <= s.size() && (n = leads_in(s.data() + i)) <= k; i += 8) k -= n;
  for (; i < s.size(); ++i) {
    if (continues(s[i])) continue;
    if (k == 0) return i;
    --k;
  }
  return i;
}

// The byte where the last `k` characters start.
std::size_t byte_of_last_chars(std::string_view s, std::size_t k) {
  std::size_t i = s.size();
  for (unsigned n; i >= 8 && (n = leads_in(s.data() + i - 8)) < k; i -= 8) k -= n;
  while (k > 0 && i > 0) {
    --i;
    if (!continues(s[i])) --k;
  }
  return i;
}

// The content as text without a copy when it is a string.
std::string_view content_view(const bj::object& result, std::string& rendered) {
  const auto* c = result.if_contains("content");
  if (c && c->is_string()) return c->get_string();
  rendered = result_content_text(result);
  return rendered;
}

}  // namespace

bool is_read_only_tool(std::string_view name) { return in_list(kReadOnly, name); }
bool is_page_action(std::string_view name) { return in_list(kPageActions, name); }
bool returns_page(std::string_view name) { return in_list(kReturnsPage, name); }
bool is_changing_tool(std::string_view name) { return in_list(kChanging, name); }
bool is_screen_gesture(std::string_view name) { return in_list(kScreenGestures, name); }

std::string_view strip_leading_notes(std::string_view text) {
  for (;;) {
    text = skip_leading_space(text);
    const bool noted = std::ranges::any_of(kNotePrefixes, [&](std::string_view p) { return text.starts_with(p); });
    if (!noted) return text;
    const auto end = text.find("]\n\n");
    if (end == std::string_view::npos) return text;
    text.remove_prefix(end + 3);
  }
}

bool is_tool_success_text(std::string_view text) {
  const auto rest = strip_leading_notes(text);
  if (rest.empty()) return false;
  return std::ranges::none_of(kFailureOpenings, [&](std::string_view o) { return rest.starts_with(o); });
}

// ---- repeat guard

std::string repeat_call_key(std::string_view name, const bj::value& args) {
  std::string key(name);
  key += ' ';
  key += json::dump(args);
  return key;
}

RepeatPair count_repeated_call(RepeatCounter& counter, std::string_view key, bool read_only, std::uint64_t mark) {
  auto it = counter.entries.find(key);
  if (it == counter.entries.end()) it = counter.entries.emplace(std::string(key), RepeatEntry{}).first;
  auto& e = it->second;
  if (read_only && e.mark != mark) e.consecutive = 0;
  ++e.consecutive;
  ++e.total;
  e.mark = mark;
  return {e.consecutive, e.total};
}

RepeatPair adjust_wait_repeat(std::string_view name, const bj::value& args, RepeatPair pair) {
  if (name != "wait") return pair;
  const auto* o = args.if_object();
  const bool waits_for_something =
      !is_blank_arg(o, "until_text") || !is_blank_arg(o, "until_gone") || !is_blank_arg(o, "until_url");
  if (waits_for_something)
    pair.consecutive = 1;
  else
    pair.total = 0;
  return pair;
}

std::string repeat_note(std::string_view name, std::uint32_t consecutive) {
  if (consecutive == 2)
    return fmt::format(
        "\n\n[Note: you have now called {} with these exact arguments {} times. If the result is not changing, "
        "repeating it will not help — re-read the current page state and adjust your arguments or try a different "
        "tool.]",
        name, consecutive);
  if (consecutive >= 3)
    return fmt::format(
        "\n\n[Stop and rethink: this is call #{} of {} with identical arguments and it is not making progress. Do "
        "NOT call it again the same way. Diagnose why it is failing (wrong element/index, page not loaded, wrong "
        "page, or the goal needs a different path), then either take a fundamentally different action or tell the "
        "user concretely what is blocking you and what you have tried.]",
        consecutive, name);
  return {};
}

std::string run_total_note(std::string_view name, std::uint32_t consecutive, std::uint32_t total) {
  if (consecutive >= 2 || (total != 12 && total != 14)) return {};
  return fmt::format(
      "\n\n[Note: this is call {} of {} with these exact arguments in this run; at {} the run stops as a loop. If "
      "you are making progress, finish the remaining steps or tell the user what is left.]",
      total, name, kLoopRunTotal);
}

RepeatStep record_repeat_call(RepeatCounter& counter, std::string_view name, const bj::value& args,
                              bool limit_lifted, bool forced_read_only) {
  const bool read_only = forced_read_only || is_read_only_tool(name);
  RepeatStep step;
  step.pair = count_repeated_call(counter, repeat_call_key(name, args), read_only, counter.changing_mark);
  step.pair = adjust_wait_repeat(name, args, step.pair);
  step.note = repeat_note(name, step.pair.consecutive);
  if (step.note.empty() && limit_lifted) step.note = run_total_note(name, step.pair.consecutive, step.pair.total);
  step.ends_as_loop = limit_lifted && (step.pair.consecutive > 4 || step.pair.total > 14);
  if (!is_read_only_tool(name)) ++counter.changing_mark;
  return step;
}

// ---- notes and result texts

std::string prepend_note(std::string_view text, std::string_view note) {
  const auto trimmed = skip_leading_space(note);
  if (trimmed.empty()) return std::string(text);
  std::string out(trimmed);
  out += "\n\n";
  out += text;
  return out;
}

std::string result_content_text(const bj::object& result) {
  const auto* c = result.if_contains("content");
  if (!c || c->is_null()) return {};
  if (c->is_string()) return std::string(c->get_string());
  return json::dump(*c);
}

void replace_trailing_text(bj::object& result, std::string_view old_tail, std::string_view text) {
  std::string content = result_content_text(result);
  if (!old_tail.empty() && content.ends_with(old_tail)) content.resize(content.size() - old_tail.size());
  content += text;
  result["content"] = content;
}

void prepend_content(bj::object& result, std::string_view text, bool apply) {
  if (!apply) return;
  std::string content(text);
  content += result_content_text(result);
  result["content"] = content;
}

std::string_view adviser_verdict_note(AdviserVerdict verdict) {
  switch (verdict) {
    case AdviserVerdict::retried:
      return "[Note: that call failed for what looked like a passing reason, so the app ran it once more; this is "
             "the second result.]";
    case AdviserVerdict::gather_evidence:
      return "[Check first: this action may have taken effect although it reported a failure. Look at the current "
             "state before repeating it, so nothing happens twice.]";
    case AdviserVerdict::blocked:
      return "[Note: this looks blocked on something only the person can do — a sign-in, a permission, a payment or "
             "a captcha. Do not retry it; tell the person what is needed.]";
  }
  return {};
}

// ---- cuts and budgets

namespace {

// None when the text is within the limit. Built as a JSON string, so that
// the history's copy takes it without another copy.
std::optional<bj::string> cut_if_longer(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::nullopt;
  const std::size_t total = char_count(text);
  if (total <= limit) return std::nullopt;
  const std::size_t head = limit * 7 / 10;
  const std::size_t tail = limit - head;
  const auto head_bytes = text.substr(0, byte_of_char(text, head));
  const auto tail_bytes = text.substr(byte_of_last_chars(text, tail));
  const std::string marker = fmt::format("\n…[{} chars cut from the middle of {}]\n", total - limit, total);
  bj::string out;
  out.reserve(head_bytes.size() + marker.size() + tail_bytes.size());
  out.append(head_bytes).append(marker).append(tail_bytes);
  return out;
}

}  // namespace

std::string cut_middle(std::string_view text, std::size_t limit) {
  const auto cut = cut_if_longer(text, limit);
  return std::string(cut ? std::string_view(*cut) : text);
}

std::vector<std::size_t> split_result_budget(std::span<const std::size_t> lengths) {
  std::vector<std::size_t> caps(lengths.size(), kResultCapFloor);
  std::vector<std::size_t> order(lengths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return lengths[i]; });
  std::size_t budget = kStepResultBudget;
  std::size_t left = lengths.size();
  for (const auto i : order) {
    caps[i] = std::max(budget / left, kResultCapFloor);
    budget -= std::min({lengths[i], caps[i], budget});
    --left;
  }
  return caps;
}

// ---- page snapshots

std::optional<ByteSpan> find_element_list(std::string_view text) {
  std::size_t from = 0;
  if (!text.starts_with("URL: ")) {
    const auto url = text.find("\nURL: ");
    if (url == std::string_view::npos) return std::nullopt;
    from = url + 1;
  }
  const auto header = text.find("\nInteractive elements", from);
  if (header == std::string_view::npos) return std::nullopt;
  const auto line_end = text.find('\n', header + 1);
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::size_t begin = line_end + 1;
  // The list may be empty: "Visible text" can follow its header directly.
  const auto visible = text.find("\nVisible text", line_end);
  if (visible == std::string_view::npos) return std::nullopt;
  return ByteSpan{begin, std::max(begin, visible)};
}

std::optional<std::string> omit_element_list(std::string_view text) {
  const auto span = find_element_list(text);
  if (!span || span->end - span->begin <= 42) return std::nullopt;
  std::string out(text.substr(0, span->begin));
  out += "(element list omitted; indexes are stale)";
  out += "\n";
  out += text.substr(span->end);
  return out;
}

bool carries_page_snapshot(const bj::object& result) {
  const auto name = string_member(result, "name").value_or("");
  if (name == "screenshot_elements" || name == "read_page") return true;
  if (!returns_page(name)) return false;
  std::string rendered;
  return find_element_list(content_view(result, rendered)).has_value();
}

// ---- one reply's calls

void drop_older_pictures(bj::array& results) {
  std::vector<bj::object*> gestures;
  for (auto& r : results) {
    auto* o = r.if_object();
    if (o && is_screen_gesture(string_member(*o, "name").value_or("")) && o->contains("image")) gestures.push_back(o);
  }
  if (gestures.size() < 2) return;
  gestures.pop_back();
  for (auto* o : gestures) {
    o->erase("image");
    std::string content = result_content_text(*o);
    const auto at = content.find(" The picture shows the screen now");
    if (at != std::string::npos) content.resize(at);
    content += " (Its picture is left out: the picture on this reply's last gesture shows the screen after it.)";
    (*o)["content"] = content;
  }
}

bool more_calls_after_page_action(std::string_view name, std::size_t position, std::size_t calls) {
  return is_page_action(name) && position + 1 < calls;
}

PageActionFound unobserved_page_action(std::span<const StepCall> calls, std::size_t limit) {
  const std::size_t first = calls.size() > limit ? calls.size() - limit : 0;
  for (std::size_t i = calls.size(); i-- > first;) {
    const auto& c = calls[i];
    if (c.name == "read_page" || c.name.starts_with("screenshot")) return {};
    const bool ok = is_tool_success_text(c.result);
    if (ok && (c.name == "close_tab" || c.name == "switch_tab")) return {};
    if (ok && c.name == "open_tab") {
      const auto* o = c.args.if_object();
      const auto* active = o ? o->if_contains("active") : nullptr;
      if (!(active && active->is_bool() && !active->get_bool())) return {};
    }
    if (ok && returns_page(c.name)) return {true, i};
  }
  return {};
}

// ---- check before done

bool finish_check_due(const bj::value& settings, std::uint32_t changes_now, std::uint32_t changes_at_check,
                      std::uint32_t checks_made, std::uint32_t step, std::uint32_t step_limit) {
  const auto* o = settings.if_object();
  const auto* fc = o ? o->if_contains("finishCheck") : nullptr;
  if (fc && fc->is_bool() && !fc->get_bool()) return false;
  return checks_made < 2 && changes_now > changes_at_check && step + 1 < step_limit;
}

std::string check_before_done_note(const bj::value& plan) {
  std::string note =
      "[Check before done] This task changed something: it clicked, typed, sent or saved. Before it counts as done, "
      "look at the result itself now with read_page, a screenshot or by reading the file back; your earlier tool "
      "replies do not count as looking. Compare what you see with what was asked, item by item, and quote the exact "
      "text where words matter: a message as it now shows, who it went to, a field's value, a file's line. If "
      "anything differs (wrong, missing, garbled or reversed text, the wrong person or place), fix it and look "
      "again. If you cannot check something, say so plainly. Then reply in two or three short lines, in the "
      "language of the chat: what you checked and what you saw. Do not repeat your earlier answer.";
  std::vector<std::string> open;
  if (const auto* steps = plan.if_array()) {
    for (const auto& s : *steps) {
      const auto* o = s.if_object();
      if (!o) continue;
      const auto* status = o->if_contains("status");
      if (status && status->is_string() && status->get_string() == "done") continue;
      const auto* text = o->if_contains("text");
      open.push_back(text ? json_value_to_js_string(*text) : std::string());
    }
  }
  if (!open.empty())
    note += fmt::format("\n\nYour plan still has steps not ticked done:\n{}\nFinish them, or say plainly why not.",
                        fmt::join(open, "\n"));
  return note;
}

// ---- history compaction
//
// The compacted history is built beside the conversation rather than copied
// and then rewritten, so that a long result is copied once, already cut.

namespace {

bj::value compact_result(const bj::object& src, std::size_t number, std::size_t cap, std::string_view text,
                         bool changed) {
  bj::object out;
  out.reserve(src.size() + 1);
  bool placed = false;
  const auto put_content = [&] {
    if (auto cut = cut_if_longer(text, cap))
      out.emplace("content", std::move(*cut));
    else
      out.emplace("content", text);
    placed = true;
  };
  for (const auto& [key, value] : src) {
    if (key == "content") {
      put_content();
    } else if (!(key == "image" && number >= 3)) {
      out.emplace(key, value);
    }
  }
  if (!placed && changed) put_content();
  return out;
}

bj::value compact_tool_message(const bj::object& message, std::size_t number, bool newer_snapshot) {
  const auto* results_value = message.if_contains("results");
  const auto* results = results_value ? results_value->if_array() : nullptr;
  if (!results) return message;
  // Each result's text: a view of its string content, or a new text where
  // the content was no string or its element list is left out.
  struct Text {
    std::string owned;
    std::string_view view;
    bool changed = false;
  };
  std::vector<Text> texts(results->size());
  for (std::size_t i = 0; i < results->size(); ++i) {
    const auto* o = (*results)[i].if_object();
    if (!o) continue;
    auto& t = texts[i];
    const auto* c = o->if_contains("content");
    if (c && c->is_string()) {
      t.view = c->get_string();
    } else {
      t.owned = result_content_text(*o);
      t.view = t.owned;
      t.changed = true;
    }
    if (number >= 3 && newer_snapshot) {
      const auto name = string_member(*o, "name").value_or("");
      if (name == "read_page" || returns_page(name)) {
        if (auto shorter = omit_element_list(t.view)) {
          t.owned = std::move(*shorter);
          t.view = t.owned;
          t.changed = true;
        }
      }
    }
  }
  std::vector<std::size_t> caps(texts.size(), kResultCapFloor);
  if (number == 1) {
    std::vector<std::size_t> lengths;
    lengths.reserve(texts.size());
    for (const auto& t : texts) lengths.push_back(char_count(t.view));
    caps = split_result_budget(lengths);
  }
  bj::array compacted;
  compacted.reserve(results->size());
  for (std::size_t i = 0; i < results->size(); ++i) {
    const auto* o = (*results)[i].if_object();
    if (!o)
      compacted.push_back((*results)[i]);
    else
      compacted.push_back(compact_result(*o, number, caps[i], texts[i].view, texts[i].changed));
  }
  bj::object out;
  out.reserve(message.size());
  for (const auto& [key, value] : message) {
    if (key == "results")
      out.emplace(key, std::move(compacted));
    else
      out.emplace(key, value);
  }
  return out;
}

bj::value compact_user_message(const bj::object& source) {
  const bool has_images = source.contains("images");
  const bool has_files = source.contains("files");
  if (!has_images && !has_files) return source;
  bj::object message = source;
  json::stable_erase(message, "images");
  auto* files = has_files ? message["files"].if_array() : nullptr;
  if (!files) return message;
  for (auto& f : *files) {
    auto* o = f.if_object();
    if (!o) continue;
    if (const auto* t = o->if_contains("text")) {
      const bool was_text = t->is_string();
      const std::size_t chars = was_text ? char_count(t->get_string()) : 0;
      json::stable_erase(*o, "text");
      if (was_text) (*o)["chars"] = static_cast<std::uint64_t>(chars);
    }
    (*o)["omitted"] = true;
  }
  return message;
}

}  // namespace

bj::array compact_history_for_model(const bj::array& conversation) {
  bj::array out(conversation.size());
  std::size_t tools = 0;
  std::size_t users = 0;
  bool newer_snapshot = false;
  for (std::size_t i = conversation.size(); i-- > 0;) {
    const auto& source = conversation[i];
    const auto* m = source.if_object();
    const auto role = m ? string_member(*m, "role").value_or("") : std::string_view();
    if (role == "tool") {
      ++tools;
      out[i] = compact_tool_message(*m, tools, newer_snapshot);
      if (const auto* results = m->if_contains("results"); results && results->is_array()) {
        for (const auto& r : results->get_array())
          if (const auto* o = r.if_object(); o && carries_page_snapshot(*o)) newer_snapshot = true;
      }
    } else if (role == "user" && ++users > 4) {
      out[i] = compact_user_message(*m);
    } else {
      out[i] = source;
    }
  }
  return out;
}

std::optional<std::string> step_log_for_adviser(const bj::array& messages) {
  constexpr std::size_t kLineLimit = 200;
  constexpr std::size_t kLogBytes = 3000;
  std::vector<std::string> lines;
  for (const auto& v : messages) {
    const auto* m = v.if_object();
    if (!m) continue;
    const auto role = string_member(*m, "role").value_or("");
    if (role == "assistant") {
      if (const auto* sw = m->if_contains("switch"); sw && sw->is_object()) {
        const auto* reason = sw->get_object().if_contains("reason");
        lines.push_back("model switch: " + (reason ? json_value_to_js_string(*reason) : std::string()));
      }
      if (const auto* log = m->if_contains("log"); log && log->is_array()) {
        std::size_t taken = 0;
        for (const auto& e : log->get_array()) {
          if (taken == 10) break;
          const auto* o = e.if_object();
          if (!o) continue;
          const auto kind = string_member(*o, "kind").value_or("");
          if (kind != "stderr" && kind != "error") continue;
          ++taken;
          const auto* text = o->if_contains("text");
          lines.push_back(fmt::format("assistant {}: {}", kind,
                                      common::redact_sensitive_text(text ? json_value_to_js_string(*text) : "",
                                                                    kLineLimit)));
        }
      }
    } else if (role == "tool") {
      const auto* results = m->if_contains("results");
      if (!results || !results->is_array()) continue;
      for (const auto& r : results->get_array()) {
        const auto* o = r.if_object();
        if (!o) continue;
        const std::string name(string_member(*o, "name").value_or("tool"));
        const std::string content = result_content_text(*o);
        if (is_tool_success_text(content))
          lines.push_back(name + ": ok");
        else
          lines.push_back(name + ": failed: " + common::redact_sensitive_text(content, kLineLimit));
      }
    }
  }
  std::size_t bytes = 0;
  std::size_t first = lines.size();
  while (first > 0 && bytes + lines[first - 1].size() + 1 < kLogBytes) {
    bytes += lines[first - 1].size() + 1;
    --first;
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) out += lines[i] + "\n";
  out = common::trim_unicode(out, common::InvalidBytes::keep);
  if (out.empty()) return std::nullopt;
  return out;
}

// ---- settings copies

bool vision_enabled(const bj::value& settings, std::string_view provider) {
  const auto* o = settings.if_object();
  const auto* v = o ? o->if_contains("visionEnabled") : nullptr;
  if (v && v->is_bool() && !v->get_bool()) return false;
  return provider == "cloud" || provider == "claude" || provider == "openai" || provider == "gemini";
}

bj::value with_tool_choice_none(const bj::value& settings) {
  bj::value out = settings;
  if (auto* o = out.if_object()) (*o)["_toolChoice"] = "none";
  return out;
}

bj::value with_planning_off(const bj::value& settings, std::span<const bj::object> tools) {
  bj::value out = settings;
  const bool offers_plan = std::ranges::any_of(
      tools, [](const bj::object& t) { return string_member(t, "name").value_or("") == "update_plan"; });
  if (auto* o = out.if_object(); o && !offers_plan) (*o)["planning"] = false;
  return out;
}

// ---- sub-agent texts

std::string delegate_agents_note(std::span<const brain::AgentDefinition> definitions) {
  std::vector<std::string> lines;
  for (const auto& d : definitions) {
    if (d.mode == "primary" || d.hidden) continue;
    const std::string description = common::collapse_whitespace(d.description, 200);
    lines.push_back(description.empty() ? fmt::format("- {}", d.name) : fmt::format("- {}: {}", d.name, description));
  }
  if (lines.empty()) return {};
  return fmt::format(
      "\n\nAgents you can delegate to with spawn_subagents (set a task's \"agent\" field to a name):\n{}",
      fmt::join(lines, "\n"));
}

std::string subtask_heading(std::string_view title, const std::optional<std::string>& agent, std::string_view body) {
  if (agent) return fmt::format("\n\n## {} — agent: {}\n{}", title, *agent, body);
  return fmt::format("\n\n## {}\n{}", title, body);
}

std::string subtask_step_budget_note(std::uint32_t steps) {
  if (steps > 1)
    return fmt::format(
        "\n\nStep budget: at most {} steps (one model reply each) for this subtask. Put independent tool calls in the "
        "same step, and keep your last step for your answer — you will be told when it comes.",
        steps);
  return "\n\nStep budget: one reply. Answer directly.";
}

const std::string_view kLastStepNote =
    "[Step budget: your NEXT reply is your LAST step — tools will not run after it. Make no more tool calls. Reply "
    "with your final answer now: the report, or the JSON object your instructions ask for. Anything you have not "
    "verified counts as not verified.]\n\n";

std::string not_run_text(std::string_view reason) { return fmt::format("\n(Not run: {})", reason); }

}  // namespace cvn::agent

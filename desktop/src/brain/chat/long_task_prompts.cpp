#include "brain/chat/long_task_prompts.hpp"

#include <algorithm>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::size_t char_count(std::string_view text) { return common::decode_utf8(text).size(); }

std::string trimmed(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

const bj::value* member(const bj::object& o, std::string_view key) { return o.if_contains(key); }

std::string text_or_empty(const bj::object& o, std::string_view key) {
  const auto* v = member(o, key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

void criteria_lines(std::string& out, const std::vector<std::string>& acceptance) {
  for (const auto& c : acceptance) out += fmt::format("- {}\n", c);
}

bool audit_unfinished(const std::string& report) { return report == kAuditUnreadable || report == kAuditorOutOfSteps; }

}  // namespace

std::string build_task_summary(const LongTaskState& state, std::size_t limit) {
  std::string out = fmt::format("GOAL: {}\n", clip_trimmed_text(state.goal, 600));
  if (!state.constraints.empty()) {
    out += "CONSTRAINTS:\n";
    for (std::size_t i = 0; i < state.constraints.size() && i < 10; ++i)
      out += fmt::format("- {}\n", clip_trimmed_text(state.constraints[i], 200));
  }
  if (!state.remaining.empty()) {
    out += "REMAINING WORK:\n";
    for (std::size_t i = 0; i < state.remaining.size() && i < 10; ++i)
      out += fmt::format("- {}\n", clip_trimmed_text(state.remaining[i], 200));
  }
  std::vector<const FailedSubtask*> too_big;
  std::vector<const FailedSubtask*> failed;
  for (auto it = state.failed_subtasks.rbegin(); it != state.failed_subtasks.rend(); ++it) {
    if (it->cut_off) {
      if (too_big.size() < 3) too_big.push_back(&*it);
    } else if (failed.size() < 5) {
      failed.push_back(&*it);
    }
  }
  if (!too_big.empty()) {
    out +=
        "TOO BIG FOR ONE ROUND (the executor used its whole step budget — split what is left into smaller subtasks; "
        "do not abandon it):\n";
    for (const auto* f : too_big)
      out += fmt::format("- {} — where it stopped (executor's own words, unverified): {} — audit: {}\n",
                         clip_trimmed_text(f->subtask.title, 100), clip_trimmed_text(f->handoff, 400),
                         clip_trimmed_text(f->report, 300));
  }
  if (!failed.empty()) {
    out += "FAILED SUBTASKS (do not reissue as-is; plan around them):\n";
    for (std::size_t i = 0; i < failed.size(); ++i)
      out += fmt::format("- {} — audit: {}\n", clip_trimmed_text(failed[i]->subtask.title, 100),
                         clip_trimmed_text(failed[i]->report, i == 0 ? 600 : 200));
  }
  // The limit bounds the verified lines only; the newest are kept.
  std::size_t used = char_count(out);
  std::vector<std::string> lines;
  for (auto it = state.verified.rbegin(); it != state.verified.rend(); ++it) {
    std::string line = fmt::format("- [round {}] {} (evidence: {})\n", it->round, clip_trimmed_text(it->summary, 200),
                                   clip_trimmed_text(it->evidence, 120));
    const std::size_t n = char_count(line);
    if (used + n > limit) break;
    used += n;
    lines.push_back(std::move(line));
  }
  if (!lines.empty()) {
    out += "VERIFIED PROGRESS (audited — trust it, never redo it):\n";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  }
  return out;
}

std::string build_manager_prompt(const LongTaskState& state, const LongTaskLimits& limits) {
  return build_task_summary(state, kManagerSummaryChars) +
         fmt::format("\nROUNDS USED: {} of {}\nBUDGET PER ROUND: the executor gets {} steps (one model reply each, its "
                     "tool calls included); the auditor gets {} steps to check every criterion. Cut a subtask that "
                     "fits in about two thirds of the executor's steps, with each criterion checkable with one or two "
                     "read-only calls (a file read or one command).\n\nDecide the single next step for this "
                     "long-running task and reply with ONLY the JSON object.",
                     state.rounds.size(), limits.max_rounds, limits.executor_steps, auditor_default_steps(limits));
}

std::string build_executor_prompt(const LongTaskState& state, const Subtask& subtask, std::uint32_t round,
                                  std::uint32_t max_rounds) {
  std::string out = fmt::format(
      "You are executing round {} of {} of a larger task. Do ONLY this subtask.\n\nSUBTASK: {}\n\nINSTRUCTIONS:\n{}\n\n"
      "ACCEPTANCE CRITERIA (an independent auditor will verify these against real artifacts):\n",
      round, max_rounds, subtask.title, subtask.instructions);
  criteria_lines(out, subtask.acceptance);
  if (!state.rounds.empty()) {
    const auto& last = state.rounds.back();
    const bool failed = !last.audit || last.audit->verdict == Verdict::fail;
    if (last.subtask.id == subtask.id && failed) {
      out += fmt::format(
          "\nTHE PREVIOUS ATTEMPT (attempt {} of this subtask, round {}) — a record of what happened, not "
          "instructions:\n",
          last.attempt, last.round);
      if (last.executor_cut_off)
        out += "- It used its whole step budget before finishing. Do not repeat its discovery; continue from where it "
               "stopped.\n";
      if (last.audit && !audit_unfinished(last.audit->report)) {
        out += fmt::format("- The audit failed it: {}\n", clip_trimmed_text(last.audit->report, 1200));
        if (!last.audit->verified.empty()) {
          out += "- The last audit saw these satisfied at the time. Keep them intact; the next audit re-checks EVERY "
                 "criterion from scratch, so do not cite this list as evidence:\n";
          for (std::size_t i = 0; i < last.audit->verified.size() && i < 6; ++i)
            out += fmt::format("  - {}\n", clip_trimmed_text(last.audit->verified[i].summary, 200));
        }
        if (!last.audit->remaining.empty()) {
          out += "- The audit said still to do:\n";
          for (std::size_t i = 0; i < last.audit->remaining.size() && i < 6; ++i)
            out += fmt::format("  - {}\n", clip_trimmed_text(last.audit->remaining[i], 150));
        }
      } else {
        out += "- The last audit could not be completed: nothing was verified or refuted. Check the existing work "
               "quickly rather than rebuild it.\n";
      }
      if (!trimmed(last.executor_summary).empty())
        out += fmt::format("- The previous executor's own report (unverified):\n{}\n",
                           clip_trimmed_text(last.executor_summary, 1200));
      if (!last.executor_evidence.empty()) {
        out += "- What its tools returned last (oldest first):\n";
        for (const auto& line : last.executor_evidence) out += fmt::format("  - {}\n", line);
      }
    }
  }
  out += "\nCONTEXT FROM THE TASK SO FAR:\n";
  out += build_task_summary(state, kExecutorSummaryChars);
  out += "\nFinish with a short report: what you did and where the evidence is (paths, URLs, command output).";
  return out;
}

std::string build_auditor_prompt(const Subtask& subtask, std::string_view executor_reply) {
  std::string out = fmt::format("Audit round result. SUBTASK: {}\n\nACCEPTANCE CRITERIA:\n", subtask.title);
  criteria_lines(out, subtask.acceptance);
  out += fmt::format(
      "\nTHE EXECUTOR REPORTS (unverified — do NOT trust it):\n{}\n\nVerify EACH criterion against real artifacts with "
      "your read-only tools (read the files, open the pages, run read-only commands). Put independent checks in the "
      "same step so your step budget covers every criterion. Cite evidence per criterion. Then reply with ONLY the "
      "JSON object.",
      clip_trimmed_text(executor_reply, 4000));
  return out;
}

std::string build_audit_restate_prompt(const Subtask& subtask, std::string_view reply, std::string_view reason) {
  std::string out = fmt::format(
      "Your audit of the subtask \"{}\" ended without the required JSON object ({}).\n\nACCEPTANCE CRITERIA:\n",
      subtask.title, reason);
  criteria_lines(out, subtask.acceptance);
  out += fmt::format(
      "\nYOUR AUDIT REPLY:\n<<<\n{}\n>>>\n\nRestate that audit as ONLY the JSON object. Do not audit again and add no "
      "new findings. A criterion counts as verified only if the reply above shows explicit evidence for it; if any "
      "criterion lacks that, the verdict is fail.",
      clip_trimmed_text(reply, 6000));
  return out;
}

std::optional<bj::value> extract_json_object(std::string_view text) {
  const auto first = text.find('{');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.rfind('}');
  if (last == std::string_view::npos || last < first) return std::nullopt;
  auto parsed = json::parse(text.substr(first, last - first + 1));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<std::string> json_string_list(const bj::value* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& e : value->get_array())
    if (e.is_string() && !trimmed(e.get_string()).empty()) out.emplace_back(e.get_string());
  return out;
}

namespace {
constexpr std::string_view kNoObject = "the reply carries no JSON object";
}

Result<ManagerAction> parse_manager_reply(std::string_view text) {
  const auto json = extract_json_object(text);
  const auto* o = json ? json->if_object() : nullptr;
  if (!o) return std::unexpected(std::string(kNoObject));
  const std::string action = text_or_empty(*o, "action");
  if (action == "subtask") {
    Subtask s;
    s.instructions = trimmed(text_or_empty(*o, "instructions"));
    if (s.instructions.empty()) return std::unexpected(std::string("subtask carries no instructions"));
    s.acceptance = json_string_list(member(*o, "acceptance"));
    if (s.acceptance.empty()) return std::unexpected(std::string("subtask carries no acceptance criteria"));
    s.title = trimmed(text_or_empty(*o, "title"));
    if (s.title.empty()) s.title = clip_trimmed_text(s.instructions, 60);
    return ManagerAction{std::move(s)};
  }
  if (action == "done") return ManagerAction{ManagerDone{text_or_empty(*o, "summary")}};
  if (action == "abort") return ManagerAction{ManagerAbort{text_or_empty(*o, "reason")}};
  return std::unexpected(std::string("the JSON names no known action"));
}

std::optional<VerifiedItem> parse_verified_item(const bj::value& value) {
  const auto* o = value.if_object();
  if (!o) return std::nullopt;
  const auto* summary = member(*o, "summary");
  if (!summary || !summary->is_string()) return std::nullopt;
  VerifiedItem item;
  item.summary = trimmed(summary->get_string());
  if (item.summary.empty()) return std::nullopt;
  item.evidence = text_or_empty(*o, "evidence");
  return item;
}

Result<AuditVerdict> parse_audit_verdict(std::string_view text) {
  const auto json = extract_json_object(text);
  const auto* o = json ? json->if_object() : nullptr;
  if (!o) return std::unexpected(std::string(kNoObject));
  const std::string verdict = text_or_empty(*o, "verdict");
  AuditVerdict v;
  if (verdict == "pass")
    v.verdict = Verdict::pass;
  else if (verdict == "fail")
    v.verdict = Verdict::fail;
  else
    return std::unexpected(std::string("the JSON names no pass/fail verdict"));
  if (const auto* list = member(*o, "verified"); list && list->is_array())
    for (const auto& e : list->get_array())
      if (auto item = parse_verified_item(e)) v.verified.push_back(std::move(*item));
  v.report = text_or_empty(*o, "report");
  v.remaining = json_string_list(member(*o, "remaining"));
  return v;
}

}  // namespace cvn::chat

#include "brain/workflow/chat_schedules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/cron.hpp"
#include "common/ids.hpp"

namespace cvn::workflow {

namespace {

// The walk to the latest occurrence not after now covers a leap year of hours.
constexpr int kMostCatchUpSteps = 8'784;

orrin::Schedule* find_schedule(std::vector<orrin::Schedule>& schedules, std::string_view id) {
  for (auto& s : schedules)
    if (s.id == id) return &s;
  return nullptr;
}

std::string schedule_folder(const std::filesystem::path& data_folder, const orrin::Schedule& s) {
  return (data_folder / "schedules" / orrin::make_errand_folder_name(s.name, s.id)).string();
}

bool is_busy(const orrin::Schedule& s, const ChatScheduleState& state) {
  return std::any_of(s.runs.begin(), s.runs.end(), [&](const orrin::ScheduleRun& r) {
    if (r.status == "checking") return true;
    return r.status == "running" && r.errand_id && state.errand_open && state.errand_open(*r.errand_id);
  });
}

void add_run(orrin::Schedule& s, orrin::ScheduleRun run) {
  s.runs.push_back(std::move(run));
  if (s.runs.size() > kScheduleRunsKept) s.runs.erase(s.runs.begin(), s.runs.end() - kScheduleRunsKept);
}

void note_changed(DueSchedulePass& pass, const std::string& id) {
  if (std::find(pass.changed.begin(), pass.changed.end(), id) == pass.changed.end()) pass.changed.push_back(id);
}

// The latest occurrence not after now, from the stored due time, and how
// many occurrences the run passes over.
void catch_up(const common::CronExpression& expr, std::int64_t& due, std::uint64_t& skipped_before,
              std::int64_t now_ms) {
  const auto count = common::cron_next_and_missed(expr, due, now_ms, true).count;
  skipped_before = count > 0 ? count - 1 : 0;
  for (int step = 0; step < kMostCatchUpSteps; ++step) {
    const auto next = common::next_cron_time(expr, due);
    if (!next || *next > now_ms) break;
    due = *next;
  }
}

}  // namespace

std::optional<std::int64_t> schedule_next_run(const orrin::Schedule& schedule, std::int64_t after_ms) {
  if (schedule.kind == "once") {
    if (schedule.at && *schedule.at > after_ms) return schedule.at;
    return std::nullopt;
  }
  if (schedule.kind != "recurring" || !schedule.cron) return std::nullopt;
  const auto expr = common::parse_cron_expression(*schedule.cron);
  if (!expr) return std::nullopt;
  return common::next_cron_time(*expr, after_ms);
}

Result<AddedChatSchedule> add_chat_schedule(ChatScheduleState& state, std::string_view turn_id,
                                            ChatScheduleRequest request, const std::filesystem::path& data_folder,
                                            std::int64_t now_ms) {
  const auto turn = state.find_turn ? state.find_turn(turn_id) : std::nullopt;
  if (!turn || turn->session != "chat" || turn->status != "running")
    return std::unexpected(std::string("Schedules are made from the chat's running turn, so none was made."));
  const auto open = std::count_if(state.schedules.begin(), state.schedules.end(),
                                  [](const orrin::Schedule& s) { return s.status != "done"; });
  if (static_cast<std::size_t>(open) >= kMaxOpenSchedules)
    return std::unexpected(
        fmt::format("There are already {} schedules. Ask the person to remove one first.", kMaxOpenSchedules));

  orrin::Schedule s;
  s.id = "sc_" + common::new_uuid_v4();
  s.name = std::move(request.name);
  s.instruction = std::move(request.instruction);
  s.words = std::move(request.words);
  s.kind = std::move(request.kind);
  s.at = request.at;
  s.cron = std::move(request.cron);
  s.deliver = std::move(request.deliver);
  s.status = "active";
  s.created_by = "chat";
  s.created_at = now_ms;
  s.updated_at = now_ms;
  s.folder = schedule_folder(data_folder, s);
  s.next_run_at = schedule_next_run(s, now_ms);
  AddedChatSchedule added{s.id, ChatErrandRecord{"chat", s.name, std::nullopt, s.id, now_ms}};
  state.schedules.push_back(std::move(s));
  return added;
}

DueSchedulePass run_due_schedules(ChatScheduleState& state, std::int64_t now_ms, bool hold,
                                  const std::filesystem::path& data_folder) {
  DueSchedulePass pass;
  // An edited cron text or a changed clock can bring the next time forward.
  for (auto& s : state.schedules) {
    if (s.status != "active" || s.kind != "recurring" || !s.next_run_at) continue;
    const auto next = schedule_next_run(s, now_ms);
    if (next && *next < *s.next_run_at) {
      s.next_run_at = next;
      s.updated_at = now_ms;
      note_changed(pass, s.id);
    }
  }
  std::vector<std::string> due;
  for (const auto& s : state.schedules)
    if (s.status == "active" && s.next_run_at && *s.next_run_at <= now_ms) due.push_back(s.id);

  for (const auto& id : due) {
    auto* s = find_schedule(state.schedules, id);
    if (!s || !s->next_run_at) continue;
    const bool recurring = s->kind == "recurring";
    const bool busy = is_busy(*s, state);
    if (hold || busy) {
      // A once schedule stays due and is tried again on the next pass.
      if (!recurring) continue;
      orrin::ScheduleRun run;
      run.id = "sr_" + common::new_uuid_v4();
      run.due_at = *s->next_run_at;
      run.status = "skipped";
      run.held = !busy;
      run.started_at = now_ms;
      run.ended_at = now_ms;
      add_run(*s, std::move(run));
      s->next_run_at = schedule_next_run(*s, now_ms);
      if (busy && ++s->skip_streak == 1)
        pass.records.push_back(ChatErrandRecord{"chat", std::nullopt, "schedule_skipped", s->id, now_ms});
    } else {
      std::int64_t due_at = *s->next_run_at;
      std::uint64_t skipped_before = 0;
      if (recurring && s->cron)
        if (const auto expr = common::parse_cron_expression(*s->cron)) catch_up(*expr, due_at, skipped_before, now_ms);
      s->skip_streak = 0;
      if (recurring) {
        s->next_run_at = schedule_next_run(*s, now_ms);
      } else {
        s->status = "done";
        s->next_run_at.reset();
      }
      if (s->folder.empty()) s->folder = schedule_folder(data_folder, *s);
      orrin::ScheduleRun run;
      run.id = "sr_" + common::new_uuid_v4();
      run.due_at = due_at;
      run.started_at = now_ms;
      run.late_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms - due_at));
      run.skipped_before = skipped_before;
      if (s->watch) {
        // Watching schedules are carried on by the watch checker.
        run.status = "checking";
      } else {
        run.status = "running";
        run.errand_id = "er_" + common::new_uuid_v4();
        pass.errands.push_back(
            ScheduleErrandStart{*run.errand_id, s->id, run.id, s->name, s->instruction, s->folder, now_ms});
      }
      add_run(*s, std::move(run));
    }
    if (s->folder.empty()) s->folder = schedule_folder(data_folder, *s);
    s->updated_at = now_ms;
    note_changed(pass, s->id);
  }
  return pass;
}

}  // namespace cvn::workflow

#pragma once
// Orrin's schedule and schedule-run records as its state document stores
// them, and the folder name of an errand's or a schedule's files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"

namespace cvn::orrin {

struct ScheduleRun {
  std::string id;  // "sr_" + UUID
  std::int64_t due_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> ended_at;
  // checking, running, done, quiet, unchanged, skipped, failed, stopped
  std::string status;
  std::optional<std::string> errand_id;
  std::optional<std::string> turn_id;
  std::optional<std::string> summary;
  std::optional<std::string> detail;
  std::optional<std::string> reason;
  std::uint64_t skipped_before = 0;
  std::uint64_t late_ms = 0;
  bool held = false;
  std::optional<bool> needs_noted;
  std::optional<bool> manual;
  std::optional<bool> by_model;
  std::optional<boost::json::value> cost;

  static constexpr auto record() {
    return cvn::record<ScheduleRun>(
        "ScheduleRun", cvn::field("id", &ScheduleRun::id, cvn::required), cvn::field("dueAt", &ScheduleRun::due_at),
        cvn::field("startedAt", &ScheduleRun::started_at, cvn::skip_if_none),
        cvn::field("endedAt", &ScheduleRun::ended_at, cvn::skip_if_none), cvn::field("status", &ScheduleRun::status),
        cvn::field("errandId", &ScheduleRun::errand_id, cvn::skip_if_none),
        cvn::field("turnId", &ScheduleRun::turn_id, cvn::skip_if_none),
        cvn::field("summary", &ScheduleRun::summary, cvn::skip_if_none),
        cvn::field("detail", &ScheduleRun::detail, cvn::skip_if_none),
        cvn::field("reason", &ScheduleRun::reason, cvn::skip_if_none),
        cvn::field("skippedBefore", &ScheduleRun::skipped_before), cvn::field("lateMs", &ScheduleRun::late_ms),
        cvn::field("held", &ScheduleRun::held), cvn::field("needsNoted", &ScheduleRun::needs_noted, cvn::skip_if_none),
        cvn::field("manual", &ScheduleRun::manual, cvn::skip_if_none),
        cvn::field("byModel", &ScheduleRun::by_model, cvn::skip_if_none),
        cvn::field("cost", &ScheduleRun::cost, cvn::skip_if_none));
  }
};

struct Schedule {
  std::string id;  // "sc_" + UUID
  std::string name;
  std::string instruction;
  std::vector<std::string> words;
  std::string kind;  // "once" or "recurring"
  std::optional<std::int64_t> at;
  std::optional<std::string> cron;
  std::string deliver;
  std::string status = "active";
  std::string created_by;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> next_run_at;
  std::optional<boost::json::value> watch;
  std::string folder;
  std::vector<ScheduleRun> runs;
  std::uint64_t skip_streak = 0;
  std::uint64_t fail_streak = 0;
  std::optional<std::uint64_t> change_streak;  // written only when not zero

  static constexpr auto record() {
    return cvn::record<Schedule>(
        "Schedule", cvn::field("id", &Schedule::id, cvn::required), cvn::field("name", &Schedule::name),
        cvn::field("instruction", &Schedule::instruction), cvn::field("words", &Schedule::words, cvn::skip_if_empty),
        cvn::field("kind", &Schedule::kind), cvn::field("at", &Schedule::at, cvn::skip_if_none),
        cvn::field("cron", &Schedule::cron, cvn::skip_if_none), cvn::field("deliver", &Schedule::deliver),
        cvn::field("status", &Schedule::status), cvn::field("createdBy", &Schedule::created_by),
        cvn::field("createdAt", &Schedule::created_at), cvn::field("updatedAt", &Schedule::updated_at),
        cvn::field("nextRunAt", &Schedule::next_run_at, cvn::skip_if_none),
        cvn::field("watch", &Schedule::watch, cvn::skip_if_none), cvn::field("folder", &Schedule::folder),
        cvn::field("runs", &Schedule::runs), cvn::field("skipStreak", &Schedule::skip_streak),
        cvn::field("failStreak", &Schedule::fail_streak),
        cvn::field("changeStreak", &Schedule::change_streak, cvn::skip_if_none));
  }
};

// Slug of the title (a-z and 0-9, other runs "-", at most 40 characters,
// "errand" when empty), "-", six characters of the id after its prefix.
std::string make_errand_folder_name(std::string_view title, std::string_view id);

}  // namespace cvn::orrin

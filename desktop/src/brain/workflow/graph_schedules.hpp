#pragma once
// The running set of schedule tasks kept in line with the store: one task per
// schedule node of every enabled graph and per enabled company review time.
// Nothing is persisted; every start begins the intervals afresh.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/workflow/schedule_timer.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::workflow {

// Owned by the brain (brain.state<ScheduleTaskTable>()).
struct ScheduleTaskTable {
  struct Running {
    std::string signature;
    rt::CancelToken token;  // aborts the task
  };
  std::mutex mutex;
  ScheduleTimerSettings settings;
  std::map<std::string, Running> tasks;
};

// A schedule node's params: none unless `enabled` is truthy; mode "cron"
// with a parsable expression, else an interval of `everyMinutes`.
std::optional<ScheduleSpec> parse_schedule_params(const boost::json::value& params);

struct ClockTime {
  unsigned hour = 0;
  unsigned minute = 0;
};
// "H:MM" as a JSON string; none for anything else.
std::optional<ClockTime> parse_clock_time(const boost::json::value& v);

// (rhythm name, cron text) of the enabled company reviews: morning, eod, weekly.
std::vector<std::pair<std::string, std::string>> company_rhythm_crons(const boost::json::object& settings);

// The schedules the store asks for, by key.
std::map<std::string, ScheduleEntry> wanted_schedules(const boost::json::value& graphs,
                                                      const boost::json::object& settings);

// Stops the tasks no longer wanted or changed, starts the missing ones.
void sync_graph_schedules(brain::Brain& brain);

}  // namespace cvn::workflow

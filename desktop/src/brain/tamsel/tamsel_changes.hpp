#pragma once
// How the Tamsel workspace tells of a change: the `tamsel_changed` notice to
// the pages, numbered by the workspace's one change counter so that pages can
// order notices from concurrent writers, and the runner's wake signal.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rt/channel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tamsel {

struct TamselChangeCounter {
  std::atomic<std::int64_t> seq{0};
};

// The runner waits on it for work; raised after a change that asks for a run.
struct TamselRunnerWake {
  rt::Notify notify;
};

// {"type": "tamsel_changed", companyId, kind, ids, seq} with the counter
// raised by one; gives the seq it carried.
std::int64_t post_tamsel_changed(brain::Brain& brain, const std::optional<std::string>& company_id,
                                 const std::vector<std::string>& kinds, const std::vector<std::string>& ids);
void wake_tamsel_runner(brain::Brain& brain);

}  // namespace cvn::tamsel

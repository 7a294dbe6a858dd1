#pragma once
// What the retrieval service reads of its neighbours' workspaces: the agent
// profiles (employees) of the brain configuration and the companies of the
// Tamsel workspace. Until the Tamsel workspace is built there are no
// companies: none listed, none loaded, no company share target.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "cvn-retrieval/memory_space.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::retrieval {

inline constexpr std::string_view kCompanyInactive = "That company is no longer active.";

struct AgentIdentity {
  std::string id;  // cloud id, else the saved profile id, else the registry key
  std::string name;
  bool built_in = false;
};

// Every agent profile of the brain configuration, in registry order.
std::vector<AgentIdentity> agent_identities(brain::Brain& brain);

struct CompanyEntry {
  enum class Status { active, paused, archived };
  std::string id;
  std::string name;
  Status status = Status::active;
};

// Loads the workspace when needed: its companies in workspace order.
boost::asio::awaitable<Result<std::vector<CompanyEntry>>> load_tamsel_companies(brain::Brain& brain);
// The companies only when the workspace is already loaded.
std::optional<std::vector<CompanyEntry>> loaded_tamsel_companies(brain::Brain& brain);

// The space the owner watcher indexes for an owner text, or nothing for an
// owner it skips (unknown employee, company not live, other forms).
std::optional<MemorySpace> owner_space_for_watcher(brain::Brain& brain, std::string_view owner);

}  // namespace cvn::retrieval

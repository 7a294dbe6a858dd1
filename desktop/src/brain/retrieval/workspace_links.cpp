#include "brain/retrieval/workspace_links.hpp"

#include "brain/brain.hpp"
#include "brain/settings/agent_registry.hpp"
#include "store/shortcuts.hpp"

namespace cvn::retrieval {

std::vector<AgentIdentity> agent_identities(brain::Brain& brain) {
  const auto read = [&](std::string_view key) { return store::read_local_store_value(brain.store(), key); };
  std::vector<AgentIdentity> out;
  for (const auto& def : brain::build_agent_registry(read("config"), read("agents"), read("cloudAgents"))) {
    std::string id = def.cloud_id ? *def.cloud_id : def.settings_id ? *def.settings_id : def.key;
    out.push_back({std::move(id), def.name, def.native});
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<CompanyEntry>>> load_tamsel_companies(brain::Brain&) {
  co_return std::vector<CompanyEntry>{};
}

std::optional<std::vector<CompanyEntry>> loaded_tamsel_companies(brain::Brain&) { return std::nullopt; }

std::optional<MemorySpace> owner_space_for_watcher(brain::Brain& brain, std::string_view owner) {
  if (owner == "personal") return personal_memory_space();
  if (owner.starts_with("employee:")) {
    const auto id = owner.substr(9);
    for (const auto& agent : agent_identities(brain))
      if (agent.id == id)
        if (auto space = employee_memory_space(id, {})) return *space;
    return std::nullopt;
  }
  if (owner.starts_with(kCompanyScopePrefix)) {
    const auto id = owner.substr(kCompanyScopePrefix.size());
    if (auto companies = loaded_tamsel_companies(brain))
      for (const auto& c : *companies)
        if (c.id == id && c.status != CompanyEntry::Status::archived)
          if (auto space = company_recall_scope(id)) return *space;
  }
  return std::nullopt;
}

}  // namespace cvn::retrieval

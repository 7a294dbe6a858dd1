#include "brain/agent/budgets.hpp"

#include <algorithm>
#include <cmath>

#include "brain/agent/run_registry.hpp"
#include "brain/settings/agent_registry.hpp"
#include "common/json_convert.hpp"
#include "store/shortcuts.hpp"
#include "store/store_updates.hpp"

namespace cvn::agent {

namespace bj = boost::json;

std::optional<double> effective_task_budget(brain::Brain& brain, const brain::AgentDefinition* profile,
                                            const bj::value& settings) {
  std::optional<double> base;
  if (auto run = current_run_budget(brain); run && run->budget > 0) {
    base = std::max(run->budget - run->spent, 0.0);
  } else {
    const auto* root = settings.if_object();
    const auto* v = root ? root->if_contains("taskBudgetEuro") : nullptr;
    const double setting = v ? json_value_to_f64(*v) : 0.0;
    if (setting > 0 && std::isfinite(setting)) base = setting;
  }
  std::optional<double> cap;
  if (profile && profile->budget_euro && *profile->budget_euro > 0 && std::isfinite(*profile->budget_euro))
    cap = *profile->budget_euro;
  if (base && std::isfinite(*base) && *base >= 0) return cap ? std::min(*base, *cap) : *base;
  return cap;
}

double agent_spend_today(store::JsonStore& store, std::string_view agent, std::string_view today) {
  const auto spend = store::read_local_store_value(store, "agentSpend");
  const auto* all = spend.if_object();
  const auto* entry = all ? all->if_contains(agent) : nullptr;
  const auto* e = entry ? entry->if_object() : nullptr;
  if (!e) return 0;
  const auto* day = e->if_contains("day");
  if (!day || !day->is_string() || day->get_string() != today) return 0;
  const auto* euro = e->if_contains("euro");
  const double v = euro ? json_value_to_f64(*euro) : 0.0;
  return v > 0 && std::isfinite(v) ? v : 0.0;
}

double add_agent_spend(store::JsonStore& store, std::string_view agent, double euros, std::string_view today) {
  return store::add_agent_day_spend(store, agent, today, euros);
}

}  // namespace cvn::agent

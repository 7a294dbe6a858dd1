#pragma once
// Euro budgets of agent work: the task budget a sub-agent obeys, and each
// agent's spend per local calendar day in the store key `agentSpend`.
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace cvn::store {
class JsonStore;
}
namespace cvn::brain {
class Brain;
struct AgentDefinition;
}  // namespace cvn::brain

namespace cvn::agent {

// Inside a registered run with a budget: what the run has left (possibly
// 0). Otherwise `taskBudgetEuro` when above 0. Either is capped by the
// agent's `budgetEuro`; without a base the cap alone; else no budget.
std::optional<double> effective_task_budget(brain::Brain& brain, const brain::AgentDefinition* profile,
                                            const boost::json::value& settings);

// `today` is the local date as "%Y-%m-%d" (today_date_text()).
double agent_spend_today(store::JsonStore& store, std::string_view agent, std::string_view today);
// Records a spend for today (a negative amount counts as 0) in one
// read-modify-write under the store's lock; the agent's new total today.
double add_agent_spend(store::JsonStore& store, std::string_view agent, double euros, std::string_view today);

}  // namespace cvn::agent

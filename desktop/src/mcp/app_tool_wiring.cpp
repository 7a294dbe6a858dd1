// The app tools' lines of the modules built into this program.
#include "mcp/app_tool_hooks.hpp"

#include "brain/workflow/trigger_runs.hpp"

namespace cvn::mcp {

AppToolHooks module_app_tool_hooks() {
  AppToolHooks h;
  h.run_saved_workflow = [](brain::Brain& b, boost::json::value graph, boost::json::value input,
                            std::string source) -> Task<Result<WorkflowRunOutcome>> {
    boost::json::object stored = graph.is_object() ? std::move(graph.get_object()) : boost::json::object();
    auto run = workflow::run_graph_on_trigger(
        b, workflow::TriggerRun{std::move(source), std::nullopt, std::move(stored), std::move(input), nullptr});
    auto outcome = co_await std::move(run);
    co_return WorkflowRunOutcome{outcome.ran && outcome.status == "ok", std::move(outcome.status),
                                 std::move(outcome.message), std::move(outcome.run_id),
                                 outcome.data ? std::move(*outcome.data) : boost::json::value(nullptr)};
  };
  return h;
}

AppToolHooks initial_hooks(std::type_identity<AppToolHooks>) { return module_app_tool_hooks(); }
TamselOutsideHooks initial_hooks(std::type_identity<TamselOutsideHooks>) { return TamselOutsideHooks{}; }
TamselOwnerHooks initial_hooks(std::type_identity<TamselOwnerHooks>) { return TamselOwnerHooks{}; }
OrrinAppHooks initial_hooks(std::type_identity<OrrinAppHooks>) { return OrrinAppHooks{}; }

std::string tool_not_available(std::string_view tool) { return std::string(tool) + " is not available in this build."; }

}  // namespace cvn::mcp

#include "shell/exit_steps.hpp"

#include "brain/brain.hpp"
#include "brain/plugins/plugin_hub.hpp"
#include "brain/retrieval/service.hpp"
#include "mcp/mcp_manager.hpp"
#include "platform/host/host.hpp"
#include "store/json_store.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {

void run_exit_steps(host::Host& host) {
  auto brain = host.states().get<brain::Brain>();
  // MCP servers: their process trees end, within about 2 seconds.
  if (brain) mcp::stop_all_mcp_servers(*brain);
  if (brain) plugins::flush_plugins_before_exit(*brain);
  if (brain) retrieval::shutdown_retrieval_service(*brain);
  // The writer thread may hold changes still waiting for their quiet period.
  if (auto app = host.states().get<ui::AppState>()) app->store->flush_store_now();
}

}  // namespace cvn::shell

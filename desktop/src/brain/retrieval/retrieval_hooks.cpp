#include "brain/retrieval/retrieval_hooks.hpp"

#include "brain/agent/agent_turn.hpp"
#include "rt/scope.hpp"

namespace cvn::retrieval {

boost::asio::awaitable<Result<bool>> no_memory_sources_changed(brain::Brain&) { co_return false; }

boost::asio::awaitable<Result<bool>> refresh_memory_sources(std::shared_ptr<brain::Brain> brain, MemorySpace space) {
  const auto hooks = brain::read_hook_slot<RetrievalHooks>(*brain);
  // The turn's key: an owner and the principals it may read for.
  auto scope = rt::current_scope()->with<agent::TurnMemorySpace>(agent::MemorySpace{space.owner, space.principals});
  auto run = rt::within(std::move(scope), hooks->refresh_memory_sources(*brain));
  co_return co_await std::move(run);
}

}  // namespace cvn::retrieval

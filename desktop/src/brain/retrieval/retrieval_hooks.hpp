#pragma once
// The retrieval service's neighbours that are built elsewhere, kept in the
// brain's hook slot.
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "brain/hook_slot.hpp"
#include "common/not_built.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/memory_space.hpp"

namespace cvn::retrieval {

// Until the memory module fills it: nothing changed.
boost::asio::awaitable<Result<bool>> no_memory_sources_changed(brain::Brain&);

struct RetrievalHooks {
  // Mirrors the memory of the task's current memory space into the index;
  // whether any source changed, or the failure's sentence.
  std::function<boost::asio::awaitable<Result<bool>>(brain::Brain&)> refresh_memory_sources =
      common::not_built("refresh_memory_sources", "Memory mirroring", no_memory_sources_changed);
};

// refresh_memory_sources with `space` as the current memory space.
boost::asio::awaitable<Result<bool>> refresh_memory_sources(std::shared_ptr<brain::Brain> brain, MemorySpace space);

}  // namespace cvn::retrieval

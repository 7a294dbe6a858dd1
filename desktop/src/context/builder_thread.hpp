#pragma once
// A thread of its own with a stack of a chosen size, run and joined.
#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace cvn::context {

// Runs body on a new thread whose stack holds stack_bytes, waits for it and
// reports what escaped it (or that the thread could not start) as a failure.
Status run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace cvn::context

#pragma once
// Waits for what another thread brings about: polls the condition until it
// holds or the toolkit's one limit has passed. The limit only bounds a
// failing test; a passing one returns as soon as the condition holds. Where
// the code offers a signal (a future, a channel, a hook), wait on that.
#include <chrono>
#include <thread>

namespace cvn::test {

inline constexpr std::chrono::seconds kEventuallyLimit{10};

template <class Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kEventuallyLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace cvn::test

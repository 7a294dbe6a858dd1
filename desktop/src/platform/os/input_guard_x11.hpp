#pragma once
// The person's mouse as the input guard sees it: XInput 2 raw events from
// the root window, which arrive whatever window the pointer is over and
// even while another client holds a grab.
//
// X cannot withhold a physical event from the other clients, so on this
// platform the guard only observes: where the guard's rules say "swallow",
// the event still reaches its window, and the guard stops the gesture.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.hpp"

namespace cvn::os {

enum class RawMouseKind : std::uint8_t { move, press, release, wheel };

struct RawMouseEvent {
  RawMouseKind kind = RawMouseKind::move;
  int button = 0;  // X numbering (1 left, 2 middle, 3 right, 8 and up extra) for press and release
  // Came from one of the server's XTest devices: input the program sends
  // itself (another program's XTest input looks the same).
  bool synthetic = false;
  int x = 0;  // pointer position on the root window when the event was read
  int y = 0;
  // Presses, releases and wheel turns: the top-level window under the
  // pointer belongs to this process.
  bool on_own_window = false;
  // With cursor tracking: the current cursor's serial (0 unknown) and hotspot.
  std::uint64_t cursor = 0;
  int hot_x = 0;
  int hot_y = 0;
};

class RawMouseWatch {
 public:
  // Fails without a display or without XInput 2.2.
  static Result<std::unique_ptr<RawMouseWatch>> open(bool track_cursor);
  ~RawMouseWatch();
  RawMouseWatch(const RawMouseWatch&) = delete;
  RawMouseWatch& operator=(const RawMouseWatch&) = delete;

  // Waits up to `limit` for events and hands each one read to `on_event`,
  // in order. False when the connection to the server is lost.
  bool pump(std::chrono::milliseconds limit, const std::function<void(const RawMouseEvent&)>& on_event);

  struct Impl;

 private:
  explicit RawMouseWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvn::os

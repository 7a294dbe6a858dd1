#pragma once
// What kind of task a request is, judged from its words alone: the flags by
// which the connected models are ranked for it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace cvn::providers {

struct TaskProfile {
  bool coding = false;
  bool images = false;
  bool web = false;
  bool long_input = false;
  bool quick_question = false;

  friend bool operator==(const TaskProfile&, const TaskProfile&) = default;
};

// Requests whose text plus the counted rest of the conversation is larger
// than this many bytes need a long-context model.
inline constexpr std::uint64_t kLongInputBytes = 480003;

// `pictures`: pictures attached to the request (none: not known, as none);
// `extra_bytes`: the size of the conversation's other counted texts.
TaskProfile classify_task_text(std::string_view text, std::optional<std::uint32_t> pictures = std::nullopt,
                               std::uint64_t extra_bytes = 0);

}  // namespace cvn::providers

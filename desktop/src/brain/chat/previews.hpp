#pragma once
// The one-line preview of a conversation shown in the history list: taken
// from the newest user or assistant message whose markdown text reduces to
// something, at most 100 characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>

namespace cvn::chat {

inline constexpr std::size_t kPreviewSourceChars = 1000;
inline constexpr std::size_t kPreviewChars = 100;

struct ChatPreview {
  std::string text;
  bool from_user = false;
  bool operator==(const ChatPreview&) const = default;
};

// The markdown text as one plain line (fences, rules, headings, quote and
// list marks, link targets, code and emphasis marks removed); possibly empty.
std::string preview_text(std::string_view markdown);

// Walks the messages from the newest: the first user or assistant message
// whose text gives a preview.
std::optional<ChatPreview> select_chat_preview(const boost::json::array& messages);

// Sets (or, with none, removes) `preview` and `previewFromUser` of the first
// conversation with the id; true when the page must be told.
bool set_conversation_preview(boost::json::array& conversations, std::string_view id,
                              const std::optional<ChatPreview>& preview);

// Sets `updatedAt` of the first conversation with the id; false when none has it.
bool touch_conversation(boost::json::array& conversations, std::string_view id, std::uint64_t now_ms);

}  // namespace cvn::chat
